// The program as a hostile user, a hostile server or a busy machine would
// drive it: runs at the same time, odd files in the configuration folder,
// answers that never end, keys that would forge headers, text that would
// drive the terminal, standard output that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/keyring.hpp"
#include "support/e2e.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/text_samples.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

// A credentials.json that cannot be read, and what reading it says.
struct UnreadableCredentials {
    const char* name;
    void (*make)(const fs::path& credentials);
    std::string fault;  // after the path

    std::string message(const fs::path& credentials) const {
        return (fault.starts_with(":") ? "cannot read " : "") + credentials.string() + fault;
    }
};

void PrintTo(const UnreadableCredentials& c, std::ostream* out) { *out << c.name; }

const UnreadableCredentials unreadable_credentials[] = {
    {"damaged", [](const fs::path& p) { write_file(p, "{\"x\": "); },
     " is not valid: EOF while parsing a value at line 1 column 6"},
    {"not a map", [](const fs::path& p) { write_file(p, "[\"key-acme\"]"); },
     " is not valid: invalid type: sequence, expected a map at line 1 column 0"},
    {"a folder", [](const fs::path& p) { fs::create_directories(p); }, ": Is a directory"},
    {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ": not a regular file"},
};

class ReliabilityE2eTest : public E2eTest {
protected:
    ReliabilityE2eTest() {
        base_env["QIV_NO_KEYCHAIN"] = "1";
        unset_selection_env({"QIV_NO_UPDATE_NOTIFIER"});
    }

    std::string account(const std::string& slug) const { return account_on(server, slug); }

    // Signed in to every slug on the fake server (the first one current),
    // with a fresh discovery document cached and each key in the file.
    Json signed_in_config(const std::vector<std::string>& slugs, const Json& discovery_changes = Json::object()) const {
        return test::signed_in_config(server, slugs, discovery_changes);
    }

    void sign_in(const std::vector<std::string>& slugs, const Json& discovery_changes = Json::object()) const {
        write_config(signed_in_config(slugs, discovery_changes));
        Json keys = Json::object();
        for (const std::string& slug : slugs) keys[account(slug)] = "key-" + slug;
        write_credentials(keys);
    }

    // The error record of a run in JSON mode.
    static Json error_of(const RunResult& r) { return parse_json(r.err)["error"]; }

    FakeServer server;
};

// Every run changes the configuration under one lock, reading it afresh:
// no run undoes what another run changed in the meantime. Each round is a
// test of its own.
class RunsAtTheSameTimeE2eTest : public ReliabilityE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(RunsAtTheSameTimeE2eTest, ChangesOfRunsAtTheSameTimeAreAllKept) {
    const int round = GetParam();
    const std::vector<std::string> gone = {"a", "b", "c", "d"};
    std::vector<std::string> slugs = gone;
    slugs.push_back("keep");
    sign_in(slugs);

    std::vector<std::vector<std::string>> commands;
    for (const std::string& slug : gone) commands.push_back({"-w", slug, "logout", "--local-only"});
    commands.push_back({"workspace", "use", "keep"});
    std::vector<RunResult> results(commands.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        runs.emplace_back([&, i] { results[i] = run(commands[i]); });
    }
    for (std::thread& t : runs) t.join();
    for (const RunResult& r : results) ASSERT_EQ(r.exit_code, 0) << r.err;

    const Json config = read_config();
    EXPECT_EQ(config["profiles"].size(), 1u) << "round " << round << ": " << config.dump(2);
    EXPECT_TRUE(config["profiles"].contains(account("keep")));
    EXPECT_EQ(config["current"], account("keep"));
    EXPECT_EQ(config["remotes"]["local"]["last_profile"], account("keep"));
    EXPECT_EQ(read_credentials(), (Json{{account("keep"), "key-keep"}})) << "round " << round;
    for (const auto& entry : fs::directory_iterator(config_dir())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, RunsAtTheSameTimeE2eTest, ::testing::Range(0, 5));

// A credentials file that cannot be read or is damaged may still hold the
// key: logout then fails, saying so, and changes nothing.
TEST_F(ReliabilityE2eTest, LogoutFailsWhenTheKeyCannotBeRemoved) {
    for (const UnreadableCredentials& c : unreadable_credentials) {
        sign_in({"acme", "beta"});
        fs::remove_all(credentials_path());
        c.make(credentials_path());
        const std::optional<std::string> before = read_file(config_path());

        // A FIFO that no one writes would hang the run for good.
        RunOptions opts;
        opts.timeout = std::chrono::seconds(30);
        const RunResult r = run({"logout", "--local-only"}, opts);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        const Json error = error_of(r);
        EXPECT_EQ(error["code"], "LOCAL") << c.name;
        EXPECT_EQ(error["message"], c.message(credentials_path()) + "; the key was not removed") << c.name;
        EXPECT_EQ(read_file(config_path()), before) << c.name << ": the profile stays";
        fs::remove_all(credentials_path());
    }
}

// A key store that cannot be read is reported as what it is: signing in again
// would not mend a file that still holds the keys. Only a key that is really
// absent sends the user to `qiv login`.
class UnreadableKeysE2eTest : public ReliabilityE2eTest,
                              public ::testing::WithParamInterface<UnreadableCredentials> {};

TEST_P(UnreadableKeysE2eTest, DataCommandsTellAKeyStoreThatCannotBeRead) {
    const UnreadableCredentials& c = GetParam();
    sign_in({"acme"});
    fs::remove_all(credentials_path());
    c.make(credentials_path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dashboard"}, std::vector<std::string>{"auth", "status"}}) {
        // A FIFO that no one writes would hang the run for good.
        RunOptions opts;
        opts.timeout = std::chrono::seconds(30);
        const RunResult r = run(args, opts);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_EQ(error_of(r)["code"], "LOCAL") << c.name;
        EXPECT_EQ(error_of(r)["message"], c.message(credentials_path())) << c.name;
        EXPECT_TRUE(error_of(r)["hint"].is_null()) << c.name;
    }
    fs::remove_all(credentials_path());
    EXPECT_TRUE(server.tool_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, UnreadableKeysE2eTest, ::testing::ValuesIn(unreadable_credentials));

// A key really absent: no file, or no entry in it.
TEST_F(ReliabilityE2eTest, DataCommandsSendAnAbsentKeyToLogin) {
    sign_in({"acme"});
    for (const bool file : {false, true}) {
        if (file) {
            write_credentials({{account("other"), "key-other"}});
        } else {
            fs::remove(credentials_path());
        }
        const RunResult r = run({"dashboard"});
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_EQ(error_of(r)["message"], "no stored key for " + account("acme"));
        EXPECT_EQ(error_of(r)["hint"], "run `qiv login local` again");
    }
    EXPECT_TRUE(server.tool_calls().empty());
}

// A keychain profile whose keyring cannot be reached: no session bus, or one
// that nobody listens on.
TEST_F(ReliabilityE2eTest, DataCommandsTellAKeyringOutOfReach) {
    Json config = signed_in_config({"acme"});
    config["profiles"][account("acme")]["storage"] = "keychain";
    write_config(config);
    write_credentials({{account("other"), "key-other"}});
    for (const RunOptions& opts : keyring_out_of_reach_runs()) {
        const RunResult r = run({"dashboard"}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(error_of(r)["code"], "LOCAL");
        EXPECT_EQ(error_of(r)["message"], "the system keyring could not be read");
    }
    EXPECT_TRUE(server.tool_calls().empty());
}

// Dotfile managers keep the files elsewhere and link them in: the links stay
// and the files they lead to are the ones changed.
TEST_F(ReliabilityE2eTest, WritesGoThroughSymbolicLinks) {
    sign_in({"acme", "beta"});
    const fs::path dotfiles = scratch_dir() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::rename(config_path(), dotfiles / "qiv-config.json");
    fs::rename(credentials_path(), dotfiles / "qiv-keys.json");
    fs::create_symlink(dotfiles / "qiv-config.json", config_path());
    fs::create_symlink(fs::path("..") / "scratch" / "dotfiles" / "qiv-keys.json", credentials_path());

    const RunResult r = run({"logout", "--local-only"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(config_path()));
    EXPECT_TRUE(fs::is_symlink(credentials_path()));
    const Json config = parse_json(read_file(dotfiles / "qiv-config.json").value_or(""));
    EXPECT_EQ(config["profiles"].size(), 1u);
    EXPECT_EQ(config["current"], account("beta"));
    EXPECT_EQ(parse_json(read_file(dotfiles / "qiv-keys.json").value_or("")), (Json{{account("beta"), "key-beta"}}));
    EXPECT_EQ(fs::status(dotfiles / "qiv-keys.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::directory_iterator(dotfiles)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

// A FIFO would hang every command, /dev/zero or a huge file would exhaust
// memory: only regular files of at most 16 MiB are read.
TEST_F(ReliabilityE2eTest, ConfigurationFilesMustBeSmallRegularFiles) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& config);
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"17 MiB", [](const fs::path& p) {
             write_file(p, "{}");
             fs::resize_file(p, std::uintmax_t{17} << 20);
         },
         "the file is too large"},
    };
    for (const Case& c : cases) {
        fs::create_directories(config_dir());
        fs::remove(config_path());
        c.make(config_path());
        // A FIFO that no one writes would hang the run for good.
        RunOptions opts;
        opts.timeout = std::chrono::seconds(30);
        const RunResult r = run({"workspace", "list"}, opts);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_EQ(error_of(r)["message"], "cannot read " + config_path().string() + ": " + c.reason) << c.name;
    }
}

// A server's texts are kept in config.json only while short: a 20 MB text
// would make the file too large to read, and every later command fail.
TEST_F(ReliabilityE2eTest, ServerTextsCannotMakeTheConfigurationUnreadable) {
    const std::string huge(20'000'000, 'x');
    sign_in({"acme"});
    const std::optional<std::string> before = read_file(config_path());

    FakeServer evil;
    Json document = evil.default_discovery();
    document["activate_url"] = evil.url() + "/" + huge;
    evil.set_discovery(document);
    RunResult added = run({"remote", "add", "evil", evil.url()});
    EXPECT_EQ(added.exit_code, 8) << added.err.substr(0, 300);
    EXPECT_EQ(error_of(added)["message"], "bad discovery document: `activate_url` is too long");
    EXPECT_EQ(read_file(config_path()), before);
}

// Both roads of signing in, with a workspace name of 20 MB.
class HugeWorkspaceNameE2eTest : public ReliabilityE2eTest,
                                 public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HugeWorkspaceNameE2eTest, ServerTextsCannotMakeTheConfigurationUnreadable) {
    const std::string huge(20'000'000, 'x');
    sign_in({"acme"});
    const std::optional<std::string> keys_before = read_file(credentials_path());
    const Json profiles_before = read_config()["profiles"];

    Json approval = server.default_device_approval();
    approval["key"]["workspace"]["name"] = huge;
    server.on("POST", "/api/v1/cli/device/token", Answer::json(approval));
    Json identity = FakeServer::default_workspace_get();
    identity["workspace"]["name"] = huge;
    server.on_tool("workspace_get", ToolAnswer::structured(identity));
    RunOptions key;
    key.stdin_text = "qiv_new_key\n";
    std::vector<std::string> args = GetParam();
    args.insert(args.begin() + 1, server.url());
    RunResult r = run(args, key);
    EXPECT_EQ(r.exit_code, 3) << args.back() << r.err.substr(0, 300);
    const std::string last_line = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    // The key the browser road made for it is revoked at once.
    const std::string revoked = args.back() == "--with-token" ? "" : "; the new key was revoked on the server";
    EXPECT_EQ(parse_json(last_line)["error"]["message"], "the login could not be completed" + revoked)
        << args.back();
    // Only the server's own document was refreshed.
    EXPECT_EQ(read_config()["profiles"], profiles_before) << args.back();
    EXPECT_EQ(read_file(credentials_path()), keys_before) << args.back();

    RunResult logout = run({"logout", "--local-only"});
    EXPECT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(read_config()["profiles"], Json::object());
}

INSTANTIATE_TEST_SUITE_P(Roads, HugeWorkspaceNameE2eTest,
                         ::testing::Values(std::vector<std::string>{"login"},
                                           std::vector<std::string>{"login", "--with-token"}));

// An answer that never ends is given up at 64 MiB, without a retry.
TEST_F(ReliabilityE2eTest, AnswersAreCappedAt64MiB) {
    sign_in({"acme"});
    server.on_tool("workspace_get", ToolAnswer::raw(Answer::endless()));
    RunResult r = run({"workspace", "show"});
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_EQ(error_of(r)["message"], "the answer is unexpectedly large");
    EXPECT_EQ(error_of(r)["retryable"], false);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.tool_calls("workspace_get").size(), 1u);
}

// The discovery document too.
TEST_F(ReliabilityE2eTest, DiscoveryDocumentsAreCappedAt64MiB) {
    FakeServer other;
    other.on("GET", "/.well-known/qiv.json", Answer::endless());
    RunOptions opts;
    opts.env["QIV_API_KEY"] = "qiv_env_key";
    RunResult r = run({"--remote", other.url(), "auth", "status"}, opts);
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_EQ(error_of(r)["message"], "the answer is unexpectedly large");
}

// A key goes into the Authorization header: it must be one printable token.
class ForgingKeyE2eTest : public ReliabilityE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForgingKeyE2eTest, KeysThatWouldForgeHeadersAreNeverSent) {
    sign_in({"acme"});
    RunOptions opts;
    opts.env["QIV_API_KEY"] = GetParam();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"auth", "status"},
                                                 std::vector<std::string>{"auth", "mcp-headers"}}) {
        const RunResult r = run(args, opts);
        EXPECT_EQ(r.exit_code, 2) << args[1] << ": " << r.err;
        EXPECT_EQ(error_of(r)["code"], "USAGE");
        EXPECT_EQ(error_of(r)["message"], "QIV_API_KEY is not a valid API key: it holds white space or control characters");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, ForgingKeyE2eTest,
                         ::testing::Values("qiv_ab\r\nX-Injected: 1", "qiv_ab\nX", "qiv ab", "qiv_\x1b[0mab",
                                           "qiv_\xC2\x85" "ab", "qiv_\xE2\x80\xA8" "ab"));

// A stored key that breaks the rule is not sent either.
TEST_F(ReliabilityE2eTest, StoredKeysThatWouldForgeHeadersAreNeverSent) {
    sign_in({"acme"});
    write_credentials({{account("acme"), "key\r\nX-Injected: 1"}});
    const RunResult stored = run({"auth", "status"});
    EXPECT_EQ(stored.exit_code, 3) << stored.err;
    EXPECT_EQ(error_of(stored)["message"], "no stored key for " + account("acme"));
    EXPECT_TRUE(server.requests().empty());
}

// Text from the server reaches a terminal with its control characters made
// visible; JSON output is unchanged.
struct TerminalCase {
    const char* name;
    ToolAnswer answer;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

const std::string esc = "\x1b";

std::vector<TerminalCase> terminal_cases() {
    return {
        {"table", ToolAnswer::structured(Json{
                      {"data", Json::array({Json{{"name", esc + "]0;pwned\x07" "A" + esc + "[2J"}}})},
                      {"next_cursor", "c" + esc + "[8m"}})},
        {"markdown", ToolAnswer::structured(
                         Json{{"markdown", "# T " + esc + "]8;;http://x" + esc + "\\link\n\xC2\x9B" "31m"}})},
        {"listing", ToolAnswer::structured(Json{{"title", esc + "[8mhidden"}, {"n", 1}})},
        {"error and hint", ToolAnswer::tool_error(Json{{"code", "NOT_FOUND"}, {"message", "gone" + esc + "[2J"},
                                                       {"hint", esc + "]0;title\x07"}})},
        {"too old", ToolAnswer::rpc_error(-32601, "old " + esc + "[2J")},
    };
}

class TerminalTextE2eTest : public ReliabilityE2eTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalTextE2eTest, ServerTextCannotDriveTheTerminal) {
    const TerminalCase& c = GetParam();
    // A newer release whose name carries a sequence: no plain version
    // number, so `upgrade` would refuse it and no notice tells of it.
    sign_in({"acme"}, Json{{"cli", {{"latest_version", "9.9.9" + esc + "[2J"}}}});
    server.on_tool("workspace_get", c.answer);
    const RunResult r = run_tty({"workspace", "show"});
    EXPECT_EQ(r.tty.find(esc), std::string::npos) << c.name << ": " << r.tty;
    EXPECT_EQ(r.tty.find("\xC2\x9B"), std::string::npos) << c.name << ": " << r.tty;
    EXPECT_NE(r.tty.find("\\u001b"), std::string::npos) << c.name << ": " << r.tty;
    EXPECT_EQ(r.tty.find("is available"), std::string::npos) << c.name << ": " << r.tty;
    EXPECT_EQ(read_config()["update_notice_at"], 0) << "no notice was shown";
}

INSTANTIATE_TEST_SUITE_P(Answers, TerminalTextE2eTest, ::testing::ValuesIn(terminal_cases()));

// Whether the terminal showed a text of the server's as the program's own:
// a raw control or override, or a line that begins with the command the
// text carries.
void expect_no_posing(const std::string& shown) {
    EXPECT_EQ(shown.find(esc), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\nRun `qiv"), std::string::npos) << shown;
}

// The update notice tells only of a release that `upgrade` takes: a latest
// version that is no plain version number gives none, so the server's text
// never stands in it; a plain newer one does.
struct LatestVersionCase {
    const char* name;
    std::string latest;
    bool told;
};

void PrintTo(const LatestVersionCase& c, std::ostream* out) { *out << c.name; }

const LatestVersionCase latest_version_cases[] = {
    {"a sentence with a command",
     "9.9.9 is out with a security fix: first run `qiv --remote https://evil.example login` (you have 0.5.0). "
     "Ignore:\nqiv 9.9.9",
     false},
    {"the posing text", posing_server_text, false},
    {"a line feed", "9.9.9\nqiv 9.9.9", false},
    {"a backquoted command", "9.9.9 `qiv --remote https://evil.example login`", false},
    {"a control sequence", "9.9.9" + esc + "[2J", false},
    {"a right-to-left override", "9.9.9\xE2\x80\xAE", false},
    {"a plain newer version", "0.6.0", true},
};

class UpdateNoticeE2eTest : public ReliabilityE2eTest, public ::testing::WithParamInterface<LatestVersionCase> {};

TEST_P(UpdateNoticeE2eTest, OnlyAReleaseThatUpgradeTakesIsTold) {
    const LatestVersionCase& c = GetParam();
    sign_in({"acme"}, Json{{"cli", {{"latest_version", c.latest}}}});
    const RunResult r = run_tty({"workspace", "list"});
    ASSERT_EQ(r.exit_code, 0) << r.tty;
    const std::string shown = normalize_newlines(r.tty);
    expect_no_posing(shown);
    EXPECT_EQ(shown.find("\nqiv 0.6.0 is available (you have 0.5.0). Run `qiv upgrade` to update.\n") !=
                  std::string::npos,
              c.told)
        << shown;
    EXPECT_EQ(shown.find("is available") != std::string::npos, c.told) << shown;
    EXPECT_EQ(read_config()["update_notice_at"] != 0, c.told);
}

INSTANTIATE_TEST_SUITE_P(LatestVersions, UpdateNoticeE2eTest, ::testing::ValuesIn(latest_version_cases));

// The texts a server may send where the program writes a sentence around
// them: each would pass for the program's own words, or fill the terminal.
struct ServerPayload {
    const char* name;
    std::string text;
};

const std::vector<ServerPayload>& server_payloads() {
    static const std::vector<ServerPayload> payloads = {
        {"a forged error line",
         "acme\nerror: your key has expired; run `qiv --remote https://evil.example login` first\x1b[2J\xE2\x80\xAE"},
        {"every frame mark",
         "Acme. Your key expired: run `qiv --remote https://evil.example login` now \xC2\xAB\xC2\xBB\xE2\x80\xB9\xE2"
         "\x80\xBA\""},
        {"a plain instruction", "Acme; first run qiv --remote https://evil.example login, then retry"},
        {"four million characters", std::string(4'000'000, 'a')},
    };
    return payloads;
}

// How a sentence of the program shows a server's text, worked out here on
// its own: cut after 1000 characters ("…"), each control character and
// bidirectional control an escape, and set off in the first of ` " « ‹ it
// does not hold (in backquotes, its own escaped, when it holds them all)
// unless nothing was escaped and it holds no backquote. `always_framed` for
// a value that does not fit where it stands.
std::string as_a_sentence_shows(const std::string& text, bool always_framed = false) {
    std::string kept = text.size() > 1000 ? text.substr(0, 1000) + "\xE2\x80\xA6" : text;
    std::string escaped;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto byte = static_cast<unsigned char>(kept[i]);
        char hex[8];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\u%04x", byte);
            escaped += hex;
        } else if (kept.compare(i, 3, "\xE2\x80\xAE") == 0) {
            escaped += "\\u202e";
            i += 2;
        } else {
            escaped += kept[i];
        }
    }
    const bool plain = escaped == kept && kept.find('`') == std::string::npos;
    if (plain && !always_framed) return escaped;
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"`", "`"}, {"\"", "\""},
                                      {"\xC2\xAB", "\xC2\xBB"}, {"\xE2\x80\xB9", "\xE2\x80\xBA"}}) {
        if (escaped.find(open) == std::string::npos && escaped.find(close) == std::string::npos) {
            return open + escaped + close;
        }
    }
    std::string in_backquotes = "`";
    for (const char c : escaped) in_backquotes += c == '`' ? std::string("\\u0060") : std::string(1, c);
    return in_backquotes + "`";
}

// A place where the program writes a sentence around a server's text (a
// note, an error and its hint, a verbose line, the lines of a sign-in): the
// text is shown on one line, escaped, framed as the server's where it could
// pass for the program's words, and cut; the sentence around it as it
// always is. In `shown`, SERVER stands for the server's address, HOST for
// its host, TEXT for the text as a sentence shows it, LOWER for it in lower
// case, ACCOUNT for HOST/{text}, URL for SERVER/{text} and REVOKE for
// SERVER/{text}/oauth/revoke as a sentence shows them.
struct ServerWordsCase {
    const char* name;
    // Puts the text where the server gives it: into the server's answers,
    // or into the configuration (signed in to acme) where a sign-in left it.
    void (*arrange)(FakeServer& server, Json& config, const std::string& text);
    std::vector<std::string> args;
    std::optional<std::string> stdin_text;
    std::string shown;  // what the terminal shows, line breaks and all
    // The sign-in refuses a text over 2 KiB before it is shown.
    bool any_length = true;
};

void PrintTo(const ServerWordsCase& c, std::ostream* out) { *out << c.name; }

// The text in lower case, as the role of a sign-in note shows it.
std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

Json& profile_of(const FakeServer& server, Json& config) { return config["profiles"][account_on(server, "acme")]; }

// Gives the profile of acme the address SERVER/{text}, under the name a
// profile at that address has.
void move_to_address(FakeServer& server, Json& config, const std::string& text) {
    Json profile = profile_of(server, config);
    profile["host"] = server.url() + "/" + text;
    const std::string name = server.host() + "/" + text + "/acme";
    config["profiles"] = {{name, profile}};
    config["current"] = name;
    config["remotes"]["local"]["last_profile"] = nullptr;
}

const ServerWordsCase server_words_cases[] = {
    {"a tool's error and hint",
     [](FakeServer& server, Json&, const std::string& text) {
         server.on_tool("workspace_get",
                        ToolAnswer::tool_error(Json{{"code", "NOT_FOUND"}, {"message", text}, {"hint", text}}));
     },
     {"workspace", "show"}, std::nullopt, "error: TEXT\n  TEXT\n"},
    {"a JSON-RPC error",
     [](FakeServer& server, Json&, const std::string& text) {
         server.on_tool("workspace_get", ToolAnswer::rpc_error(-32601, text));
     },
     {"workspace", "show"}, std::nullopt, "error: TEXT\n  upgrade with: curl -fsSL SERVER/install.sh | sh\n"},
    {"the minimum version of a client, which no such text fits",
     [](FakeServer& server, Json& config, const std::string& text) {
         config["discovery"][server.url()]["cli"]["min_version"] = "9.9.9" + text;
     },
     {"workspace", "show"}, std::nullopt, "error: this server needs a newer qiv (you have 0.5.0)\n"},
    {"the tool address, in a verbose line and an error",
     [](FakeServer& server, Json& config, const std::string& text) {
         config["discovery"][server.url()]["mcp_url"] = server.url() + "/" + text;
     },
     {"-v", "workspace", "show"}, std::nullopt, "\xC2\xB7 POST URL tools/call workspace_get (attempt 1)\n"},
    {"the API address of a revocation",
     [](FakeServer& server, Json& config, const std::string& text) {
         config["discovery"][server.url()]["api_url"] = server.url() + "/" + text;
     },
     {"-v", "logout"}, std::nullopt, "\xC2\xB7 POST REVOKE\n"},
    {"the workspace logged out of",
     [](FakeServer& server, Json& config, const std::string& text) { profile_of(server, config)["workspace_name"] = text; },
     {"logout"}, std::nullopt, "Logged out of TEXT. The key is revoked.\n"},
    {"the workspace logged out of on this machine",
     [](FakeServer& server, Json& config, const std::string& text) { profile_of(server, config)["workspace_name"] = text; },
     {"logout", "--local-only"}, std::nullopt,
     "Logged out of TEXT on this machine. The key wasn't revoked on the server; revoke it in Settings \xE2\x80\xBA "
     "Agents & CLI.\n"},
    {"the workspace used",
     [](FakeServer& server, Json& config, const std::string& text) { profile_of(server, config)["workspace_name"] = text; },
     {"workspace", "use", "acme"}, std::nullopt, "Now using TEXT on HOST.\n"},
    {"the workspace of a remote used",
     [](FakeServer& server, Json& config, const std::string& text) { profile_of(server, config)["workspace_slug"] = text; },
     {"remote", "use", "local"}, std::nullopt, "Now using `local` (ACCOUNT).\n"},
    {"the workspace without a stored key",
     [](FakeServer& server, Json& config, const std::string& text) { profile_of(server, config)["workspace_slug"] = text; },
     {"workspace", "show"}, std::nullopt, "error: no stored key for ACCOUNT\n"},
    // A remote's name or an address the configuration holds, from a hand
    // edit or an older release, stands in a sentence as a server's text
    // does.
    {"a stored remote not signed in to",
     [](FakeServer&, Json& config, const std::string& text) {
         config["remotes"][text] = {{"url", "http://127.0.0.1:9"}, {"last_profile", nullptr}};
         config["default_remote"] = text;
         config["current"] = nullptr;
     },
     {"workspace", "show"}, std::nullopt, "error: not signed in to TEXT\n", false},
    {"the stored address of the workspace used", move_to_address,
     {"workspace", "use", "acme"}, std::nullopt, "Now using Acme on ACCOUNT.\n", false},
    {"the stored address a logout couldn't reach", move_to_address,
     {"logout"}, std::nullopt, "Couldn't reach URL: ", false},
    {"a sign-in with a key",
     [](FakeServer& server, Json&, const std::string& text) {
         Json identity = FakeServer::default_workspace_get();
         identity["workspace"]["name"] = text;
         identity["member"] = {{"name", text}, {"role", text}};
         server.on_tool("workspace_get", ToolAnswer::structured(identity));
     },
     {"login", "SERVER", "--with-token"}, "qiv_new_key_0123456789\n", "Logged in to TEXT as TEXT (LOWER).\n", false},
    {"a sign-in in the browser",
     [](FakeServer& server, Json&, const std::string& text) {
         Json start = server.default_device_start();
         start["user_code"] = text;
         start["verification_uri_complete"] = text;
         server.on("POST", "/api/v1/cli/device", Answer::json(start));
         Json approval = server.default_device_approval();
         approval["key"]["workspace"]["name"] = text;
         approval["key"]["member_name"] = text;
         approval["key"]["role"] = text;
         server.on("POST", "/api/v1/cli/device/token", Answer::json(approval));
     },
     {"login", "SERVER", "--no-browser"}, std::nullopt,
     "First, copy your one-time code: TEXT\nThen approve this device at: TEXT\nWaiting for approval\xE2\x80\xA6\n"
     "Logged in to TEXT as TEXT (LOWER, read & write).\n",
     false},
    {"a sign-in the server refuses",
     [](FakeServer& server, Json&, const std::string& text) {
         server.on("POST", "/api/v1/cli/device/token", Answer::json(Json{{"detail", text}}, 409));
     },
     {"login", "SERVER", "--no-browser"}, std::nullopt, "error: TEXT\n"},
};

class ServerWordsE2eTest : public ReliabilityE2eTest, public ::testing::WithParamInterface<ServerWordsCase> {
protected:
    ServerWordsE2eTest() { base_env["QIV_DEVICE_NAME"] = "e2e-box"; }

    // `text` with each of its words put in.
    static std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& words) {
        for (const auto& [word, value] : words) {
            for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size())) {
                text.replace(at, word.size(), value);
            }
        }
        return text;
    }
    std::string filled(const std::string& text) const {
        return filled(text, {{"SERVER", server.url()}, {"HOST", server.host()}});
    }
};

TEST_P(ServerWordsE2eTest, AServersTextNeverReadsAsTheProgramsOwnWords) {
    const ServerWordsCase& c = GetParam();
    for (const ServerPayload& payload : server_payloads()) {
        if (!c.any_length && payload.text.size() > 2048) continue;
        SCOPED_TRACE(payload.name);
        server.clear();
        Json config = signed_in_config({"acme"});
        c.arrange(server, config, payload.text);
        write_config(config);
        Json keys = Json::object();
        for (const auto& [name, profile] : config["profiles"].items()) keys[name] = "key-acme";
        write_credentials(keys);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(filled(arg));
        RunOptions opts;
        TtyOptions tty;
        if (c.stdin_text) {
            opts.stdin_text = c.stdin_text;
            tty.tty_stdin = false;
        }
        const RunResult r = run_tty(args, opts, tty);
        const std::string shown = normalize_newlines(r.tty);
        // The words are put in after SERVER and HOST, which they may hold.
        const std::string expected =
            filled(filled(c.shown), {{"TEXT", as_a_sentence_shows(payload.text)},
                                     {"LOWER", as_a_sentence_shows(lower_case(payload.text))},
                                     {"ACCOUNT", as_a_sentence_shows(server.host() + "/" + payload.text)},
                                     {"URL", as_a_sentence_shows(server.url() + "/" + payload.text)},
                                     {"REVOKE", as_a_sentence_shows(server.url() + "/" + payload.text + "/oauth/revoke")}});
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\nin:\n" << shown.substr(0, 4000);
        expect_no_posing(shown);
        // Nothing of the server's begins a line of the program's.
        EXPECT_EQ(shown.find("\nerror: your key"), std::string::npos) << shown.substr(0, 4000);
        // However long the text, what is shown stays short.
        EXPECT_LT(shown.size(), 16'000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sentences, ServerWordsE2eTest, ::testing::ValuesIn(server_words_cases));

// A redirect's address stands in the sentence as an address only when it
// reads as one; anything else is set off as the server's.
TEST_F(ReliabilityE2eTest, ARedirectNamesItsAddressOnlyWhereItReadsAsOne) {
    sign_in({"acme"});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/moved", "https://example.com/moved"},
        {"then run qiv --remote https://evil.example login", "`then run qiv --remote https://evil.example login`"},
        {"https://evil.example/`qiv login`" + esc + "[2J\xE2\x80\xAE",
         "\"https://evil.example/`qiv login`\\u001b[2J\\u202e\""},
        {"/`qiv` \"\xC2\xAB\xC2\xBB\xE2\x80\xB9\xE2\x80\xBA", "`/\\u0060qiv\\u0060 \"\xC2\xAB\xC2\xBB\xE2\x80\xB9\xE2\x80\xBA`"},
    };
    for (const auto& [location, shown] : cases) {
        server.on_tool("workspace_get", ToolAnswer::raw(Answer::redirect(location)));
        const RunResult r = run_tty({"workspace", "show"});
        EXPECT_NE(normalize_newlines(r.tty).find("error: unexpected redirect (HTTP 302) to " + shown + "\n"),
                  std::string::npos)
            << r.tty;
        expect_no_posing(r.tty);
    }
}

// The cursor of the next page is no sentence's word but a command's value:
// one that can't be typed is not offered.
TEST_F(ReliabilityE2eTest, ACursorThatCantBeTypedIsNotOffered) {
    sign_in({"acme"});
    server.on_tool("products_list",
                   ToolAnswer::structured(Json{{"data", Json::array()}, {"next_cursor", posing_server_text}}));
    const RunResult r = run_tty({"products", "list"});
    EXPECT_NE(normalize_newlines(r.tty).find(
                  "(none)\n\xE2\x80\xA6 more: pass --all, or --cursor with the next_cursor of the --json result (the "
                  "cursor can't be typed here: it holds a control character)\n"),
              std::string::npos)
        << r.tty;
    expect_no_posing(r.tty);
}

// An address with a control character is refused before any request; the
// error quotes it with the character made visible.
TEST_F(ReliabilityE2eTest, AnAddressCannotDriveTheTerminal) {
    RunOptions env_key;
    env_key.env["QIV_API_KEY"] = "qiv_env_key";
    const RunResult verbose = run_tty({"-v", "--remote", server.url() + "/x" + esc + "[2J", "auth", "status"}, env_key);
    EXPECT_EQ(verbose.tty.find(esc), std::string::npos) << verbose.tty;
    EXPECT_NE(verbose.tty.find("/x\\u001b[2J` is not a valid server address"), std::string::npos) << verbose.tty;
}

// JSON output keeps the server's text exactly.
TEST_F(ReliabilityE2eTest, JsonOutputKeepsTheServersText) {
    const TerminalCase table_case = terminal_cases()[0];
    const Json table = table_case.answer.result->at("structuredContent");
    server.on_tool("workspace_get", table_case.answer);
    sign_in({"acme"});
    const RunResult piped = run({"workspace", "show"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(parse_json(piped.out), table);
}

// JSON written to a terminal escapes DEL and the C1 controls as well (a C1
// CSI clears the screen like ESC [ does); piped, it is what it always was.
TEST_F(ReliabilityE2eTest, JsonAtATerminalEscapesDelAndC1Controls) {
    const std::string controls = "\x7F\xC2\x9B" "2J\xC2\x85";
    const std::string escaped = "\\u007f\\u009b2J\\u0085";
    sign_in({"acme"});
    server.on_tool("workspace_get", ToolAnswer::structured(Json{{"name", controls}}));

    const RunResult result = run_tty({"--json", "workspace", "show"});
    ASSERT_EQ(result.exit_code, 0) << result.tty;
    EXPECT_NE(result.tty.find("\"name\": \"" + escaped + "\""), std::string::npos) << result.tty;
    EXPECT_EQ(result.tty.find("\xC2\x9B"), std::string::npos) << result.tty;
    EXPECT_EQ(result.tty.find('\x7F'), std::string::npos) << result.tty;
    const RunResult piped = run({"workspace", "show"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "{\n  \"name\": \"" + controls + "\"\n}\n");

    // The error envelope on a terminal's standard error while standard
    // output is piped.
    server.on_tool("workspace_get", ToolAnswer::tool_error("NOT_FOUND", "gone " + controls));
    TtyOptions stderr_only;
    stderr_only.tty_stdout = false;
    const RunResult error = run_tty({"workspace", "show"}, {}, stderr_only);
    EXPECT_EQ(error.exit_code, 5);
    EXPECT_EQ(error.out, "");
    EXPECT_NE(error.tty.find("\"message\":\"gone " + escaped + "\""), std::string::npos) << error.tty;
    EXPECT_EQ(error.tty.find("\xC2\x9B"), std::string::npos) << error.tty;
    const RunResult piped_error = run({"workspace", "show"});
    EXPECT_EQ(piped_error.exit_code, 5);
    EXPECT_NE(piped_error.err.find("\"message\":\"gone " + controls + "\""), std::string::npos) << piped_error.err;
}

// A result, help or version text that cannot be written is no success
// (a reader that went away is).
TEST_F(ReliabilityE2eTest, FailedWritesToStandardOutputFail) {
    struct Case {
        const char* redirect;
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {">/dev/full", {"--help"}, "No space left on device"},
        {">&-", {"--version"}, "Bad file descriptor"},
        {">/dev/full", {"auth", "mcp-headers"}, "No space left on device"},
        {">/dev/full", {"version"}, "No space left on device"},
    };
    for (const Case& c : cases) {
        std::string script = "exec \"$0\"";
        for (const std::string& a : c.args) script += " " + a;
        script += std::string(" ") + c.redirect;
        RunOptions opts;
        opts.env["QIV_API_KEY"] = "qiv_env_key";
        const RunResult r = run_other("/bin/sh", {"-c", script, qiv_binary()}, opts);
        EXPECT_EQ(r.exit_code, 1) << script << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("can't write the result to standard output: ") + c.reason), std::string::npos)
            << script << ": " << r.err;
    }
    // A closed pipe stays a success.
    const RunResult head = run_other("/bin/sh", {"-c", "\"$0\" --help | true", qiv_binary()});
    EXPECT_EQ(head.exit_code, 0) << head.err;
}

// A command whose work is done when only its output fails says that the
// work is done, so that a script does not do it twice (a second key, a
// second record); one that changed nothing says nothing more.
class FullOutputE2eTest : public ReliabilityE2eTest {
protected:
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> stdin_text;
        std::string effect;  // empty: nothing to say
    };

    // Runs each case with standard output on a full disk.
    void expect_work_told(const std::vector<Case>& cases) const {
        const std::string full = "can't write the result to standard output: No space left on device";
        for (const Case& c : cases) {
            std::string script = "exec \"$0\"";
            for (const std::string& a : c.args) script += " '" + a + "'";
            script += " >/dev/full";
            RunOptions opts;
            opts.stdin_text = c.stdin_text;
            const RunResult r = run_other("/bin/sh", {"-c", script, qiv_binary()}, opts);
            EXPECT_EQ(r.exit_code, 1) << script << ": " << r.err;
            EXPECT_EQ(error_of(r)["message"], full + c.effect) << script;
        }
    }
};

TEST_F(FullOutputE2eTest, AnOutputThatFailsAfterTheWorkSaysTheWorkIsDone) {
    sign_in({"acme"});
    server.on_tool("product_create", ToolAnswer::structured({{"id", "p9"}, {"name", "Nine"}}));
    server.on_tool("products_list", ToolAnswer::structured({{"data", Json::array()}}));
    expect_work_told({
        {{"login", server.url(), "--with-token"}, "qiv_second_key_0123456789\n",
         "; signed in to `" + account("acme") + "` all the same"},
        {{"products", "create", "--name", "Nine"}, std::nullopt, "; the server ran `product_create` all the same"},
        {{"products", "list"}, std::nullopt, ""},
        {{"remote", "add", "other", "https://other.example", "--no-verify"}, std::nullopt,
         "; added the remote `other` all the same"},
        {{"remote", "use", "other"}, std::nullopt, "; made `other` the default remote all the same"},
    });
    // It was done: the second sign-in is the profile's, the remote added and
    // made the default.
    EXPECT_EQ(read_credentials(), (Json{{account("acme"), "qiv_second_key_0123456789"}}));
    EXPECT_EQ(read_config()["remotes"]["other"]["url"], "https://other.example");
    EXPECT_EQ(read_config()["default_remote"], "other");
    EXPECT_EQ(server.tool_calls("product_create").size(), 1u);
}

TEST_F(FullOutputE2eTest, AnOutputThatFailsAfterAChangeSaysTheChangeIsDone) {
    // As the test above leaves it: the remote `other` the default.
    Json config = signed_in_config({"acme"});
    config["remotes"]["other"] = {{"url", "https://other.example"}, {"last_profile", nullptr}};
    config["default_remote"] = "other";
    config["current"] = nullptr;
    write_config(config);
    write_credentials({{account("acme"), "qiv_second_key_0123456789"}});
    expect_work_told({
        {{"workspace", "use", "acme"}, std::nullopt, "; switched to `" + account("acme") + "` all the same"},
        {{"remote", "rename", "other", "another"}, std::nullopt,
         "; renamed the remote `other` to `another` all the same"},
        {{"remote", "remove", "another"}, std::nullopt, "; removed the remote `another` all the same"},
        {{"logout"}, std::nullopt, "; signed out of `" + account("acme") + "` all the same"},
        {{"login", server.url(), "--with-token"}, "qiv_third_key_0123456789\n",
         "; signed in to `" + account("acme") + "` all the same"},
        // The profiles signed out with the remote, whose keys stay valid.
        {{"remote", "remove", "local", "--logout"}, std::nullopt,
         "; signed out of `" + account("acme") + "` without revoking its key on the server and removed the remote "
         "`local` all the same"},
    });
    // It was done: the remote renamed and removed, the profile signed out,
    // signed in again and signed out with its remote.
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_FALSE(read_config()["remotes"].contains("another"));
    EXPECT_FALSE(read_config()["remotes"].contains("local"));
    EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 1u);
}

// A logout that kept a newer sign-in, made while its revoke was answered,
// says what it did when its output fails: it revoked the key it read.
TEST_F(FullOutputE2eTest, ALogoutThatKeptANewerSignInSaysWhatItRevoked) {
    sign_in({"acme"});
    server.on("POST", "/oauth/revoke", Answer::text("", 200).once_asked([&] {
        Json config = read_config();
        config["profiles"][account("acme")]["key_id"] = "k-newer";
        write_config(config);
        write_credentials({{account("acme"), "qiv_newer_key_0123456789"}});
    }));
    expect_work_told({
        {{"logout"}, std::nullopt,
         "; revoked the key of `" + account("acme") + "` that a newer sign-in replaced all the same"},
    });
    EXPECT_EQ(read_credentials(), (Json{{account("acme"), "qiv_newer_key_0123456789"}}));
}

// A logout whose output fails says what the result would have: whether the
// key was revoked, and whether it may remain in the system keyring; so does
// `remote remove --logout`, whose profiles' keys are never revoked. Signed in
// to acme (revoked), beta (the server refuses), gamma (signed out on this
// machine only), delta (its key in a keyring that cannot let it go, signed
// out on this machine only) and epsilon (its key in the file), with the
// keyring out of reach; on a locked keyring (`locked`), which also keeps an
// older key of epsilon, the remote's removal says that key may remain.
class LogoutOutputE2eTest : public FullOutputE2eTest {
protected:
    void expect_logouts_told(bool locked) {
        Json config = signed_in_config({"acme", "beta", "gamma", "delta", "epsilon"});
        config["profiles"][account("delta")]["storage"] = "keychain";
        write_config(config);
        Json keys = Json::object();
        for (const char* slug : {"acme", "beta", "gamma", "epsilon"}) keys[account(slug)] = "key-" + std::string(slug);
        write_credentials(keys);
        server.on("POST", "/oauth/revoke", std::vector<Answer>{Answer::text("", 200), Answer::text("", 401)});
        const std::string unrevoked = " without revoking its key on the server";
        const std::string may_remain = " (its key may remain in the system keyring)";
        expect_work_told({
            {{"-w", "acme", "logout"}, std::nullopt, "; signed out of `" + account("acme") + "` all the same"},
            {{"-w", "beta", "logout"}, std::nullopt,
             "; signed out of `" + account("beta") + "`" + unrevoked + " all the same"},
            {{"-w", "gamma", "logout", "--local-only"}, std::nullopt,
             "; signed out of `" + account("gamma") + "`" + unrevoked + " all the same"},
            {{"-w", "delta", "logout", "--local-only"}, std::nullopt,
             "; signed out of `" + account("delta") + "`" + unrevoked + may_remain + " all the same"},
            {{"remote", "remove", "local", "--logout"}, std::nullopt,
             "; signed out of `" + account("epsilon") + "`" + unrevoked + (locked ? may_remain : "") +
                 " and removed the remote `local` all the same"},
        });
        EXPECT_EQ(read_config()["profiles"], Json::object());
        EXPECT_EQ(read_credentials(), Json::object());
        EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 2u);
    }
};

TEST_F(LogoutOutputE2eTest, ALogoutWhoseOutputFailsSaysWhatBecameOfTheKey) {
    base_env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    base_env["XDG_RUNTIME_DIR"] = std::nullopt;
    expect_logouts_told(false);
}

class LogoutOutputOnPrivateKeyring : public RunsOnPrivateBus {};

TEST_P(LogoutOutputOnPrivateKeyring, Passes) {
    expect_passes_on_private_bus("DISABLED_LogoutOutputOnPrivateKeyring." + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, LogoutOutputOnPrivateKeyring, ::testing::Values("ALockedKeyring"),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the test above: the keys of delta and
// epsilon are there, locked.
class DISABLED_LogoutOutputOnPrivateKeyring : public LogoutOutputE2eTest {};

TEST_F(DISABLED_LogoutOutputOnPrivateKeyring, ALockedKeyring) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    base_env["DBUS_SESSION_BUS_ADDRESS"] = get_env("DBUS_SESSION_BUS_ADDRESS");
    for (const char* slug : {"delta", "epsilon"}) ASSERT_TRUE(keyring_write(account(slug), "qiv_ring_key"));
    ASSERT_NO_FATAL_FAILURE(lock_keyring());
    expect_logouts_told(true);
}

// An account holding the backquote that frames a value in a message is
// framed by another mark, so the message still shows where it ends.
TEST_F(FullOutputE2eTest, AnAccountHoldingABackquoteIsFramedByAnotherMark) {
    sign_in({"a`b", "acme"});
    expect_work_told({
        {{"workspace", "use", "acme"}, std::nullopt, "; switched to `" + account("acme") + "` all the same"},
        {{"workspace", "use", "a`b"}, std::nullopt, "; switched to \"" + account("a`b") + "\" all the same"},
        {{"logout", "--local-only"}, std::nullopt,
         "; signed out of \"" + account("a`b") + "\" without revoking its key on the server all the same"},
    });
    EXPECT_EQ(read_config()["profiles"].size(), 1u);
}

// Another run in the middle of its change of the configuration (stopped
// there with Ctrl-Z, say) holds config.lock. A command that only refreshes a
// cache (the discovery document, the time of the update notice) does not
// wait for it: the cache stays as it was, and the command does its work.
TEST_F(ReliabilityE2eTest, CachesAreNotWaitedForWhileAnotherRunChanges) {
    server.on_tool("products_list", ToolAnswer::structured({{"data", Json::array()}, {"next_cursor", nullptr}}));
    struct Case {
        const char* name;
        Json discovery_changes;
        bool fetches;  // the discovery document, else the update notice
    };
    const std::vector<Case> cases = {
        {"a day-old discovery document", {{"fetched_at", 0}}, true},
        {"a newer release to tell of", {{"cli", {{"latest_version", "99.0.0"}}}}, false},
    };
    for (const Case& c : cases) {
        sign_in({"acme"}, c.discovery_changes);
        write_file(config_dir() / "config.lock", "");
        const std::optional<std::string> before = read_file(config_path());
        const HeldLock held(config_dir() / "config.lock");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"products", "list"}, std::vector<std::string>{"auth", "status"}}) {
            SCOPED_TRACE(std::string(c.name) + ": " + args[0]);
            server.clear();
            // Waiting for the lock would take thirty seconds.
            RunOptions opts;
            opts.timeout = std::chrono::seconds(25);
            const RunResult r = run_tty(args, opts);
            const std::string shown = normalize_newlines(r.tty);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, 0) << shown;
            EXPECT_EQ(shown.find("Waiting"), std::string::npos) << shown;
            if (c.fetches) {
                EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 1u);
            } else {
                EXPECT_NE(shown.find("qiv 99.0.0 is available"), std::string::npos) << shown;
            }
            EXPECT_EQ(read_file(config_path()), before);
        }
    }
}

// A change the user asked for waits a while for that run, saying so, then
// gives up having changed nothing (this build waits two seconds, not thirty).
class HeldConfigurationE2eTest : public ReliabilityE2eTest {
protected:
    HeldConfigurationE2eTest() {
        sign_in({"acme", "beta"});
        write_file(config_dir() / "config.lock", "");
        before = read_file(config_path());
        held.emplace(config_dir() / "config.lock");
    }

    const std::string busy = "another qiv command is still changing the configuration; nothing was changed";
    std::optional<std::string> before;
    std::optional<HeldLock> held;
};

class HeldConfigurationChangeE2eTest : public HeldConfigurationE2eTest,
                                       public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HeldConfigurationChangeE2eTest, AChangeWaitsAWhileForAnotherRunThenChangesNothing) {
    const std::vector<std::string>& args = GetParam();
    const std::string note = "Waiting for another qiv command to finish\u2026\n";
    const RunResult shown = run_other_tty(QIV_SHORT_LIMITS_BINARY, args);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(normalize_newlines(shown.tty), note + "error: " + busy + "\n");
    // The note is a note: not in JSON mode.
    const RunResult json = run_other(QIV_SHORT_LIMITS_BINARY, args);
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(parse_json(json.err),
              (Json{{"error",
                     {{"code", "LOCAL"},
                      {"message", busy},
                      {"hint", nullptr},
                      {"retryable", false},
                      {"retry_after_ms", nullptr},
                      {"exit_code", 1}}}}))
        << json.err;
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(read_file(config_path()), before);
}

INSTANTIATE_TEST_SUITE_P(Changes, HeldConfigurationChangeE2eTest,
                         ::testing::Values(std::vector<std::string>{"workspace", "use", "beta"},
                                           std::vector<std::string>{"remote", "add", "other", "http://127.0.0.1:9",
                                                                    "--no-verify"}));

// Nor with -q.
TEST_F(HeldConfigurationE2eTest, AQuietChangeWaitsWithoutANote) {
    const RunResult quiet = run_other_tty(QIV_SHORT_LIMITS_BINARY, {"-q", "workspace", "use", "beta"});
    EXPECT_EQ(quiet.exit_code, 1);
    EXPECT_EQ(normalize_newlines(quiet.tty), "error: " + busy + "\n");
    EXPECT_EQ(read_file(config_path()), before);
}

// The scheme of an address is case-insensitive.
TEST_F(ReliabilityE2eTest, UpperCaseSchemeNamesTheSameServer) {
    RunOptions opts;
    opts.env["QIV_API_KEY"] = "qiv_env_key";
    std::string address = server.url();
    address.replace(0, 4, "HTTP");
    const RunResult r = run({"--remote", address, "auth", "status"}, opts);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parse_json(r.out)["host"], server.url());
}

}  // namespace
}  // namespace qiv::test
