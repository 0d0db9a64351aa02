// libcurl, opened on first use (see dynlib.hpp).
#pragma once

#include <curl/curl.h>

#include "platform/dynlib.hpp"

namespace qiv {

inline constexpr const char* curl_soname = "libcurl.so.4";

#define QIV_CURL_FUNCTIONS(X)               \
    X(global_init, curl_global_init)        \
    X(easy_init, curl_easy_init)            \
    X(easy_cleanup, curl_easy_cleanup)      \
    X(easy_reset, curl_easy_reset)          \
    X(easy_setopt, curl_easy_setopt)        \
    X(easy_perform, curl_easy_perform)      \
    X(easy_getinfo, curl_easy_getinfo)      \
    X(easy_strerror, curl_easy_strerror)    \
    X(slist_append, curl_slist_append)      \
    X(slist_free_all, curl_slist_free_all)  \
    X(url, curl_url)                        \
    X(url_cleanup, curl_url_cleanup)        \
    X(url_set, curl_url_set)                \
    X(url_get, curl_url_get)                \
    X(free, curl_free)

struct CurlApi {
    QIV_CURL_FUNCTIONS(QIV_API_SLOT)
};

// The functions of libcurl, loaded once per process; the loader's message
// when the library or one of them is missing. Does not initialise libcurl.
const ApiLoad<CurlApi>& curl_api();

// While one lives, curl_api() answers its replacement (see ApiOverride).
using CurlApiOverride = ApiOverride<CurlApi>;

}  // namespace qiv
