// Global options: positions, levels, login's REMOTE and the environment.
#include "parse_helpers.hpp"

namespace qiv {
namespace {

using testing::CliTest;
using testing::EnvGuard;
using testing::exit_of;
using testing::parsed;
using testing::record_of;

// Globals derives from CliTest, so every test starts with QIV_REMOTE and QIV_WORKSPACE cleared by
// the fixture's two EnvGuards. Those guards restore the outer values when the test ends, so a test
// here can set either variable without affecting the next one.
class Globals : public CliTest {};

TEST_F(Globals, AcceptedAtEveryPosition) {
    // The three lines put --json before the family, between family and leaf, and after the leaf.
    // Each must set json alone and leave quiet, verbose and no_input false, so a flag read at one
    // level does not switch on another.
    for (const char* line : {"--json products list", "products --json list", "products list --json"}) {
        Cli cli = parsed(line);
        EXPECT_TRUE(cli.json) << line;
        EXPECT_FALSE(cli.quiet || cli.verbose || cli.no_input) << line;
    }
    // Short and long forms given at three different levels all reach the same Cli. In the next two
    // checks, -qv bundles two short flags in one word, and each must be set.
    Cli all = parsed("-q products -v list --no-input");
    EXPECT_TRUE(all.quiet && all.verbose && all.no_input);
    EXPECT_FALSE(all.json);
    EXPECT_TRUE(parsed("products list -qv").quiet);
    EXPECT_TRUE(parsed("products list -qv").verbose);
    // The same flag at two levels is no repeat.
    EXPECT_TRUE(parsed("--json products list --json").json);

    // remote and workspace are optional strings, so a missing option must read as nullopt rather
    // than as an empty string. Both --host and --remote fill remote, and -wacme and --workspace=
    // show a value attached to its flag.
    struct Case {
        const char* line;
        std::optional<std::string> remote;
        std::optional<std::string> workspace;
    };
    const Case cases[] = {
        {"products list", std::nullopt, std::nullopt},
        {"--host r1 products list", "r1", std::nullopt},
        {"products list --remote=https://x.test", "https://x.test", std::nullopt},
        {"products list -w acme", std::nullopt, "acme"},
        {"-wacme version", std::nullopt, "acme"},
        {"--workspace=r/acme version", std::nullopt, "r/acme"},
        // the deepest level wins
        {"-w a products -w b list", std::nullopt, "b"},
        {"-w a products list -w c", std::nullopt, "c"},
        {"--remote a products --host b list", "b", std::nullopt},
    };
    // When an option is given at two levels, the later and deeper one replaces the earlier one.
    // For example, "-w a products -w b list" gives "b", and "--remote a products --host b list"
    // gives "b".
    for (const Case& c : cases) {
        Cli cli = parsed(c.line);
        EXPECT_EQ(cli.remote, c.remote) << c.line;
        EXPECT_EQ(cli.workspace, c.workspace) << c.line;
    }
}

// Both login's positional REMOTE and the global --remote (or --host) fill Cli::remote and
// LoginArgs::remote alike. The cases trace the order of priority: a positional beats --remote,
// which beats QIV_REMOTE. So "--remote opt login pos" gives "pos", and "--remote opt login" with
// QIV_REMOTE=envr gives "opt".
TEST_F(Globals, LoginRemoteAndGlobalRemoteFillEachOther) {
    struct Case {
        const char* line;
        std::optional<std::string> env;
        std::optional<std::string> remote;
    };
    const Case cases[] = {
        {"login", std::nullopt, std::nullopt},
        {"login pos", std::nullopt, "pos"},
        {"--remote opt login", std::nullopt, "opt"},
        {"--host opt login", std::nullopt, "opt"},
        {"--remote opt login pos", std::nullopt, "pos"},
        {"login", "envr", "envr"},
        {"login pos", "envr", "pos"},
        {"--remote opt login", "envr", "opt"},
    };
    for (const Case& c : cases) {
        // For this case only, the guard sets QIV_REMOTE, or unsets it when env is nullopt. It
        // restores the variable at the end of the iteration, so no case sees the previous one's
        // value.
        EnvGuard env("QIV_REMOTE", c.env);
        Cli cli = parsed(c.line);
        EXPECT_EQ(cli.remote, c.remote) << c.line;
        // The extra parentheses keep the comma inside record_of<LoginArgs, LoginArgs> from
        // splitting the EXPECT_EQ macro's arguments. Checking both fields shows that the two
        // places always agree.
        EXPECT_EQ((record_of<LoginArgs, LoginArgs>(cli).remote), c.remote) << c.line;
    }
    // -w and the flags still reach login.
    Cli cli = parsed("login -w acme --json --no-browser");
    EXPECT_EQ(cli.workspace, "acme");
    EXPECT_TRUE(cli.json);
    // A positional REMOTE followed by --remote on the same login line is refused with exit code 2,
    // the usage error.
    EXPECT_EQ(exit_of("login pos --remote x").exit_code, 2);
}

// Environment values fill only the options the line leaves out. Giving -w on the line still lets
// remote come from QIV_REMOTE, so each option falls back on its own.
TEST_F(Globals, EnvironmentFallsBackOnlyWhenAbsentEverywhere) {
    EnvGuard remote("QIV_REMOTE", "env-remote");
    EnvGuard workspace("QIV_WORKSPACE", "env-ws");
    Cli cli = parsed("products list");
    EXPECT_EQ(cli.remote, "env-remote");
    EXPECT_EQ(cli.workspace, "env-ws");
    cli = parsed("--remote cli-remote products list");
    EXPECT_EQ(cli.remote, "cli-remote");
    cli = parsed("products list -w cli-ws");
    EXPECT_EQ(cli.workspace, "cli-ws");
    EXPECT_EQ(cli.remote, "env-remote");
}

// Each value goes through std::string, so the guard stores it byte for byte. For all three values,
// both remote and workspace must read as nullopt, exactly as if the variables were unset.
TEST_F(Globals, InvalidOrEmptyEnvironmentCountsAsUnset) {
    for (const char* value : {"\xFF", "\xC3", ""}) {
        EnvGuard remote("QIV_REMOTE", std::string(value));
        EnvGuard workspace("QIV_WORKSPACE", std::string(value));
        Cli cli = parsed("version");
        EXPECT_EQ(cli.remote, std::nullopt);
        EXPECT_EQ(cli.workspace, std::nullopt);
    }
}

// The help text lists each variable with its current value. QIV_WORKSPACE is left unset by
// CliTest, so its entry shows nothing after the equals sign.
TEST_F(Globals, HelpShowsTheEnvironmentVariables) {
    EnvGuard remote("QIV_REMOTE", "shown");
    const std::string text = exit_of("products list --help").text;
    EXPECT_NE(text.find("[env: QIV_REMOTE=shown]"), std::string::npos) << text;
    EXPECT_NE(text.find("[env: QIV_WORKSPACE=]"), std::string::npos) << text;
}

TEST_F(Globals, ParseErrorsIgnoreJsonMode) {
    // A refused line with --json still gets the parser's plain text.
    ParseExit e = exit_of("--json products list --limit x");
    // Parse errors bypass JSON output: even with --json, the text starts with the parser's own
    // message and contains no JSON error object.
    EXPECT_TRUE(e.text.starts_with("error: invalid value 'x'"));
    EXPECT_EQ(e.text.find("{\"error\""), std::string::npos);
}

}  // namespace
}  // namespace qiv
