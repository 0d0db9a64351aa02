// Server addresses and remotes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "platform/urls.hpp"
#include "platform/utf8.hpp"

namespace qiv {

// The normal form of an address that a user gave, trimmed of the white
// space and the characters shown as nothing at its ends (trim_address: a
// byte-order mark before a pasted address goes), refused with USAGE when
// server_address_fault finds a fault in it (see address_error): nothing is
// stored or sent then. A text beginning with another scheme than http or
// https ("ftp://a.b") is refused as it was typed (trimmed, its user
// information masked): "`{text}` is not a valid server address: only
// http:// and https:// addresses are taken".
Result<std::string> server_address(std::string_view text);

// The USAGE error of an address with that fault. A user name or password
// gives "a server address must not hold a user name or password" (the
// address is not repeated: it would show the password); any other fault
// "`{address}` is not a valid server address: {reason}", followed by
// " (`{same_server}` names the same server)" where the fault names one.
CliError address_error(std::string_view address, const AddressFault& fault);

// The first remote (in name order) whose url equals normalize_url(address).
std::optional<std::string> find_remote_by_url(const Config& config, std::string_view address);

// A remote name made from the address's host that no remote has yet
// (without the "-" it would begin with; "server" when the host gives no
// other name characters; "-2", "-3", ... added for a taken name).
std::string derive_remote_name(const Config& config, std::string_view address);

// The ASCII letters, digits, "_" and "-" of the text, in order.
std::string remote_name_chars(std::string_view text);

// 1 to 32 bytes of a-z, 0-9, "_", "-", not beginning with "-" (a command
// line would read it as an option): the rule for a name that a user gives
// a remote. A remote an older release stored under another name is still
// found, used, renamed and removed under it.
bool is_valid_remote_name(std::string_view text);

// The remote of the address, added (unsaved) when there is none.
std::string ensure_remote(Config& config, std::string_view address);

// What a user named as a server: its address and, when known, its remote.
struct ServerRef {
    std::string url;
    std::optional<std::string> remote;

    friend bool operator==(const ServerRef&, const ServerRef&) = default;
};

// Resolves a remote name or an address. Fails with USAGE
// "no remote named `{}`" for any other text (the hint "see `qiv remote
// list`, or add it: qiv remote add {} ADDRESS", with NAME for a text that is
// no valid remote name), and as server_address for an address.
Result<ServerRef> find_remote(const Config& config, std::string_view text);

}  // namespace qiv
