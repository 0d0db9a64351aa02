#include "main/version_command.hpp"

#include "config/config_file.hpp"

namespace qiv {

const char* build_target() {
#if defined(__x86_64__)
#define QIV_ARCH "x86_64"
#elif defined(__aarch64__)
#define QIV_ARCH "aarch64"
#else
#define QIV_ARCH "unknown"
#endif
#if defined(__linux__)
#define QIV_OS "linux"
#else
#define QIV_OS "unknown"
#endif
    return QIV_ARCH "-" QIV_OS;
}

JsonValue version_record() {
    return JsonValue{
        {"version", QIV_VERSION},
        {"default_host", default_host()},
        {"target", build_target()},
    };
}

}  // namespace qiv
