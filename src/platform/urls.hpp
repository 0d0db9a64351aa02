// Server addresses in their normal form, the built-in server's among them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// The text of an address without the white space and the characters shown
// as nothing (default-ignorable: the byte-order mark an editor may put at
// the start of a pasted value, a zero-width space) at its ends: the address
// as a terminal shows it.
std::string_view trim_address(std::string_view text);

// Trimmed of white space, without trailing "/", with "https://" in front
// unless it already begins with "http://" or "https://" (in any case; the
// normal form writes the scheme in lower case). Stored addresses are found
// by it, so it trims no more than it always has: what a user types is
// trimmed with trim_address first.
std::string normalize_url(std::string_view text);

// Whether the text begins with a scheme and "://" other than "http://" and
// "https://" (in any case): "ftp://a.b", "ws://a.b". normalize_url would put
// "https://" in front of it.
bool begins_with_other_scheme(std::string_view text);

// The address without trailing "/" and without its one scheme prefix.
std::string host_of(std::string_view address);

// The host text of a profile's name (its key account): host_of, with every
// further leading "https://" and then "http://" removed as well. Profiles
// have always been named so; since an address with a second scheme is
// refused, this differs from host_of only for profiles stored before, whose
// names and keys must still be found.
std::string account_host_of(std::string_view address);

// Whether a request to the address, or a reader of it, would take a user
// name or password from it: an "@" in a stretch that some reading takes as
// its authority, or whatever libcurl itself reads as user information. The
// first such stretch starts after what trim_address passes over and all the
// slashes that follow; a stretch ending with ":" before a "/" may be a
// scheme, whatever stands before it, and the stretch after its slashes
// (however many: libcurl reads "http:///user@host" as user information of
// host, and "http:/user@host" too) may then be the authority. Characters
// shown as nothing count for nothing there: "http://user@host" after a
// byte-order mark holds the user information that a terminal shows.
bool address_holds_user_information(std::string_view address);

// The text (an address, a host text or a profile name) with the user
// information of every reading of address_holds_user_information replaced
// by "***": "http:///user:secret@host" gives "http:///***@host",
// "https://https:/user:secret@host" gives "https://https:/***@host", and
// "x@http://user:secret@host" gives "***@http://***@host". A scheme counts
// only before the first authority with no ":" at its end: in
// "user:secret@host/x://y" the authority is "user:secret@host". What
// trim_address passes over is kept. Other texts are returned as they are.
std::string mask_user_information(std::string_view text);

// host_of of the address with its user information masked: the server's
// name as messages and listings show it.
std::string shown_host_of(std::string_view address);

// The name of the profile of workspace `slug` signed in at `address` as
// messages and listings show it: the host text of its name (account_host_of)
// of the address with its user information masked, "/", the slug. For an
// address without user information, the profile's name itself.
std::string shown_account_of(std::string_view address, std::string_view slug);

// What keeps an address in normal form from being a server address.
struct AddressFault {
    // It holds a user name or password (address_holds_user_information).
    bool user_information = false;
    // Otherwise why it is none, as a short clause: "it holds a query", ...
    std::string reason;
    // The address that names the same server and passes, where the fault
    // has one: "https://a.b/base" for "https://a.b:/base", whose empty port
    // libcurl reads as the default one.
    std::optional<std::string> same_server;
};

// Nothing when the address names a server as qiv and libcurl both read it.
// qiv's own reading refuses white space and control characters, a
// backslash, a query, a fragment, more than two slashes or a second scheme
// after the scheme (a host followed by ":" and two or more slashes counts as
// one, whatever its name), an empty port before a path ("a.b:/base"; the
// fault names the address without that ":"), an empty host, a host with
// bytes outside ASCII (the reason names its ASCII "xn--" form where it has
// one and the address with it in its place passes), a "%" in the host other
// than that of an IPv6 zone ("[fe80::1%25eth0]") and a port that is not 1
// to 65535. libcurl's parser must then read it too, with the same scheme,
// host, zone and port (letter case, the spelling of an IPv6 address and an
// omitted default port aside). When libcurl can't be loaded, qiv's own
// reading decides alone.
std::optional<AddressFault> server_address_fault(std::string_view address);

// The built-in server: the build's default server, in normal form.
const std::string& builtin_server();

}  // namespace qiv
