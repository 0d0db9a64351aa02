/*
 * Binds the listed libcrypto functions into one static table on the first call; later calls get
 * the stored result, a failure included.
 */
#include "platform/crypto_api.hpp"

namespace qiv {

const ApiLoad<CryptoApi>& crypto_api() {
    static const ApiLoad<CryptoApi> loaded = [] {
        static CryptoApi api;
        SymbolBinder binder(crypto_soname);
        QIV_CRYPTO_FUNCTIONS(QIV_API_BIND)
        return binder.loaded(api);
    }();
    return loaded;
}

}  // namespace qiv
