#include "platform/icu_api.hpp"

namespace qiv {

const ApiLoad<IcuApi>& icu_api() {
    static const ApiLoad<IcuApi> loaded = []() -> ApiLoad<IcuApi> {
        static IcuApi api;
        auto library = open_library(icu_uc_soname);
        if (!library) return std::unexpected(std::move(library.error()));
        SymbolBinder binder(*library);
        QIV_ICU_FUNCTIONS(QIV_API_BIND)
        if (auto bound = binder.result(); !bound) return std::unexpected(std::move(bound.error()));
        return &api;
    }();
    return loaded;
}

}  // namespace qiv
