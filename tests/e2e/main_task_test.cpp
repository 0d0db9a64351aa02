// The main task and the router, driven through the built binary: output mode,
// exit codes, where results and errors go, and the commands that need neither
// configuration nor network.
#include <gtest/gtest.h>

#include <ctime>

#include "support/e2e.hpp"

namespace qiv::test {
namespace {

// The tests below use E2eTest's helpers as they are; this class only gives them a suite name.
class MainTaskTest : public E2eTest {};

// With no arguments, the help goes to standard error, not standard output, and the exit code is
// the usage code 2, so a script that calls qiv bare sees a failure.
TEST_F(MainTaskTest, NoArgumentsPrintsHelpOnStderrWithUsageExit) {
    RunResult r = run({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: qiv"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Examples:"), std::string::npos);
}

// Three misuses each carry --json: an unknown command, a --limit that is not a number, and a group
// with no subcommand. The error must still be a plain text line, never the JSON envelope.
TEST_F(MainTaskTest, UsageErrorsNeverUseTheEnvelope) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json", "frobnicate"}, {"products", "list", "--limit", "x", "--json"}, {"products", "--json"}}) {
        RunResult r = run(args);
        // args[1] labels the failing case in the message.
        EXPECT_EQ(r.exit_code, 2) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find("{\"error\""), std::string::npos) << r.err;
        // rfind with position 0 returns 0 only when err begins with the prefix, so this checks
        // that the first line is the text form.
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    }
}

TEST_F(MainTaskTest, SchemaAndVersionNeedNoConfigurationOrNetwork) {
    // The configuration is not JSON at all, yet version and schema must still succeed, which shows
    // they never read it.
    write_file(config_path(), "this is not json");
    RunResult version = run({"version"});
    ASSERT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(parse_json(version.out),
              Json({{"default_host", "https://qiv.example.com"}, {"target", "x86_64-linux"}, {"version", "0.5.0"}}));
    EXPECT_EQ(version.err, "");

    RunResult schema = run({"schema"});
    ASSERT_EQ(schema.exit_code, 0) << schema.err;
    Json doc = parse_json(schema.out);
    ASSERT_TRUE(doc.is_object());
    // This pins the number of commands the schema lists, so adding or removing a command changes
    // it.
    EXPECT_EQ(doc["commands"].size(), 72u);
    EXPECT_EQ(schema.err, "");

    // The --version flag prints one text line even when piped, unlike the JSON of the version
    // command above.
    RunResult flag = run({"--version"});
    EXPECT_EQ(flag.exit_code, 0);
    EXPECT_EQ(flag.out, "qiv 0.5.0\n");
}

// Without a folder for the configuration the files never go to the working
// folder: keys would land wherever the user stands.
TEST_F(MainTaskTest, NoFolderForTheConfigurationFailsAsLocal) {
    // The three cases are an empty HOME, an empty USERPROFILE, and all three variables empty.
    const std::vector<std::map<std::string, std::optional<std::string>>> envs = {
        {{"HOME", ""}, {"USERPROFILE", std::nullopt}},
        {{"HOME", std::nullopt}, {"USERPROFILE", ""}},
        {{"HOME", ""}, {"APPDATA", ""}, {"USERPROFILE", ""}},
    };
    for (const auto& env : envs) {
        RunOptions opts;
        opts.cwd = scratch_dir().string();
        opts.env = env;
        // The two variables that name the folder directly are cleared in every case, so only HOME,
        // USERPROFILE and APPDATA decide.
        for (const char* name : {"QIV_CONFIG_DIR", "XDG_CONFIG_HOME"}) opts.env[name] = std::nullopt;
        // try_emplace adds APPDATA only where the case did not set it, so the third case keeps its
        // empty APPDATA.
        opts.env.try_emplace("APPDATA", std::nullopt);
        // The working folder must exist and be empty before each run; the check at the end of the
        // loop then proves nothing was written into it.
        std::filesystem::create_directories(scratch_dir());
        // With --no-verify, remote add does not contact the address, so any failure comes from
        // finding the folder.
        RunResult r = run({"remote", "add", "https://a.example", "--no-verify"}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(parse_json(r.err)["error"]["code"], "LOCAL");
        EXPECT_EQ(parse_json(r.err)["error"]["message"], "no folder for the configuration: set HOME or QIV_CONFIG_DIR");
        EXPECT_TRUE(std::filesystem::is_empty(scratch_dir())) << "nothing in the working folder";
    }
}

TEST_F(MainTaskTest, UnreadableConfigurationFailsWorkspaceCommandsAsLocal) {
    // The file is valid JSON of the wrong shape (profiles is a number), and it still fails, with a
    // message that names the file's path.
    write_file(config_path(), "{\"profiles\": 3}");
    RunResult r = run({"workspace", "list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    Json envelope = parse_json(r.err);
    ASSERT_TRUE(envelope.is_object()) << r.err;
    EXPECT_EQ(envelope["error"]["code"], "LOCAL");
    EXPECT_NE(envelope["error"]["message"].get<std::string>().find(config_path().string()), std::string::npos);
}

TEST_F(MainTaskTest, DataCommandWhileSignedInNowhereIsUnauthenticated) {
    FakeServer server;
    // No sign-in is written and no key is passed, so the run stops with code 3 although the server
    // answers.
    RunResult r = run({"products", "list", "--remote", server.url()});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, "");
    Json envelope = parse_json(r.err);
    ASSERT_TRUE(envelope.is_object()) << r.err;
    EXPECT_EQ(envelope["error"]["code"], "UNAUTHENTICATED");
    // The session fails before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MainTaskTest, TerminalGetsTextAndPipeGetsJson) {
    // run captures standard output through a pipe, so version writes JSON. front() assumes the
    // output is not empty.
    RunResult piped = run({"version"});
    EXPECT_EQ(piped.out.front(), '{');

    // run_tty puts the run on a terminal, whose output lands in tty. The text pads keys to one
    // column: "default_host" is 12 characters plus two spaces, so "version" (7) gets seven spaces.
    RunResult at_tty = run_tty({"version"});
    ASSERT_EQ(at_tty.exit_code, 0);
    const std::string text = normalize_newlines(at_tty.tty);
    EXPECT_NE(text.find("default_host  https://qiv.example.com\n"), std::string::npos) << text;
    EXPECT_NE(text.find("version       0.5.0\n"), std::string::npos) << text;

    // --json overrides the terminal's choice of text.
    RunResult json_at_tty = run_tty({"version", "--json"});
    EXPECT_NE(normalize_newlines(json_at_tty.tty).find("\"version\": \"0.5.0\""), std::string::npos);
}

TEST_F(MainTaskTest, ErrorsAtATerminalAreTextLines) {
    // A lone bracket is broken JSON. At a terminal the failure shows as the text line, not the
    // envelope a pipe would get.
    write_file(config_path(), "[");
    RunResult r = run_tty({"workspace", "list"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string text = normalize_newlines(r.tty);
    EXPECT_EQ(text.rfind("error: ", 0), 0u) << text;
    EXPECT_EQ(text.find("{\"error\""), std::string::npos);
}

TEST_F(MainTaskTest, ClosedPipeIsQuietButAFullDiskIsAnError) {
    const std::string qiv = qiv_binary();
    // head reads one byte and exits, closing the pipe while schema is still writing. PIPESTATUS[0]
    // makes the shell exit with qiv's code rather than head's, and that code must be success with
    // nothing on standard error.
    RunResult closed = run_other("/bin/bash", {"-c", qiv + " schema | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"});
    EXPECT_EQ(closed.exit_code, 0) << closed.err;
    EXPECT_EQ(closed.err, "");

    // Every write to /dev/full fails for lack of space, and that must give exit 1 with a LOCAL
    // envelope.
    RunResult full = run_other("/bin/bash", {"-c", qiv + " version > /dev/full"});
    EXPECT_EQ(full.exit_code, 1);
    Json envelope = parse_json(full.err);
    ASSERT_TRUE(envelope.is_object()) << full.err;
    EXPECT_EQ(envelope["error"]["code"], "LOCAL");
}

// A closed standard stream must not lend its number to a file or connection
// the run opens, which would then get what is meant for the stream (a run
// that hangs is stopped at the bound of every run).
class ClosedStandardStreamsStayClosedToConnections : public MainTaskTest {
protected:
    // Every test in this suite authenticates through the environment with the fake server's key,
    // so the closed stream is the only thing that differs between them.
    ClosedStandardStreamsStayClosedToConnections() { opts.env["QIV_API_KEY"] = FakeServer::default_api_key(); }

    FakeServer server;
    RunOptions opts;
};

// Standard input closed: the key is read from nothing, not from a connection
// that never sends anything.
TEST_F(ClosedStandardStreamsStayClosedToConnections, StandardInput) {
    // The copy keeps the fixture's key and closes one stream for this run only.
    RunOptions no_input = opts;
    // With descriptor 0 closed, --with-token reads nothing and must fail with the usage code 2.
    no_input.closed_streams = {0};
    RunResult key = run({"login", server.url(), "--with-token"}, no_input);
    // timed_out would mean the run waited on a connection that had taken descriptor 0.
    EXPECT_FALSE(key.timed_out);
    EXPECT_EQ(key.exit_code, 2) << key.err;
    EXPECT_EQ(parse_json(key.err)["error"]["message"], "stdin does not hold an qiv key (qiv_\xE2\x80\xA6)");
}

// Standard error closed: hundreds of request lines go nowhere, and none fills
// a connection's buffer until the run hangs.
TEST_F(ClosedStandardStreamsStayClosedToConnections, StandardError) {
    std::vector<ToolAnswer> pages;
    // There are 400 pages: page i names cursor c(i+1), so i=0 gives c1 and i=398 gives c399, and
    // i=399 gives null. --all therefore makes 400 requests, each with a -v line.
    constexpr int page_count = 400;
    for (int i = 0; i < page_count; ++i) {
        const Json cursor = i + 1 < page_count ? Json("c" + std::to_string(i + 1)) : Json(nullptr);
        pages.push_back(ToolAnswer::structured({{"data", {{{"id", "p" + std::to_string(i)}}}}, {"next_cursor", cursor}}));
    }
    server.on_tool("products_list", pages);
    RunOptions no_errors = opts;
    no_errors.closed_streams = {2};
    // The -v lines go to the closed descriptor 2, yet the run must finish and gather all 400 ids.
    RunResult verbose = run({"-v", "--json", "products", "list", "--all", "--remote", server.url()}, no_errors);
    EXPECT_FALSE(verbose.timed_out);
    ASSERT_EQ(verbose.exit_code, 0);
    EXPECT_EQ(parse_json(verbose.out)["data"].size(), static_cast<std::size_t>(page_count));
}

// Standard output closed: the result cannot be written, as before, also once
// a connection has been opened.
TEST_F(ClosedStandardStreamsStayClosedToConnections, StandardOutput) {
    RunOptions no_output = opts;
    no_output.closed_streams = {1};
    // --version fails before any connection is opened, and auth status fails after one is open;
    // both must report the bad descriptor the same way.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--json", "auth", "status", "--remote", server.url()}}) {
        RunResult r = run(args, no_output);
        EXPECT_FALSE(r.timed_out) << args[0];
        EXPECT_EQ(r.exit_code, 1) << args[0] << r.err;
        EXPECT_NE(r.err.find("can't write the result to standard output: Bad file descriptor"), std::string::npos)
            << args[0] << r.err;
    }
}

TEST_F(MainTaskTest, UpgradeReadsTheConfigurationFirst) {
    // A truncated configuration makes upgrade --check fail locally before it checks anything, and
    // the message says the file is not valid.
    write_file(config_path(), "{");
    RunResult r = run({"upgrade", "--check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    Json envelope = parse_json(r.err);
    ASSERT_TRUE(envelope.is_object()) << r.err;
    EXPECT_EQ(envelope["error"]["code"], "LOCAL");
    EXPECT_NE(envelope["error"]["message"].get<std::string>().find("is not valid"), std::string::npos) << r.err;
}

TEST_F(MainTaskTest, QuietKeepsResultsErrorsAndVerboseLines) {
    // -q at a terminal still shows the result.
    RunResult quiet = run_tty({"workspace", "list", "-q"});
    ASSERT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(normalize_newlines(quiet.tty), "(none)\n");

    // -v beats both --json and -q; the result stays JSON on standard output.
    FakeServer server;
    RunOptions opts;
    opts.env["QIV_API_KEY"] = FakeServer::default_api_key();
    // Flags follow the command in any order. The discovery request line appears on standard error
    // while the result stays JSON on standard output.
    RunResult verbose = run({"auth", "status", "--remote", server.url(), "-v", "--json", "-q"}, opts);
    ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("\xC2\xB7 GET " + server.url() + "/.well-known/qiv.json\n"), std::string::npos)
        << verbose.err;
    Json status = parse_json(verbose.out);
    ASSERT_TRUE(status.is_object()) << verbose.out;
    // via names the source of the key, here the environment variable.
    EXPECT_EQ(status["via"], "QIV_API_KEY");
}

TEST_F(MainTaskTest, TextErrorWithHintIsTwoLines) {
    FakeServer server;
    // host() is the bare host and url() the full address. The message names the host and the hint
    // names the full address.
    const std::string host = server.host();
    // -q hides neither the error nor its hint.
    RunResult r = run_tty({"products", "list", "--remote", server.url(), "-q"});
    EXPECT_EQ(r.exit_code, 3);
    // The host alone would be an https address: the sign-in names the
    // whole address.
    EXPECT_EQ(normalize_newlines(r.tty), "error: not signed in to " + host + "\n  run `qiv login " + server.url() +
                                             "`, or set QIV_API_KEY\n");
}

TEST_F(MainTaskTest, NoUpdateNoticeAfterVersionSchemaOrMcpHeaders) {
    // The default host comes from the binary itself, so the cached discovery matches the address
    // commands use when none is given.
    const std::string host = parse_json(run({"version"}).out)["default_host"];
    Json discovery = {{"api_url", host},
                      {"mcp_url", host + "/mcp"},
                      {"activate_url", host + "/activate"},
                      {"cli", {{"min_version", ""}, {"latest_version", "0.9.0"}, {"download_url", host + "/releases"}}},
                      {"fetched_at", static_cast<std::int64_t>(std::time(nullptr))}};
    write_file(config_path(), Json{{"discovery", {{host, discovery}}}}.dump());
    const std::string notice = "qiv 0.9.0 is available";
    RunOptions key;
    // mcp-headers needs a key, and one in the environment saves a sign-in.
    key.env["QIV_API_KEY"] = "qiv_key_for_headers";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"version"}, {"schema"}, {"auth", "mcp-headers", "--force"}}) {
        RunResult r = run_tty(args, key);
        EXPECT_EQ(r.exit_code, 0) << args[0] << normalize_newlines(r.tty);
        EXPECT_EQ(normalize_newlines(r.tty).find(notice), std::string::npos) << args[0];
    }
    // The same configuration does show it after another command.
    RunResult list = run_tty({"workspace", "list"});
    EXPECT_NE(normalize_newlines(list.tty).find(notice), std::string::npos) << normalize_newlines(list.tty);
}

}  // namespace
}  // namespace qiv::test
