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

// Whether a request to the address would send a user name or password: an
// "@" in its authority, taken to start after all the slashes that follow
// the scheme (libcurl reads "http:///user@host" as user information of
// host), or whatever libcurl itself reads as one.
bool address_holds_user_information(std::string_view address);

// The built-in server: the build's default server, in normal form.
const std::string& builtin_server();

}  // namespace qiv
