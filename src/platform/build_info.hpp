// What this build is: its version, default server and target. The version and
// the default server are build settings (CMake defines both).
#pragma once

#include <string_view>

namespace qiv::build {

inline constexpr std::string_view version = QIV_VERSION;
inline constexpr std::string_view default_host = QIV_DEFAULT_HOST;

#if defined(__x86_64__)
inline constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view arch = "aarch64";
#else
inline constexpr std::string_view arch = "unknown";
#endif

#if defined(__linux__)
inline constexpr std::string_view os = "linux";
#else
inline constexpr std::string_view os = "unknown";
#endif

}  // namespace qiv::build
