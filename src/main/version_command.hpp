// The `version` command: what this build is.
#pragma once

#include "output/json.hpp"

namespace qiv {

// The build's architecture and operating system, e.g. "x86_64-linux".
const char* build_target();

// {"default_host", "target", "version"}; reads neither configuration nor network.
JsonValue version_record();

}  // namespace qiv
