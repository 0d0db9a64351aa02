#include "platform/keyring_api.hpp"

#include <utility>

namespace qiv {
namespace {

// What keyring_api() answers instead of the installed libraries, while a
// KeyringApiOverride lives.
const ApiLoad<KeyringApi>* replaced = nullptr;

}  // namespace

const ApiLoad<KeyringApi>& keyring_api() {
    if (replaced != nullptr) return *replaced;
    static const ApiLoad<KeyringApi> loaded = [] {
        static KeyringApi api;
        SymbolBinder binder(glib_soname);
        QIV_GLIB_FUNCTIONS(QIV_API_BIND)
        binder.open(gobject_soname);
        QIV_GOBJECT_FUNCTIONS(QIV_API_BIND)
        binder.open(gio_soname);
        QIV_GIO_FUNCTIONS(QIV_API_BIND)
        binder.open(secret_soname);
        QIV_SECRET_FUNCTIONS(QIV_API_BIND)
        return binder.loaded(api);
    }();
    return loaded;
}

KeyringApiOverride::KeyringApiOverride(ApiLoad<KeyringApi> replacement)
    : replacement_(std::move(replacement)), previous_(replaced) {
    replaced = &replacement_;
}

KeyringApiOverride::~KeyringApiOverride() { replaced = previous_; }

}  // namespace qiv
