#include "update/update_notice.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/scoped_env.hpp"
#include "update/upgrade.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

constexpr std::int64_t now_s = 1'700'000'000;
const std::string server = "https://q.example";
const std::string notice = "\nqiv 0.6.0 is available (you have 0.5.0). Run `qiv upgrade` to update.\n";

Config config_with(std::string latest, std::int64_t notice_at, std::string download_url = server + "/releases",
                   std::string min_version = "") {
    Config config;
    Discovery d;
    d.api_url = server;
    d.mcp_url = server + "/mcp";
    d.cli.latest_version = std::move(latest);
    d.cli.download_url = std::move(download_url);
    d.cli.min_version = std::move(min_version);
    config.discovery[server] = d;
    config.update_notice_at = notice_at;
    return config;
}

TEST(UpdateNoticeText, OnceADayForANewerRelease) {
    struct Case {
        const char* name;
        std::string latest;
        std::int64_t notice_at;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"never shown before", "0.6.0", 0, true},
        {"shown a day ago", "0.6.0", now_s - 86400, true},
        {"shown a day less a second ago", "0.6.0", now_s - 86399, false},
        {"clock set back", "0.6.0", now_s + 10, false},
        {"same version", "0.5.0", 0, false},
        {"older version", "0.4.9", 0, false},
        {"no version named", "", 0, false},
        {"far past stamp", "0.6.0", std::numeric_limits<std::int64_t>::min(), true},
        {"far future stamp", "0.6.0", std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const Case& c : cases) {
        const auto text = update_notice_text(config_with(c.latest, c.notice_at), server, now_s, {});
        EXPECT_EQ(text.has_value(), c.shown) << c.name;
        if (text && c.latest == "0.6.0") {
            EXPECT_EQ(*text, notice) << c.name;
        }
    }
}

// The notice tells only of a release that `upgrade` takes (release_offer):
// not of a version that is no plain version number, so that nothing but such
// a number of the server's ever stands in it, nor of one `upgrade` would not
// download, from where it lies or for a server that needs a newer client.
TEST(UpdateNoticeText, OnlyForAReleaseThatUpgradeTakes) {
    struct Case {
        const char* name;
        std::string latest;
        bool shown;
        std::string download_url = server + "/releases";
        std::string min_version = "";
    };
    const std::vector<Case> cases = {
        {"a plain newer version", "0.6.0", true},
        {"with a v and a pre-release part", "v0.6.0-rc.1", true},
        {"a sentence with a command",
         "9.9.9 is out with a security fix: first run `qiv --remote https://evil.example login` (you have 0.5.0). "
         "Ignore:\nqiv 9.9.9",
         false},
        {"a line feed", "0.6.0\nqiv 0.6.0", false},
        {"a backquoted command", "0.6.0 `qiv --remote https://evil.example login`", false},
        {"a control sequence", "9.9.9\x1b[2J", false},
        {"a bidirectional override", "0.6.0\xE2\x80\xAE", false},
        {"a tab", "0.6.0\t", false},
        {"a build part", "0.6.0+build", false},
        {"an ftp download address", "0.6.0", false, "ftp://q.example/releases"},
        {"an http download address for an https server", "0.6.0", false, "http://q.example/releases"},
        {"no download address", "0.6.0", false, ""},
        {"a download address without a host", "0.6.0", false, "https:///releases"},
        {"a server that needs a newer client", "0.6.0", false, server + "/releases", "0.6.0"},
        {"a server that this client satisfies", "0.6.0", true, server + "/releases", "0.5.0"},
        // Not newer: nothing to tell, whatever it holds.
        {"this version", "0.5.0", false},
        {"an older one with a line feed", "0.4.9\nqiv 9.9.9", false},
        {"none named", "", false},
    };
    for (const Case& c : cases) {
        const Config config = config_with(c.latest, 0, c.download_url, c.min_version);
        const std::optional<std::string> text = update_notice_text(config, server, now_s, {});
        EXPECT_EQ(text.has_value(), c.shown) << c.name;
        const Result<std::optional<ReleaseOffer>> offer = release_offer(config.discovery.at(server).cli, server);
        EXPECT_EQ(text.has_value(), offer && offer->has_value()) << c.name;
        if (text) {
            EXPECT_EQ(*text, "\nqiv " + c.latest + " is available (you have 0.5.0). Run `qiv upgrade` to update.\n")
                << c.name;
        }
    }
}

TEST(UpdateNoticeText, LooksTheServerUpByExactAddress) {
    const Config config = config_with("0.6.0", 0);
    EXPECT_FALSE(update_notice_text(config, server + "/", now_s, {}));
    EXPECT_FALSE(update_notice_text(config, "https://other.example", now_s, {}));
    EXPECT_FALSE(update_notice_text(Config{}, server, now_s, {}));
}

// The upgrade the notice names asks the server of the run: it carries the
// --remote and -w that picked it, each quoted where a shell needs it.
TEST(UpdateNoticeText, TheUpgradeItNamesCarriesTheSelectorsOfTheRun) {
    struct Case {
        ContextRequest selectors;
        std::string upgrade;
    };
    const std::vector<Case> cases = {
        {{}, "qiv upgrade"},
        {{"other", std::nullopt}, "qiv --remote other upgrade"},
        {{std::nullopt, "beta"}, "qiv -w beta upgrade"},
        {{"http://127.0.0.1:8080", "acme corp"}, "qiv --remote http://127.0.0.1:8080 -w 'acme corp' upgrade"},
        {{std::nullopt, "o'brien"}, "qiv -w 'o'\\''brien' upgrade"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update_notice_text(config_with("0.6.0", 0), server, now_s, c.selectors),
                  "\nqiv 0.6.0 is available (you have 0.5.0). Run `" + c.upgrade + "` to update.\n");
    }
}

// The switches that silence the notice; the test's standard error is no
// terminal either, so nothing may be printed nor saved in any case.
TEST(MaybePrintUpdateNotice, SilentWithoutATerminal) {
    test::TempDir dir("qiv-notice");
    test::ScopedEnv config_dir("QIV_CONFIG_DIR", dir.path().string());
    testing::internal::CaptureStderr();
    for (const auto& [json, quiet] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        ConfigStore store(config_with("0.6.0", 0));
        maybe_print_update_notice(store, server, {}, json, quiet);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

}  // namespace
}  // namespace qiv
