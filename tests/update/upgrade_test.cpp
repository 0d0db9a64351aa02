/*
 * Tests of what the upgrade path stands on: which archive this build fetches, how its address is
 * built from the download base and a version, which version strings and download addresses pass,
 * how release_offer joins those checks into one verdict, and the fixed limits the upgrade runs
 * with. The varying inputs sit in tables, and each failing expectation prints the case's name or
 * input.
 */
#include "update/upgrade.hpp"
#include "platform/versions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qiv {
namespace {

// The expected strings are those of an x86_64 Linux build; the asset name joins "qiv-", the target
// triple, a dot and the extension.
TEST(ReleaseTarget, LinuxTarballOfThisArchitecture) {
    const ReleaseTarget target = release_target();
    EXPECT_EQ(target.target, "x86_64-unknown-linux-gnu");
    EXPECT_EQ(target.extension, "tar.gz");
    EXPECT_EQ(release_asset(target), "qiv-x86_64-unknown-linux-gnu.tar.gz");
}

TEST(ReleaseAddress, OneSlashBeforeTheVersion) {
    const ReleaseTarget target = release_target();
    // Trailing slashes on the base collapse to one, so all three bases give the base, "/", the
    // version, "/", then the asset name.
    for (const char* base : {"https://dl.example.com/qiv", "https://dl.example.com/qiv/", "https://dl.example.com/qiv///"}) {
        EXPECT_EQ(release_address(base, "0.6.0", target),
                  "https://dl.example.com/qiv/0.6.0/qiv-x86_64-unknown-linux-gnu.tar.gz")
            << base;
    }
}

TEST(IsPlainVersion, DigitsDotsAndAPreReleasePart) {
    // Passing forms: at most one lowercase v, then digits and dots starting with a digit (empty
    // pieces, as in "1..2", pass), then an optional hyphen and a pre-release part of ASCII
    // letters, digits, dots and hyphens.
    for (const char* good : {"0.6.0", "v0.6.0", "1", "10.20.30", "1..2", "0.6.0-rc1", "0.6.0-rc.1", "1.2-beta-2",
                             "2024.1.1-x86.a"}) {
        EXPECT_TRUE(is_plain_version(good)) << good;
    }
    // 65 characters in all, which is rejected although it is otherwise well formed.
    const std::string too_long = "1." + std::string(63, '0');
    // Besides the length, these cover build metadata, slashes and ".." paths, white space,
    // non-ASCII bytes, underscores, an uppercase or doubled v, a leading dot or hyphen, and an
    // empty pre-release part.
    for (const std::string& bad :
         {std::string(), std::string("v"), std::string("vv1.0"), std::string("V1.0"), std::string(".1"),
          std::string("1.0-"), std::string("1.0+build"), std::string("1.0/x"), std::string("../1.0"),
          std::string("1.0-../../x"), std::string("1.0-rc/1"), std::string("1.0 rc"), std::string("1.0\n"),
          std::string("1.0-r\xC3\xA9"), std::string("-1.0"), std::string("1.0_rc"), too_long}) {
        EXPECT_FALSE(is_plain_version(bad)) << bad;
    }
}

TEST(DownloadAddressFault, HttpOrHttpsAndNeverWeakerThanTheServer) {
    struct Case {
        const char* url;
        const char* server;
        std::optional<std::string> fault;
    };
    // The scheme fault covers any scheme but http or https, and also a missing scheme or an empty
    // string; scheme names match in any case.
    const std::string scheme = "`cli.download_url` must be an http or https address";
    // An https server rules out an http download address, but an http server accepts either
    // scheme; std::nullopt means the address is accepted.
    const std::vector<Case> cases = {
        {"https://dl.example.com/qiv", "https://qiv.example.com", std::nullopt},
        {"HTTPS://dl.example.com", "https://qiv.example.com", std::nullopt},
        {"http://127.0.0.1:8080/releases", "http://127.0.0.1:8080", std::nullopt},
        {"https://dl.example.com", "http://127.0.0.1:8080", std::nullopt},
        {"http://dl.example.com/qiv", "https://qiv.example.com",
         "`cli.download_url` must be an https address, as the server's is"},
        {"HTTP://dl.example.com/qiv", "HTTPS://qiv.example.com",
         "`cli.download_url` must be an https address, as the server's is"},
        {"ftp://dl.example.com", "https://qiv.example.com", scheme},
        {"file:///etc/passwd", "http://127.0.0.1", scheme},
        {"dl.example.com/qiv", "https://qiv.example.com", scheme},
        {"", "https://qiv.example.com", scheme},
        {"https://", "https://qiv.example.com", "`cli.download_url` names no host"},
        {"https:///releases", "https://qiv.example.com", "`cli.download_url` names no host"},
        {"https://dl.example.com/a b", "https://qiv.example.com",
         "`cli.download_url` holds white space or characters outside ASCII"},
        {"https://dl.example.com/\r\nX: 1", "https://qiv.example.com",
         "`cli.download_url` holds white space or characters outside ASCII"},
        {"https://d\xC3\xA9.example.com", "https://qiv.example.com",
         "`cli.download_url` holds white space or characters outside ASCII"},
    };
    // Each case yields exactly one message, so a host check or a character check only shows once
    // the scheme has passed.
    for (const Case& c : cases) EXPECT_EQ(download_address_fault(c.url, c.server), c.fault) << c.url;
}

// The one judge of what a server offers: a newer release only where
// `upgrade` would download it, else nothing (not newer) or the error
// `upgrade` stops with.
TEST(ReleaseOffer, ANewerReleaseOnlyWhereUpgradeWouldDownloadIt) {
    struct Case {
        const char* name;
        CliVersions cli;  // min_version, latest_version, download_url
        std::string server;
        std::optional<std::string> url;      // the archive's address, when offered
        std::optional<std::string> message;  // the error, when refused
    };
    const std::string https = "https://qiv.example.com";
    const std::string asset = "/0.6.0/qiv-x86_64-unknown-linux-gnu.tar.gz";
    // The "not newer" case holds an ftp address yet gets no error: the address is judged only for
    // a newer release. A min_version equal to the client's 0.5.0 is satisfied.
    const std::vector<Case> cases = {
        {"offered", {"", "0.6.0", "https://dl.example.com/qiv/"}, https, "https://dl.example.com/qiv" + asset, {}},
        {"offered over http by an http server", {"0.5.0", "0.6.0", "http://127.0.0.1:8080/r"}, "http://127.0.0.1:8080",
         "http://127.0.0.1:8080/r" + asset, {}},
        {"not newer", {"", "0.5.0", "ftp://dl.example.com"}, https, {}, {}},
        {"none named", {"", "", ""}, https, {}, {}},
        {"an ftp download address", {"", "0.6.0", "ftp://dl.example.com"}, https, {},
         "bad discovery document: `cli.download_url` must be an http or https address"},
        {"no download address", {"", "0.6.0", ""}, https, {},
         "bad discovery document: `cli.download_url` must be an http or https address"},
        {"an http download address for an https server", {"", "0.6.0", "http://dl.example.com"}, https, {},
         "bad discovery document: `cli.download_url` must be an https address, as the server's is"},
        {"no plain version", {"", "0.6.0/../x", "https://dl.example.com"}, https, {},
         "bad discovery document: `cli.latest_version` is not a plain version number"},
        {"a server that needs a newer client", {"0.6.0", "0.6.0", "https://dl.example.com"}, https, {},
         "this server needs qiv 0.6.0 or newer (you have 0.5.0)"},
    };
    for (const Case& c : cases) {
        const Result<std::optional<ReleaseOffer>> offer = release_offer(c.cli, c.server);
        if (c.message) {
            ASSERT_FALSE(offer.has_value()) << c.name;
            EXPECT_EQ(offer.error().message, *c.message) << c.name;
            // Faults in the discovery document exit with 8 and carry the hint "nothing was
            // changed"; the too-old-client error exits with 9.
            EXPECT_EQ(offer.error().exit_code, c.message->starts_with("bad") ? 8 : 9) << c.name;
            if (c.message->starts_with("bad")) {
                EXPECT_EQ(offer.error().hint, "nothing was changed") << c.name;
            }
            continue;
        }
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // when there is no value.
        ASSERT_TRUE(offer.has_value()) << c.name << ": " << offer.error().message;
        EXPECT_EQ(offer->has_value(), c.url.has_value()) << c.name;
        // Only an offered release carries a version and the archive's full address.
        if (*offer && c.url) {
            EXPECT_EQ((*offer)->latest, "0.6.0") << c.name;
            EXPECT_EQ((*offer)->url, *c.url) << c.name;
        }
    }
}

TEST(UpgradeSettings, TheSelfTestGetsThirtySeconds) {
    // The self-test of the new executable is cut off after thirty seconds.
    EXPECT_EQ(upgrade_settings().self_test_limit, std::chrono::seconds(30));
}

TEST(UpgradeSettings, EachTarRunGetsThirtySecondsAndTheExecutable256MiB) {
    EXPECT_EQ(upgrade_settings().unpack.time_limit, std::chrono::seconds(30));
    // 268'435'456 is 256 × 1024 × 1024 bytes, the cap on the unpacked executable; the hook before
    // the swap step is unset in these settings.
    EXPECT_EQ(upgrade_settings().unpack.member_max_bytes, 268'435'456u);
    EXPECT_FALSE(upgrade_settings().before_swap_step);
}

}  // namespace
}  // namespace qiv
