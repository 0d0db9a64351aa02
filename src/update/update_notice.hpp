// The once-a-day notice that a newer release is available.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config_store.hpp"
#include "config/context.hpp"
#include "config/records.hpp"

namespace qiv {

// The least time between two notices.
inline constexpr std::int64_t update_notice_interval_seconds = 86400;

// The notice text when the cached document of `server` offers a release
// (release_offer) and the last notice is at least a day before `now`;
// nothing otherwise. The `qiv upgrade` it names carries the run's selectors,
// so that it asks the same server. Reads only the cache, never the network.
std::optional<std::string> update_notice_text(const Config& config, const std::string& server, std::int64_t now,
                                              const ContextRequest& selectors);

// After a successful command: prints the notice on standard error unless in
// JSON mode or quiet, CI or QIV_NO_UPDATE_NOTIFIER is present, or standard
// error is no terminal; then records the time through a refresh of the
// store (skipped while another run holds the lock; a failed refresh is
// ignored). Never fails.
void maybe_print_update_notice(ConfigStore& store, const std::string& server, const ContextRequest& selectors,
                               bool json, bool quiet);

}  // namespace qiv
