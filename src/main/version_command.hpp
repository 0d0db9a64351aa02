// The `version` command: what this build is.
#pragma once

#include "json/value.hpp"

namespace qiv {

// {"default_host", "target", "version"}, the target being the build's
// architecture and operating system ("x86_64-linux"); reads neither
// configuration nor network.
JsonValue version_record();

}  // namespace qiv
