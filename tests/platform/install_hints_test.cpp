#include "platform/install_hints.hpp"

#include <gtest/gtest.h>

namespace qiv {
namespace {

TEST(IsHomebrewInstall, ExactCaseSensitiveSlashSeparatedNames) {
    struct Case {
        const char* path;
        bool homebrew;
    };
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
    for (const Case& c : cases) {
        EXPECT_EQ(upgrade_hint_for(std::string("/opt/homebrew/bin/qiv"), c.server), "upgrade with: brew upgrade qiv");
        EXPECT_EQ(upgrade_hint_for(std::string("/usr/bin/qiv"), c.server), c.script);
        EXPECT_EQ(upgrade_hint_for(std::nullopt, c.server), c.script);
        // The test binary is no Homebrew install.
        EXPECT_EQ(upgrade_hint(c.server), c.script);
    }
}

}  // namespace
}  // namespace qiv
