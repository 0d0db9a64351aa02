// The `upgrade` command: replaces the running executable with the latest
// release that the server announces, or with --check only reports it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cli_args/cli.hpp"
#include "config/config_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"
#include "update/release_install.hpp"

namespace qiv {

// The release files of this build: qiv-{target}.{extension}.
struct ReleaseTarget {
    std::string target;     // "x86_64-unknown-linux-gnu"
    std::string extension;  // "tar.gz": a gzip-compressed tar archive
};

ReleaseTarget release_target();

// "qiv-{target}.{extension}".
std::string release_asset(const ReleaseTarget& target);

// "{download address without trailing slashes}/{latest}/qiv-{target}.{extension}".
std::string release_address(std::string_view download_url, std::string_view latest, const ReleaseTarget& target);


// Why `url` may not serve the releases of `server`, or nothing when it may:
// it must be an http or https address with a host, of printable ASCII, and
// https whenever the server's address is https.
std::optional<std::string> download_address_fault(std::string_view url, std::string_view server);

// A release that a server offers this build.
struct ReleaseOffer {
    std::string latest;  // its version: newer than this build, and plain, so
                         // that it stands in a sentence as a version
    ServerText url;      // the archive's address (release_address)
};

// What `server`'s `cli` record offers this build, judged by all that
// `upgrade` checks of it before it downloads: nothing when it names no newer
// release; the release, when it is newer, names a plain version number
// (is_plain_version) and lies at a usable download address
// (download_address_fault); otherwise the error `upgrade` fails with:
// client_version_gate's CLI_TOO_OLD for a server that needs a newer client,
// else UNAVAILABLE "bad discovery document: {fault}" with the hint "nothing
// was changed". The only judge of an offer: `upgrade`, `upgrade --check` and
// the update notice tell of no release it does not pass.
Result<std::optional<ReleaseOffer>> release_offer(const CliVersions& cli, std::string_view server);

// How `upgrade` runs what it cannot decide by itself. Every real run uses the
// defaults; a test build may shorten the limits, or watch the swap, before
// the command runs.
struct UpgradeSettings {
    // The self-test of a downloaded release is killed after this long.
    std::chrono::milliseconds self_test_limit{30'000};
    // The largest executable a release may unpack to, and each tar run's time.
    UnpackLimits unpack;
    // How long a run waits while another one swaps.
    std::chrono::milliseconds swap_lock_wait = swap_lock_wait_limit;
    // Called before each step of the swap (none by default).
    SwapHook before_swap_step;
};
UpgradeSettings& upgrade_settings();

// The command, with the configuration the router loaded: resolves the
// context, fetches the server's discovery document afresh and asks
// release_offer what it offers (its error ends the command, with `check`
// too). No newer release: {current, latest, updated: false}. With `check`:
// {current, latest, update_available: true}. Otherwise it
// downloads and verifies the release, unpacks it in a private work folder
// beside the executable, self-tests it and swaps it in, keeping the old
// executable as qiv.old: {current, latest, updated: true, path}. Of two runs
// at once only one swaps; the other says "Waiting for another qiv upgrade to
// finish…" (a note) and waits for it, then finds qiv changed under it and
// fails with LOCAL "qiv was updated by another run", or, after a minute,
// fails with LOCAL "another qiv upgrade is still running; nothing was
// changed". Every failure leaves the executable untouched, and the work
// folder is gone when the command ends, also when a signal ends it; those
// that earlier runs left behind are removed before the download.
Result<JsonValue> upgrade_command(ConfigStore& store, const GlobalOptions& cli, bool check, const Output& output);

}  // namespace qiv
