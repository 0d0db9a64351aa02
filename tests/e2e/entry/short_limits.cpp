// qiv with the limits of `upgrade` shortened, so that the end-to-end tests of
// hostile releases end quickly, and with a swap that can be slowed down or
// failed on request:
// - the self-test and each run of tar get five seconds instead of thirty
//   (far more than they need, also on a busy machine);
// - an unpacked executable may have at most 1 MiB instead of 256 MiB;
// - QIV_TEST_SWAP_PAUSE_MS=n pauses n milliseconds before each step of the
//   swap;
// - QIV_TEST_SWAP_FAIL=step (link_previous, copy_previous, sync_previous,
//   keep_previous, sync_new or place_new) fails that step with EIO; steps
//   joined by commas all fail;
// - a run waits two seconds instead of a minute for another run's swap
//   (QIV_TEST_SWAP_LOCK_WAIT_MS=n: n milliseconds), and two seconds instead
//   of thirty for another run's change of the configuration
//   (QIV_TEST_CONFIG_LOCK_WAIT_MS=n: n milliseconds).
// It also lets a sign-in be cut between its two writes:
// - QIV_TEST_SIGN_IN_PAUSE_MS=n pauses n milliseconds after the profile is
//   saved, before its key is stored (and again before a last write that
//   tells where the key went); a signal that ends the run, held back there
//   until the writes are made, ends the pause at once. A list n1,n2 gives
//   the pauses in turn, the last one for every later pause: "0,10000"
//   pauses before the last write only.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "config/config_store.hpp"
#include "main/login.hpp"
#include "main/main_task.hpp"
#include "platform/decimal.hpp"
#include "platform/env.hpp"
#include "platform/signals.hpp"
#include "update/upgrade.hpp"

namespace {

std::string_view step_name(qiv::SwapStep step) {
    switch (step) {
        case qiv::SwapStep::link_previous: return "link_previous";
        case qiv::SwapStep::copy_previous: return "copy_previous";
        case qiv::SwapStep::sync_previous: return "sync_previous";
        case qiv::SwapStep::keep_previous: return "keep_previous";
        case qiv::SwapStep::sync_new: return "sync_new";
        case qiv::SwapStep::place_new: return "place_new";
    }
    return "";
}

// The items of a list joined by commas ("a,b" is "a" and "b").
std::vector<std::string_view> items_of(std::string_view list) {
    std::vector<std::string_view> items;
    for (;;) {
        const std::size_t comma = list.find(',');
        items.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) return items;
        list.remove_prefix(comma + 1);
    }
}

// The pause of turn `turn` (from 0) of a list of milliseconds "n1,n2,...":
// its own, or the last one's for a turn past the list; 0 for what is not a
// number.
int pause_of_turn(std::string_view list, std::size_t turn) {
    const std::vector<std::string_view> pauses = items_of(list);
    return qiv::parse_decimal<int>(pauses[std::min(turn, pauses.size() - 1)]).value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    qiv::UpgradeSettings& settings = qiv::upgrade_settings();
    settings.self_test_limit = std::chrono::seconds(5);
    settings.unpack.time_limit = std::chrono::seconds(5);
    settings.unpack.member_max_bytes = 1024 * 1024;
    settings.swap_lock_wait = std::chrono::milliseconds(
        qiv::parse_decimal<int>(qiv::env_text("QIV_TEST_SWAP_LOCK_WAIT_MS").value_or("")).value_or(2000));
    qiv::config_store_settings().lock_wait = std::chrono::milliseconds(
        qiv::parse_decimal<int>(qiv::env_text("QIV_TEST_CONFIG_LOCK_WAIT_MS").value_or("")).value_or(2000));
    settings.before_swap_step = [](qiv::SwapStep step) -> std::error_code {
        const int pause_ms = qiv::parse_decimal<int>(qiv::env_text("QIV_TEST_SWAP_PAUSE_MS").value_or("")).value_or(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const std::string steps = qiv::env_text("QIV_TEST_SWAP_FAIL").value_or("");
        const std::vector<std::string_view> failing = items_of(steps);
        if (std::ranges::find(failing, step_name(step)) != failing.end()) return {EIO, std::system_category()};
        return {};
    };
    qiv::sign_in_settings().between_writes = [] {
        static std::size_t turn = 0;
        const int pause_ms = pause_of_turn(qiv::env_text("QIV_TEST_SIGN_IN_PAUSE_MS").value_or(""), turn++);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
        while (std::chrono::steady_clock::now() < until && !qiv::ending_signal_held()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    return qiv::run_main(argc, argv);
}
