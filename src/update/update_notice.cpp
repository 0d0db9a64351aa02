#include "update/update_notice.hpp"

#include <unistd.h>

#include "output/output.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/shell_words.hpp"
#include "platform/terminal.hpp"
#include "platform/versions.hpp"
#include "update/upgrade.hpp"

namespace qiv {

std::optional<std::string> update_notice_text(const Config& config, const std::string& server, std::int64_t now,
                                              const ContextRequest& selectors) {
    const auto entry = config.discovery.find(server);
    if (entry == config.discovery.end()) return std::nullopt;
    // Only a release that `upgrade` takes: its version is then a plain
    // version number, and nothing else of the server's stands in the notice.
    const Result<std::optional<ReleaseOffer>> offer = release_offer(entry->second.cli, server);
    if (!offer || !*offer) return std::nullopt;
    // A clock set back before the last notice gives a negative difference.
    if (seconds_since(config.update_notice_at, now) < update_notice_interval_seconds) return std::nullopt;
    return "\n" + program_release((*offer)->latest) + " is available (you have " + std::string(program_version()) + "). Run " +
           qiv_command(selectors).word("upgrade").framed() + " to update.\n";
}

void maybe_print_update_notice(ConfigStore& store, const std::string& server, const ContextRequest& selectors,
                               bool json, bool quiet) {
    if (json || quiet) return;
    if (env_present("CI") || env_present("QIV_NO_UPDATE_NOTIFIER")) return;
    if (!stderr_is_terminal()) return;
    const Result<const Config*> config = store.load();
    if (!config) return;
    const std::int64_t now = unix_now();
    const std::optional<std::string> text = update_notice_text(**config, server, now, selectors);
    if (!text) return;
    (void)write_text_output(STDERR_FILENO, *text);  // nothing to report to
    // When this fails, or another run holds the configuration, the notice
    // simply shows again next time.
    (void)store.refresh([&](ConfigEdit& edit) -> Result<void> {
        edit.config.update_notice_at = now;
        return {};
    });
}

}  // namespace qiv
