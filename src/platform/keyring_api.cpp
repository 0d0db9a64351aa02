#include "platform/keyring_api.hpp"

namespace qiv {
namespace {

ApiLoad<KeyringApi> load_keyring_api() {
    static KeyringApi api;
    const auto bind_from = [](const char* soname, auto bind_all) -> std::expected<void, std::string> {
        auto library = open_library(soname);
        if (!library) return std::unexpected(std::move(library.error()));
        SymbolBinder binder(*library);
        bind_all(binder);
        return binder.result();
    };
    std::expected<void, std::string> bound = bind_from(glib_soname, [](SymbolBinder& binder) {
        QIV_GLIB_FUNCTIONS(QIV_API_BIND)
    });
    if (bound) {
        bound = bind_from(gobject_soname, [](SymbolBinder& binder) { QIV_GOBJECT_FUNCTIONS(QIV_API_BIND) });
    }
    if (bound) bound = bind_from(gio_soname, [](SymbolBinder& binder) { QIV_GIO_FUNCTIONS(QIV_API_BIND) });
    if (bound) {
        bound = bind_from(secret_soname, [](SymbolBinder& binder) { QIV_SECRET_FUNCTIONS(QIV_API_BIND) });
    }
    if (!bound) return std::unexpected(std::move(bound.error()));
    return &api;
}

}  // namespace

const ApiLoad<KeyringApi>& keyring_api() {
    static const ApiLoad<KeyringApi> loaded = load_keyring_api();
    return loaded;
}

}  // namespace qiv
