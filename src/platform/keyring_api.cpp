#include "platform/keyring_api.hpp"

#include <utility>

namespace qiv {

const ApiLoad<KeyringApi>& keyring_api() {
    if (const ApiLoad<KeyringApi>* replacement = KeyringApiOverride::replacement_in_force()) return *replacement;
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

}  // namespace qiv
