// The desktop's credential store (the Secret Service, over the session bus).
//
// Entries carry the attributes service = "qiv-cli" and account = the given
// account text. Every call gives up after a few seconds, so a store that
// hangs (a stuck daemon, an unlock prompt nobody answers) cannot hang the
// program, and after the first call it left unanswered every later call of
// the run fails at once as unreachable, so that a run never waits on it more
// than once; without a session bus the calls fail at once. Work that holds
// what others wait for shares one such time among all its calls
// (KeyringDeadline), so that a store that answers slowly cannot make it long
// either. Lookups and removals look at locked entries without unlocking
// them, so that a locked entry is told from a missing one.
// Secrets are never logged.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.hpp"

namespace qiv {

inline constexpr std::string_view keyring_service = "qiv-cli";

// How long one keyring call may take before it is given up.
inline constexpr std::chrono::milliseconds keyring_call_limit{3000};

// One deadline for the keyring work of a stretch that holds what others wait
// for: a change of the configuration holds config.lock and the signals that
// end the run. While one lives, every keyring call shares the time one call
// may take (keyring_call_limit, from the making of the deadline): a call
// still unanswered then is given up, and every later one fails at once as
// unreachable without asking the store, however many calls the work makes.
// A call cut short this way does not count as one the store left unanswered.
// Deadlines made while one lives keep the earlier end.
class KeyringDeadline {
public:
    KeyringDeadline();
    ~KeyringDeadline();
    KeyringDeadline(const KeyringDeadline&) = delete;
    KeyringDeadline& operator=(const KeyringDeadline&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};

// Creates or replaces the entry of the account. False on any failure.
bool keyring_write(std::string_view account, std::string_view secret);

// Why the store gave no answer about an account's entry.
enum class KeyringFailure {
    // No session bus or libsecret, no Secret Service on the bus, a store
    // that refused the call or did not answer in time (this call or an
    // earlier one of the run).
    unreachable,
    // The entry is locked (or the collection that holds it), and nothing is
    // unlocked here: no unlock prompt is ever asked for.
    locked,
};

// The secret of the account's entry; nothing when the store answered without
// one (or with one that is not valid UTF-8, or the account is no text the
// bus can carry, so no entry can exist for it).
std::expected<std::optional<std::string>, KeyringFailure> keyring_read(std::string_view account);

// Whether the store holds an entry for the account, without reading its
// secret; failures as for keyring_read.
std::expected<bool, KeyringFailure> keyring_holds(std::string_view account);

// Removes the entry of the account: true when one was removed, false when
// the store answered that there was none (or the account is no text the bus
// can carry). A locked entry is not removed: KeyringFailure::locked.
std::expected<bool, KeyringFailure> keyring_delete(std::string_view account);

// What the keyring's libraries log (GLib's warnings and criticals, from
// whichever thread) never reaches standard error by itself, and never ends
// the process (only GLib's own fatal errors do): each message, as one text
// "{domain}-{LEVEL}: {message}" ("GLib-GIO-CRITICAL: …"), is handed to the
// function given here, or dropped while none is. Debug and info messages are
// always dropped. What they print (g_print, g_printerr: GDBus's debug output
// with G_DBUS_DEBUG) never reaches standard output or standard error by
// itself either: each text printed, without its closing line breaks, goes
// the same way. The function may be called on any thread. (The libraries'
// loader, keyring_api, takes their logging and printing over.)
using KeyringLogSink = void (*)(std::string_view line);
void route_keyring_log(KeyringLogSink sink);

// True when a session bus address is known (the variable, or the usual
// per-user socket); the keyring calls fail at once otherwise.
bool session_bus_known();

// Where a session bus is known but the keyring's libraries (libsecret and
// GLib's) can't be loaded, so that every call fails as unreachable: their
// library_load_error, "can't load libsecret: {loader's message}". Nothing
// otherwise.
std::optional<CliError> keyring_load_error();

}  // namespace qiv
