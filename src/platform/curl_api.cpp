#include "platform/curl_api.hpp"

namespace qiv {

const ApiLoad<CurlApi>& curl_api() {
    static const ApiLoad<CurlApi> loaded = []() -> ApiLoad<CurlApi> {
        static CurlApi api;
        auto library = open_library(curl_soname);
        if (!library) return std::unexpected(std::move(library.error()));
        SymbolBinder binder(*library);
        QIV_CURL_FUNCTIONS(QIV_API_BIND)
        if (auto bound = binder.result(); !bound) return std::unexpected(std::move(bound.error()));
        return &api;
    }();
    return loaded;
}

}  // namespace qiv
