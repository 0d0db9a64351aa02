/*
 * Loads libcurl's functions once into a static table; a live override is asked first, so tests can
 * replace it even after the real load.
 */
#include "platform/curl_api.hpp"

namespace qiv {

const ApiLoad<CurlApi>& curl_api() {
    if (const ApiLoad<CurlApi>* replacement = CurlApiOverride::replacement_in_force()) return *replacement;
    static const ApiLoad<CurlApi> loaded = [] {
        static CurlApi api;
        SymbolBinder binder(curl_soname);
        QIV_CURL_FUNCTIONS(QIV_API_BIND)
        return binder.loaded(api);
    }();
    return loaded;
}

}  // namespace qiv
