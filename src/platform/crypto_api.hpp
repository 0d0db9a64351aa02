// OpenSSL's libcrypto, opened on first use (see dynlib.hpp). Only the release
// check of `upgrade` calls it: the SHA-256 digest through the EVP interface
// (libcurl loads it too, for every request).
#pragma once

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "platform/dynlib.hpp"

namespace qiv {

inline constexpr const char* crypto_soname = "libcrypto.so." QIV_STR(OPENSSL_VERSION_MAJOR);

#define QIV_CRYPTO_FUNCTIONS(X) \
    X(sha256, EVP_sha256)       \
    X(digest, EVP_Digest)

struct CryptoApi {
    QIV_CRYPTO_FUNCTIONS(QIV_API_SLOT)
};

// The functions of libcrypto, loaded once per process; the loader's message
// when the library or one of them is missing.
const ApiLoad<CryptoApi>& crypto_api();

}  // namespace qiv
