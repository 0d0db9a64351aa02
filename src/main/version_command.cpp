#include "main/version_command.hpp"

#include <string>

#include "platform/build_info.hpp"

namespace qiv {

JsonValue version_record() {
    return JsonValue{
        {"version", build::version},
        {"default_host", build::default_host},
        {"target", std::string(build::arch) + "-" + std::string(build::os)},
    };
}

}  // namespace qiv
