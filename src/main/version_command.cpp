/*
 * Builds the `version` record from compile-time build constants and builtin_server(), joining
 * architecture and operating system with a hyphen.
 */
#include "main/version_command.hpp"

#include <string>

#include "platform/build_info.hpp"
#include "platform/urls.hpp"

namespace qiv {

JsonValue version_record() {
    return JsonValue{
        {"version", build::version},
        {"default_host", builtin_server()},
        {"target", std::string(build::arch) + "-" + std::string(build::os)},
    };
}

}  // namespace qiv
