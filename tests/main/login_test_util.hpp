// Helpers shared by the tests of `login`: the paths of the device flow on
// the fake server, a clock that moves only when the flow sleeps, the error of
// a sign-in that could not be completed, and a key record as a server sends it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "main/login.hpp"
#include "support/fake_server.hpp"

namespace qiv::test {

inline constexpr const char* token_path = "/api/v1/cli/device/token";
inline constexpr const char* device_path = "/api/v1/cli/device";

// A monotonic clock that moves only when the flow sleeps.
struct FakeClock {
    using Clock = std::chrono::steady_clock;

    Clock::time_point now = Clock::time_point(std::chrono::hours(1));
    std::vector<Clock::duration> pauses;

    WaitClock clock() {
        return WaitClock{
            .now = [this] { return now; },
            .sleep =
                [this](Clock::duration pause) {
                    pauses.push_back(pause);
                    now = pause >= Clock::time_point::max() - now ? Clock::time_point::max() : now + pause;
                },
        };
    }
};

inline const CliError incomplete = CliError::unauthenticated("the login could not be completed")
                                       .with_hint("run `qiv login` again; if a key was created, revoke it in Settings");

inline Json record_for(const std::string& slug, const std::string& name) {
    return Json{{"id", "key-" + slug},   {"prefix", "abcd1234"}, {"workspace", {{"id", "w-" + slug}, {"name", name}, {"slug", slug}}},
                {"member_name", "Ada"},  {"role", "OWNER"},      {"scope", "WRITE"},
                {"expires_at", "2030-01-01T00:00:00Z"}};
}

}  // namespace qiv::test
