// The built-in root certificates (PEM), compiled in at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace qiv {

extern const unsigned char ca_bundle_bytes[];
extern const std::size_t ca_bundle_size;

inline std::string_view ca_bundle() {
    return {reinterpret_cast<const char*>(ca_bundle_bytes), ca_bundle_size};
}

}  // namespace qiv
