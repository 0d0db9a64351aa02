// Server addresses in their normal form, the built-in server's among them.
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// Trimmed, without trailing "/", with "https://" in front unless it already
// begins with "http://" or "https://" (in any case; the normal form writes
// the scheme in lower case).
std::string normalize_url(std::string_view text);

// The address without trailing "/" and without its scheme prefix.
std::string host_of(std::string_view address);

// The built-in server: the build's default server, in normal form.
const std::string& builtin_server();

}  // namespace qiv
