// What this build is: its version, default server and target. The version and
// the default server are build settings, compiled into build_info.cpp alone,
// so that changing them rebuilds one file.
#pragma once

#include <string_view>

namespace qiv::build {

extern const std::string_view version;
// As the build set it; builtin_server() (platform/urls.hpp) is its normal form.
extern const std::string_view default_host;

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
