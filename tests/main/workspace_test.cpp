/*
 * Tests the `workspace list` and `workspace use` commands, first by calling them in-process and
 * then by running the binary. The fixture points QIV_CONFIG_DIR at a fresh temporary folder, so
 * `save_config`, `load_config` and `ConfigStore` all work on that folder's config.json. The list
 * tests check the JSON rows built from a Config. The use tests check that choosing a workspace
 * rewrites `current` and the matching remote's `last_profile` and leaves the file alone on
 * failure. A fake-server test checks that later commands send the chosen workspace's key.
 */
#include "main/workspace_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "config/config_file.hpp"
#include "config/context.hpp"
#include "support/e2e.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

// Points the configuration folder at a temporary one for one test.
class WorkspaceTest : public ::testing::Test {
protected:
    // Fresh folder per test; config.json is written inside it.
    test::TempDir tmp{"qiv-ws"};
    // Empty when the variable was unset before the test, so TearDown knows whether to restore or
    // unset it.
    std::optional<std::string> saved_dir;
    std::optional<std::string> saved_host;

    void SetUp() override {
        // Read before SetUp overrides them, so the outer environment comes back afterwards.
        if (const char* v = std::getenv("QIV_CONFIG_DIR")) saved_dir = v;
        if (const char* v = std::getenv("QIV_HOST")) saved_host = v;
        ::setenv("QIV_CONFIG_DIR", tmp.path().c_str(), 1);
        ::unsetenv("QIV_HOST");
    }
    void TearDown() override {
        if (saved_dir) ::setenv("QIV_CONFIG_DIR", saved_dir->c_str(), 1); else ::unsetenv("QIV_CONFIG_DIR");
        // QIV_HOST is only restored, never unset here: if it was unset before, SetUp already left
        // it unset.
        if (saved_host) ::setenv("QIV_HOST", saved_host->c_str(), 1);
    }

    // Only host, slug and name vary between profiles. The id is derived from the slug, e.g. slug
    // "acme" gives "id-acme", and every other field is the same for all.
    static Profile profile(const std::string& host, const std::string& slug, const std::string& name) {
        Profile p;
        p.host = host;
        p.workspace_id = "id-" + slug;
        p.workspace_name = name;
        p.workspace_slug = slug;
        p.member_name = "Ann";
        p.role = "OWNER";
        p.scope = "WRITE";
        p.key_id = "k";
        p.key_prefix = "qv_";
        p.expires_at = "2030-01-01T00:00:00Z";
        p.storage = "file";
        return p;
    }

    // Profile keys are the host without its scheme, then a slash and the slug, keeping any port,
    // e.g. "lab.example:8080/lab". Two profiles share slug "acme" so a bare slug is ambiguous. Lab
    // has no remote. Only staging has a last_profile.
    static Config sample() {
        Config c;
        c.remotes["prod"] = Remote{"https://prod.example", std::nullopt};
        c.remotes["staging"] = Remote{"https://staging.example", "staging.example/acme"};
        c.profiles["prod.example/acme"] = profile("https://prod.example", "acme", "Acme");
        c.profiles["staging.example/acme"] = profile("https://staging.example", "acme", "Acme (test)");
        c.profiles["lab.example:8080/lab"] = profile("http://lab.example:8080", "lab", "Lab");
        return c;
    }

    // A store over `c` as saved in the configuration file.
    static ConfigStore saved_store(const Config& c) {
        // EXPECT rather than ASSERT because the helper returns a value; a failed save is still
        // recorded against the test.
        EXPECT_TRUE(save_config(c));
        return ConfigStore();
    }

    fs::path config_file() const { return tmp.path() / "config.json"; }
    std::string file_text() const {
        std::ifstream in(config_file(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The expected rows follow the profile keys' order (lab…, prod…, staging…), not the display names.
// `remote` is the remote whose URL matches the profile host, or null for lab. Only the row whose
// key equals `current` has current true.
TEST_F(WorkspaceTest, ListRowsInNameOrder) {
    Config c = sample();
    c.current = "staging.example/acme";
    auto list = workspace_list(c);
    ASSERT_TRUE(list);
    const JsonValue expected = JsonValue::parse(R"js({"data":[
        {"name":"Lab","slug":"lab","remote":null,"host":"lab.example:8080","role":"OWNER","scope":"WRITE",
         "current":false,"expires_at":"2030-01-01T00:00:00Z"},
        {"name":"Acme","slug":"acme","remote":"prod","host":"prod.example","role":"OWNER","scope":"WRITE",
         "current":false,"expires_at":"2030-01-01T00:00:00Z"},
        {"name":"Acme (test)","slug":"acme","remote":"staging","host":"staging.example","role":"OWNER",
         "scope":"WRITE","current":true,"expires_at":"2030-01-01T00:00:00Z"}]})js");
    EXPECT_EQ(list->value, expected);
}

TEST_F(WorkspaceTest, ListWithoutProfilesOrCurrent) {
    auto empty = workspace_list(Config{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->value, JsonValue::parse(R"({"data":[]})"));

    Config c = sample();
    // A `current` naming no saved profile is not an error; it just marks no row.
    c.current = "deleted/x";
    auto list = workspace_list(c);
    ASSERT_TRUE(list);
    for (const JsonValue& row : list->value["data"]) EXPECT_FALSE(row["current"].get<bool>());
}

// "prod/acme" is the remote/slug form. It resolves to key "prod.example/acme", which becomes both
// current and prod's last_profile. Staging's last_profile must stay as it was.
TEST_F(WorkspaceTest, UseSetsCurrentAndTheRemotesLastProfile) {
    // Per the cases in UsePrintsANoteUnlessQuietOrJson, this Output prints no note.
    const Output quiet{false, true};
    ConfigStore store = saved_store(sample());
    auto used = workspace_use(Cli{}, store, quiet, "prod/acme");
    ASSERT_TRUE(used) << used.error().message;
    EXPECT_EQ(*used, JsonValue::parse(R"({"current":"prod.example/acme"})"));
    auto saved = load_config();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->current, "prod.example/acme");
    EXPECT_EQ(saved->remotes.at("prod").last_profile, "prod.example/acme");
    EXPECT_EQ(saved->remotes.at("staging").last_profile, "staging.example/acme");

    // A server without a remote: only current changes.
    auto lab = workspace_use(Cli{}, store, quiet, "lab");
    ASSERT_TRUE(lab);
    auto after = load_config();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->current, "lab.example:8080/lab");
    // Lab matches no remote, so no remote's last_profile is touched.
    EXPECT_EQ(after->remotes, saved->remotes);

    // The next context without -w or --remote is that workspace.
    auto ctx = resolve_context(ContextRequest{}, *after);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->server, "http://lab.example:8080");
}

TEST_F(WorkspaceTest, UseNarrowedByRemote) {
    const Output quiet{false, true};
    // Built from memory and never saved, so the later check proves a failed use writes no file at
    // all.
    ConfigStore unsaved(sample());
    auto ambiguous = workspace_use(Cli{}, unsaved, quiet, "acme");
    ASSERT_FALSE(ambiguous);
    // Ambiguity exits with 2, unlike the 3 for an unknown workspace below.
    EXPECT_EQ(ambiguous.error().exit_code, 2);
    EXPECT_EQ(ambiguous.error().message, "`acme` is a workspace on several remotes");
    EXPECT_FALSE(fs::exists(config_file()));

    Cli on_staging;
    on_staging.remote = "staging";
    // --remote narrows the slug to staging; -w is dropped in favour of the argument.
    on_staging.workspace = "ignored";  // the slug replaces -w
    ConfigStore store = saved_store(sample());
    auto used = workspace_use(on_staging, store, quiet, "acme");
    ASSERT_TRUE(used) << used.error().message;
    EXPECT_EQ((*used)["current"], "staging.example/acme");
}

TEST_F(WorkspaceTest, UseFailuresLeaveTheFileAlone) {
    ConfigStore store = saved_store(sample());
    // Byte-for-byte snapshot, so even a rewrite with identical content would count as unchanged.
    const std::string before = file_text();
    auto missing = workspace_use(Cli{}, store, Output{}, "nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().exit_code, 3);
    EXPECT_EQ(missing.error().message, "not signed in to workspace `nobody`");
    EXPECT_EQ(file_text(), before);
}

TEST_F(WorkspaceTest, UsePrintsANoteUnlessQuietOrJson) {
    struct Case {
        Output output;
        std::string note;
    } cases[] = {
        {Output{false, false}, "Now using Acme on prod.example.\n"},
        {Output{false, true}, ""},
        {Output{true, false}, ""},
    };
    for (const Case& c : cases) {
        // A newly saved store for each case, so every use starts from the same file.
        ConfigStore store = saved_store(sample());
        ::testing::internal::CaptureStderr();
        auto used = workspace_use(Cli{}, store, c.output, "prod/acme");
        // The note goes to stderr, so only stderr is captured and compared.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(used);
        EXPECT_EQ(err, c.note);
    }
}

// The commands as a user runs them: no server, no key.
TEST_F(WorkspaceTest, EndToEnd) {
    // The binary runs as a child process, so the temp folder is passed to it through the
    // environment.
    ASSERT_TRUE(save_config(sample()));
    test::RunOptions opts;
    opts.env["QIV_CONFIG_DIR"] = tmp.path().string();

    auto list = test::run_qiv({"--json", "workspace", "list"}, opts);
    EXPECT_EQ(list.exit_code, 0) << list.err;
    const JsonValue rows = JsonValue::parse(list.out)["data"];
    ASSERT_EQ(rows.size(), 3u);
    // Row 1 is prod's acme, the same order as the in-process list.
    EXPECT_EQ(rows[1]["remote"], "prod");

    auto ambiguous = test::run_qiv({"workspace", "use", "acme"}, opts);
    EXPECT_EQ(ambiguous.exit_code, 2);
    // `workspace use` takes the workspace as its argument: the hint names
    // that form.
    EXPECT_NE(ambiguous.err.find("pick one with `qiv workspace use prod/acme` or `qiv workspace use staging/acme`"),
              std::string::npos)
        << ambiguous.err;

    test::TtyOptions tty;
    tty.tty_stdin = false;
    tty.tty_stderr = false;  // the note is read from its own pipe
    // Stdin and stderr are not terminals here, yet the note is still printed, because neither
    // --json nor quiet output was requested.
    auto used = test::run_qiv_tty({"--remote", "staging", "workspace", "use", "acme"}, opts, tty);
    EXPECT_EQ(used.exit_code, 0) << used.err;
    EXPECT_EQ(used.err, "Now using Acme (test) on staging.example.\n");
    auto saved = load_config();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->current, "staging.example/acme");

    // At a terminal the list shows the slug `workspace use` takes, the remote
    // and which workspace is current.
    auto table = test::run_qiv_tty({"workspace", "list"}, opts);
    EXPECT_EQ(table.exit_code, 0);
    // Lab's missing remote shows as "-". Columns are padded to the widest cell.
    EXPECT_EQ(test::normalize_newlines(table.tty),
              "NAME         SLUG  REMOTE   ROLE   SCOPE  CURRENT\n"
              "Lab          lab   -        OWNER  WRITE  no\n"
              "Acme         acme  prod     OWNER  WRITE  no\n"
              "Acme (test)  acme  staging  OWNER  WRITE  yes\n");
}

// What `workspace use` chose is what later commands without -w or --remote
// run against: the server gets the key of the chosen workspace.
class WorkspaceUseE2eTest : public test::E2eTest {
protected:
    WorkspaceUseE2eTest() {
        // Each profile's storage is "file", so the keys come from the credentials written by the
        // test.
        base_env["QIV_NO_KEYCHAIN"] = "1";
        // nullopt drops these from the child's environment, so a caller's own settings cannot pick
        // the workspace, remote or key.
        for (const char* name : {"QIV_HOST", "QIV_REMOTE", "QIV_WORKSPACE", "QIV_API_KEY"}) base_env[name] = std::nullopt;
    }

    test::Json profile_json(const std::string& slug) const {
        return {{"host", server.url()},      {"workspace_id", "id-" + slug}, {"workspace_name", slug},
                {"workspace_slug", slug},    {"member_name", "Ada"},         {"role", "OWNER"},
                {"scope", "WRITE"},          {"key_id", "k-" + slug},        {"key_prefix", "qiv_"},
                {"expires_at", ""},          {"storage", "file"}};
    }

    test::FakeServer server;
};

TEST_F(WorkspaceUseE2eTest, LaterCommandsRunAgainstTheChosenWorkspace) {
    const std::string host = server.host();
    test::Json discovery = server.default_discovery();
    discovery["fetched_at"] = static_cast<std::int64_t>(std::time(nullptr));
    // Both current and local's last_profile start at acme, so the test can see each move to beta.
    write_config({
        {"current", host + "/acme"},
        {"profiles", {{host + "/acme", profile_json("acme")}, {host + "/beta", profile_json("beta")}}},
        {"discovery", {{server.url(), discovery}}},
        {"remotes", {{"local", {{"url", server.url()}, {"last_profile", host + "/acme"}}}}},
        {"default_remote", "local"},
        {"update_notice_at", 0},
    });
    write_credentials({{host + "/acme", "key-acme"}, {host + "/beta", "key-beta"}});

    // With --json the result is on stdout and stderr stays empty.
    const auto used = run({"--json", "workspace", "use", "beta"});
    ASSERT_EQ(used.exit_code, 0) << used.err;
    EXPECT_EQ(test::Json::parse(used.out), (test::Json{{"current", host + "/beta"}}));
    EXPECT_EQ(used.err, "");
    const test::Json saved = read_config();
    EXPECT_EQ(saved["current"], host + "/beta");
    EXPECT_EQ(saved["remotes"]["local"]["last_profile"], host + "/beta");

    // The first run relies on `current`; the second names the remote and so relies on its
    // last_profile. Both must resolve to beta.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"auth", "status"},
                                                 std::vector<std::string>{"--remote", "local", "auth", "status"}}) {
        const auto status = run(args);
        ASSERT_EQ(status.exit_code, 0) << status.err;
    }
    const auto calls = server.tool_calls("workspace_get");
    // One workspace_get call per `auth status` run, so two in total, each carrying beta's key.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_EQ(call.header("Authorization"), "Bearer key-beta");
}

TEST(WorkspaceRequest, KeepsTheRemoteAndPutsTheSlugInPlaceOfTheWorkspace) {
    Cli cli;
    cli.remote = "prod";
    cli.workspace = "ignored";
    // The request keeps the CLI's remote but takes the slug as its workspace. The passed Cli
    // itself is left unchanged.
    const ContextRequest request = workspace_request(cli, "s");
    EXPECT_EQ(request.workspace, "s");
    EXPECT_EQ(request.remote, "prod");
    EXPECT_EQ(cli.workspace, "ignored");
}

}  // namespace
}  // namespace qiv
