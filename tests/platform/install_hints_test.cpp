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

TEST(UpgradeHint, HomebrewOrTheInstallScriptOfTheDefaultServer) {
    const std::string script = std::string("upgrade with: curl -fsSL ") + QIV_DEFAULT_HOST + "/install.sh | sh";
    EXPECT_EQ(upgrade_hint_for(std::string("/opt/homebrew/bin/qiv")), "upgrade with: brew upgrade qiv");
    EXPECT_EQ(upgrade_hint_for(std::string("/usr/bin/qiv")), script);
    EXPECT_EQ(upgrade_hint_for(std::nullopt), script);
    // The test binary is no Homebrew install.
    EXPECT_EQ(upgrade_hint(), script);
}

}  // namespace
}  // namespace qiv
