/*
 * Tests three pieces of install advice. is_homebrew_install decides from an executable's path
 * whether it came from Homebrew. upgrade_hint_for turns that decision and the asking server into
 * the upgrade command to print. library_load_error wraps a loader failure in a CliError whose hint
 * names the package to install, taken from the file the loader's message names first.
 */
#include "platform/install_hints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qiv {
namespace {

TEST(IsHomebrewInstall, ExactCaseSensitiveSlashSeparatedNames) {
    struct Case {
        const char* path;
        bool homebrew;
    };
    // Only whole slash-separated components match, in exact case: "/opt/myhomebrew/", "Cellars"
    // and "cellar" do not, nor does a path with backslashes, and an empty path is no Homebrew
    // install.
    const std::vector<Case> cases = {
        {"/opt/homebrew/bin/qiv", true},
        {"/usr/local/Cellar/qiv/0.5.0/bin/qiv", true},
        {"/home/me/.local/bin/qiv", false},
        {"/opt/myhomebrew/bin/qiv", false},
        {"/usr/local/Cellars/qiv", false},
        {"/usr/local/cellar/qiv/bin/qiv", false},
        {"C:\\Users\\me\\homebrew\\qiv.exe", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_homebrew_install(c.path), c.homebrew) << c.path;
}

TEST(UpgradeHint, HomebrewOrTheInstallScriptOfTheServerThatAsked) {
    struct Case {
        std::string server;
        std::string script;
    };
    // The script of the server that asks for a newer release, not the
    // built-in one's; an address a shell would read otherwise is quoted.
    const std::vector<Case> cases = {
        {QIV_DEFAULT_HOST, std::string("upgrade with: curl -fsSL ") + QIV_DEFAULT_HOST + "/install.sh | sh"},
        {"http://127.0.0.1:8080", "upgrade with: curl -fsSL http://127.0.0.1:8080/install.sh | sh"},
        {"https://qiv.other.example/base", "upgrade with: curl -fsSL https://qiv.other.example/base/install.sh | sh"},
        {"http://[::1]:8080", "upgrade with: curl -fsSL 'http://[::1]:8080/install.sh' | sh"},
    };
    // The script address is the server's address with "/install.sh" appended, so a path in the
    // server's address, such as "/base", is kept.
    for (const Case& c : cases) {
        // A Homebrew path gives the brew command whichever server asked.
        EXPECT_EQ(upgrade_hint_for(std::string("/opt/homebrew/bin/qiv"), c.server), "upgrade with: brew upgrade qiv");
        EXPECT_EQ(upgrade_hint_for(std::string("/usr/bin/qiv"), c.server), c.script);
        // With no known path the script is hinted, as for any path outside Homebrew.
        EXPECT_EQ(upgrade_hint_for(std::nullopt, c.server), c.script);
        // The test binary is no Homebrew install.
        EXPECT_EQ(upgrade_hint(c.server), c.script);
    }
}

// The hint names the package of the library that is missing, as the
// loader's message names it first: the one opened, or one it loads in turn.
TEST(LibraryLoadError, NamesThePackageOfTheMissingFile) {
    struct Case {
        const char* what;
        const char* library;  // the file opened
        std::string reason;   // the loader's message
        std::optional<std::string> package;
    };
    // The loader may name a file by its full path; only its last component picks the package.
    const std::string lib = "/usr/lib/x86_64-linux-gnu/";
    // The first file named decides: a libcrypto.so.3 error raised while loading libcurl hints
    // libssl3, the release in libicuuc.so.74 gives libicu74, and a message that begins with no
    // file name, like the one load_icu returns, falls back to the file opened. Names match
    // exactly, so libcurl.so.4.8.0 and an ICU name without a numeric release get no package.
    const std::vector<Case> cases = {
        {"libcurl", "libcurl.so.4", "libcurl.so.4: cannot open shared object file: No such file or directory",
         "libcurl4"},
        {"libcurl", "libcurl.so.4", lib + "libcurl.so.4: undefined symbol: curl_url_get", "libcurl4"},
        {"libcurl", "libcurl.so.4", "libcrypto.so.3: cannot open shared object file: No such file or directory",
         "libssl3"},
        {"libcurl", "libcurl.so.4",
         lib + "libcrypto.so.3: version `OPENSSL_3.2.0' not found (required by " + lib + "libcurl.so.4)", "libssl3"},
        {"libcurl", "libcurl.so.4", "libssl.so.3: cannot open shared object file: No such file or directory",
         "libssl3"},
        {"libcrypto", "libcrypto.so.3", "/tmp/x/libcrypto.so.3: file too short", "libssl3"},
        {"ICU", "libicuuc.so.72", "none of libicuuc.so.50 to libicuuc.so.120 is installed", "libicu72"},
        {"ICU", "libicuuc.so.72", lib + "libicuuc.so.74: undefined symbol: u_strToUpper_74", "libicu74"},
        {"ICU", "libicuuc.so.72", "libicudata.so.72: cannot open shared object file: No such file or directory",
         "libicu72"},
        {"libsecret", "libsecret-1.so.0", "libsecret-1.so.0: cannot open shared object file: No such file or directory",
         "libsecret-1-0"},
        {"libsecret", "libsecret-1.so.0", "libglib-2.0.so.0: cannot open shared object file: No such file or directory",
         "libglib2.0-0"},
        {"libsecret", "libsecret-1.so.0", lib + "libgobject-2.0.so.0: file too short", "libglib2.0-0"},
        {"libsecret", "libsecret-1.so.0", "libgio-2.0.so.0: cannot open shared object file: No such file or directory",
         "libglib2.0-0"},
        // A file whose package is not known here gets no guess.
        {"libcurl", "libcurl.so.4", "libnghttp2.so.14: cannot open shared object file: No such file or directory",
         std::nullopt},
        {"ICU", "libicuuc.so.72", "libicuuc.so.x: file too short", std::nullopt},
        {"libcurl", "libcurl.so.4", "libcurl.so.4.8.0: file too short", std::nullopt},
    };
    // Every case must come out as a local error with exit code 1 and a message that quotes the
    // loader's text unchanged.
    for (const Case& c : cases) {
        const CliError error = library_load_error(c.what, c.library, c.reason);
        EXPECT_EQ(error.code, error_code::local) << c.reason;
        EXPECT_EQ(error.exit_code, 1) << c.reason;
        EXPECT_EQ(error.message, "can't load " + std::string(c.what) + ": " + c.reason);
        // Only the hint depends on the package: it is absent when no package is known, otherwise
        // it is the apt command naming that package.
        EXPECT_EQ(error.hint, c.package ? std::optional("install it with: apt install " + *c.package) : std::nullopt)
            << c.reason;
    }
}

}  // namespace
}  // namespace qiv
