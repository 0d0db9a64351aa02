#include "platform/icu_api.hpp"

namespace qiv {

const ApiLoad<IcuApi>& icu_api() {
    static const ApiLoad<IcuApi> loaded = [] {
        static IcuApi api;
        SymbolBinder binder(icu_uc_soname);
        QIV_ICU_FUNCTIONS(QIV_API_BIND)
        return binder.loaded(api);
    }();
    return loaded;
}

}  // namespace qiv
