/*
 * Judges the release that a server's `cli` record offers, builds its download address, and runs
 * the `upgrade` command. The command goes in a fixed order: context and a fresh discovery
 * document, release_offer, the executable's real path, the --check and Homebrew exits, then a work
 * folder, download, write, unpack and self-test, and only then the lock and the swap. The
 * WorkFolder value lives until the command returns, so the folder goes away on every return path.
 * upgrade_settings() is shared state that tests may change before the command runs.
 */
#include "update/upgrade.hpp"

#include <filesystem>

#include "api/http_client.hpp"
#include "api/server_check.hpp"
#include "api/session.hpp"
#include "config/context.hpp"
#include "platform/build_info.hpp"
#include "platform/install_hints.hpp"
#include "platform/shell_words.hpp"
#include "platform/utf8.hpp"
#include "platform/versions.hpp"
#include "update/release_download.hpp"
#include "update/release_install.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

// The length of the "http://" or "https://" that `url` begins with, in any
// case; 0 when it begins with neither.
std::size_t http_scheme_length(std::string_view url) {
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        // The size test keeps a shorter url from matching a longer scheme by its prefix.
        if (url.size() >= scheme.size() && equals_ascii_ignoring_case(url.substr(0, scheme.size()), scheme)) {
            return scheme.size();
        }
    }
    return 0;
}

// Every refusal of the document is UNAVAILABLE with the same hint, because it is raised before
// anything is downloaded.
CliError refused_document(std::string_view why) {
    return CliError::unavailable("bad discovery document: " + std::string(why)).with_hint("nothing was changed");
}

// The base record; each caller adds updated, update_available or path to it.
JsonValue upgrade_record(const JsonValue& latest) {
    return JsonValue{{"current", program_version()}, {"latest", latest}};
}

}  // namespace

// For example, an arch of "x86_64" gives "x86_64-unknown-linux-gnu" with "tar.gz".
ReleaseTarget release_target() { return {std::string(build::arch) + "-unknown-linux-gnu", "tar.gz"}; }

std::string release_asset(const ReleaseTarget& target) {
    return std::string(program_name()) + "-" + target.target + "." + target.extension;
}

std::string release_address(std::string_view download_url, std::string_view latest, const ReleaseTarget& target) {
    while (download_url.ends_with('/')) download_url.remove_suffix(1);
    return std::string(download_url) + "/" + std::string(latest) + "/" + release_asset(target);
}

std::optional<std::string> download_address_fault(std::string_view url, std::string_view server) {
    const std::size_t scheme = http_scheme_length(url);
    if (scheme == 0) return "`cli.download_url` must be an http or https address";
    // Only a fall from https to http is refused; a server on plain http may name either scheme.
    if (!is_https_url(url) && is_https_url(server)) {
        return "`cli.download_url` must be an https address, as the server's is";
    }
    // Where char is signed, bytes above 0x7F are negative, so the first test catches them too.
    for (const char c : url) {
        if (c <= ' ' || c >= 0x7F) return "`cli.download_url` holds white space or characters outside ASCII";
    }
    const std::string_view rest = url.substr(scheme);
    if (rest.empty() || rest.front() == '/') return "`cli.download_url` names no host";
    return std::nullopt;
}

Result<std::optional<ReleaseOffer>> release_offer(const CliVersions& cli, std::string_view server) {
    // The gate comes first, so a server that needs a newer client fails with its error even when
    // it names no newer release.
    if (Result<void> gate = client_version_gate(server, cli); !gate) return fail(std::move(gate.error()));
    const std::string_view latest = cli.latest_version.sent();
    // No downgrade: an older or equal version offers nothing.
    if (latest.empty() || !version_less_than(program_version(), latest)) return std::optional<ReleaseOffer>();
    // The version names a folder and a file of the release's address, and
    // stands in the notes as a version.
    if (!is_plain_version(latest)) return fail(refused_document("`cli.latest_version` is not a plain version number"));
    // The address is judged only once a newer, plain version is offered, so a broken address in a
    // document with nothing newer passes.
    const std::string_view download_url = cli.download_url.sent();
    if (std::optional<std::string> fault = download_address_fault(download_url, server)) {
        return fail(refused_document(*fault));
    }
    return ReleaseOffer{std::string(latest), release_address(download_url, latest, release_target())};
}

UpgradeSettings& upgrade_settings() {
    // A function-local static, so every call returns the same settings.
    static UpgradeSettings settings;
    return settings;
}

Result<JsonValue> upgrade_command(ConfigStore& store, const GlobalOptions& cli, bool check, const Output& output) {
    const Result<Context> context = command_context(cli, store);
    if (!context) return fail(context.error());
    const HttpClient http = build_http_client(cli.verbose);
    const Result<Discovery> discovery = check_server(context->server, http, store, true);
    if (!discovery) return fail(discovery.error());

    const std::string current(program_version());
    const Result<std::optional<ReleaseOffer>> offer = release_offer(discovery->cli, context->server);

    std::error_code path_error;
    // The symlink is resolved so that the work folder, the lock and the swap all act on the real
    // file's folder and path. A failure here ends the command even when no newer release is
    // offered.
    const fs::path executable = fs::canonical("/proc/self/exe", path_error);
    if (path_error) return fail(CliError::local("can't find this program's path: " + path_error.message()));

    // Nothing newer: the record's latest is the document's own value.
    if (offer && !*offer) {
        print_note(output, program_release(current) + " is the latest.");
        JsonValue record = upgrade_record(discovery->cli.latest_version);
        record["updated"] = false;
        return record;
    }
    if (!offer) return fail(offer.error());
    const ReleaseOffer& release = **offer;
    if (check) {
        print_note(output, program_release(release.latest) + " is available (you have " + current + "). Run " +
                               qiv_command(run_selectors(cli, *context, store)).word("upgrade").framed() + ".");
        JsonValue record = upgrade_record(release.latest);
        record["update_available"] = true;
        return record;
    }
    // A Homebrew install is refused before any folder is made or anything is downloaded.
    if (is_homebrew_install(executable.string())) {
        return fail(CliError::usage(std::string(program_name()) + " was installed with Homebrew")
                        .with_hint(upgrade_hint_for(executable.string(), context->server)));
    }

    const ReleaseTarget target = release_target();
    const fs::path folder = executable.parent_path();
    if (folder.empty()) return fail(CliError::local("can't find this program's folder"));
    // Leftovers from dead runs are cleared before this run adds its own folder.
    remove_stale_work_folders(folder);
    Result<WorkFolder> work = WorkFolder::create(folder);
    if (!work) return fail(work.error());

    print_note(output, "Downloading " + program_release(release.latest) + " for " + target.target + "\u2026");
    const Result<std::string> archive = download_verified_release(http, release.url);
    if (!archive) return fail(archive.error());

    const fs::path archive_file = work->path() / release_asset(target);
    if (Result<void> written = write_new_file(archive_file, *archive); !written) return fail(written.error());
    const Result<fs::path> fresh = unpack_release(archive_file, work->path(), upgrade_settings().unpack);
    if (!fresh) return fail(fresh.error());
    if (Result<void> tested = self_test_release(*fresh, release.latest, upgrade_settings().self_test_limit); !tested) {
        return fail(tested.error());
    }
    {
        // One run at a time swaps, and only the release that is running.
        const SwapLockWait wait{upgrade_settings().swap_lock_wait,
                                [&] {
                                    print_note(output, "Waiting for another " + std::string(program_name()) +
                                                           " upgrade to finish\u2026");
                                }};
        // Taking the lock also checks that the running file is still the one at `executable`, so a
        // run that waited finds out when another run has swapped it.
        const Result<SwapLock> lock = SwapLock::take(executable, wait);
        if (!lock) return fail(lock.error());
        if (Result<void> replaced = replace_executable(executable, *fresh, upgrade_settings().before_swap_step);
            !replaced) {
            return fail(replaced.error());
        }
    }

    print_note(output, "Updated " + program_release(current) + " \u2192 " + release.latest + ".");
    JsonValue record = upgrade_record(release.latest);
    record["updated"] = true;
    record["path"] = executable.string();
    return record;
}

}  // namespace qiv
