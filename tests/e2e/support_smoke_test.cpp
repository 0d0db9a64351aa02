// Tests of the end-to-end support itself: the process runners, the fixture's
// folders and the fake server.
#include <elf.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/e2e.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `script` through /bin/sh -c so that each test can drive the runner with a shell one-liner.
// `opts` is passed through as given, so leaving it out gives the runner's defaults.
RunResult sh(const std::string& script, const RunOptions& opts = {}) {
    return run_program("/bin/sh", {"-c", script}, opts);
}

// `rfind("qiv", 0) == 0` checks only that stdout starts with "qiv". The stderr text is printed on
// failure to show why the exit code was nonzero.
TEST(ProcessRunner, RunsQivAndReportsItsExitAndStdout) {
    RunResult r = run_qiv({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.rfind("qiv", 0), 0u) << r.out;
}

// Besides keeping stdout and stderr apart, the second run has the shell signal itself. The result
// must then carry the signal in term_signal and the shell convention 128 + signal as exit_code,
// which is 143 for SIGTERM.
TEST(ProcessRunner, SeparatesStreamsAndExitCodes) {
    RunResult r = sh("echo to-out; echo to-err >&2; exit 7");
    EXPECT_EQ(r.out, "to-out\n");
    EXPECT_EQ(r.err, "to-err\n");
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.term_signal, 0);

    RunResult killed = sh("kill -TERM $$");
    EXPECT_EQ(killed.term_signal, SIGTERM);
    EXPECT_EQ(killed.exit_code, 128 + SIGTERM);
}

// Both writers run at the same time, one in the background and one in the foreground, joined by
// `wait`. A runner that read one pipe to its end before reading the other would block once the
// other pipe filled. The two sizes prove that both streams were read in full.
TEST(ProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // 4 MB to each stream, far beyond a pipe's buffer, interleaved.
    RunResult r = sh("head -c 4194304 /dev/zero | tr '\\0' a & head -c 4194304 /dev/zero | "
                     "tr '\\0' b >&2; wait");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), 4194304u);
    EXPECT_EQ(r.err.size(), 4194304u);
    EXPECT_EQ(r.out.find_first_not_of('a'), std::string::npos);
}

// `wc -c` counts 1 MiB of x plus the 5 bytes of "\nend\n", so it prints 1048581. The second run
// gives no stdin_text, and `cat` returns at once only if its stdin is at end of file. "done" alone
// with no timeout therefore shows that stdin defaults to empty and closed.
TEST(ProcessRunner, FeedsStdinAndDefaultsToEmptyInput) {
    RunOptions opts;
    opts.stdin_text = std::string(1 << 20, 'x') + "\nend\n";  // larger than a pipe buffer
    RunResult r = sh("wc -c", opts);
    EXPECT_EQ(r.out, std::to_string((1 << 20) + 5) + "\n");

    RunResult none = sh("cat; echo done");
    EXPECT_EQ(none.out, "done\n");
    EXPECT_FALSE(none.timed_out);
}

// Variables set in the test's own environment must not reach the child, while PATH is still given.
// opts.env can add a name, as with EXTRA, or remove one by mapping it to nullopt, as with LANG.
// The outer variables are unset right after the run so that later tests don't inherit them.
TEST(ProcessRunner, ChildGetsAMinimalEnvironment) {
    ::setenv("QIV_API_KEY", "outer-secret", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    RunOptions opts;
    opts.env["EXTRA"] = "1";
    opts.env["LANG"] = std::nullopt;
    RunResult r = sh("env | sort", opts);
    ::unsetenv("QIV_API_KEY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_NE(r.out.find("EXTRA=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PATH="), std::string::npos);
    // These are substring searches: DBUS_SESSION matches any variable with that prefix, and LANG=
    // matches only the variable LANG itself.
    for (const char* leaked : {"QIV_API_KEY", "DBUS_SESSION", "LANG=", "DISPLAY"}) {
        EXPECT_EQ(r.out.find(leaked), std::string::npos) << leaked << " in\n" << r.out;
    }
}

// The timeout is 300 ms. The 15 s bound only shows the run ended long before the sleep would,
// which leaves slack for slow machines, and output written before the kill is still collected.
TEST(ProcessRunner, KillsARunThatOutlivesItsTimeout) {
    RunOptions opts;
    opts.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    // The grandchild (sleep) holds the pipes too; the whole group is killed.
    RunResult r = sh("echo started; sleep 30", opts);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_EQ(r.out, "started\n");
    // Long before the thirty seconds of its sleep.
    EXPECT_LT(took, 15s);
}

// 127 is the shell's usual code for a command that cannot be run, here given for a path that does
// not exist.
TEST(ProcessRunner, ReportsAProgramThatCannotStart) {
    RunResult r = run_program("/nonexistent/program", {});
    EXPECT_EQ(r.exit_code, 127);
}

// A sanitizer build links its programs at a fixed address. A position-
// independent one has the loader fix up over a million addresses in the
// sanitizers' data at every start, of qiv and of every test program alike,
// which took more time than most runs themselves.
TEST(TestBuild, SanitizedProgramsAreLinkedAtAFixedAddress) {
#if defined(__SANITIZE_ADDRESS__)
    // Reads the ELF header of qiv and of this test program, found through /proc/self/exe. An
    // e_type of ET_EXEC is a fixed-address executable, while a position-independent one would show
    // ET_DYN.
    for (const std::string& program : {qiv_binary(), fs::read_symlink("/proc/self/exe").string()}) {
        std::ifstream file(program, std::ios::binary);
        Elf64_Ehdr header{};
        file.read(reinterpret_cast<char*>(&header), sizeof header);
        // A short read leaves the stream failed, so the check stops before comparing a partly
        // zeroed header.
        ASSERT_TRUE(file) << program;
        EXPECT_EQ(header.e_type, ET_EXEC) << program;
    }
#else
    GTEST_SKIP() << "not a sanitizer build";
#endif
}

// `test -t` reports each of fds 0 to 2 as tty or pipe. With all three on the terminal, stderr's
// line lands in `tty` as well and `out` stays empty. The terminal turns each \n into \r\n, and
// normalize_newlines undoes that before comparing.
TEST(TtyRunner, StreamsAreATerminalAsChosen) {
    const std::string probe =
        "for fd in 0 1 2; do if [ -t $fd ]; then echo \"$fd:tty\"; else echo \"$fd:pipe\"; fi; "
        "done; echo err-line >&2";
    RunResult all = run_program_tty("/bin/sh", {"-c", probe});
    EXPECT_EQ(all.exit_code, 0);
    EXPECT_EQ(normalize_newlines(all.tty), "0:tty\n1:tty\n2:tty\nerr-line\n");
    EXPECT_NE(all.tty.find("\r\n"), std::string::npos);  // as the terminal gives it
    EXPECT_TRUE(all.out.empty());

    // With only stdout on the terminal, stdin and stderr become pipes, so err-line arrives in
    // `err` and not in the terminal text.
    TtyOptions only_out;
    only_out.tty_stdin = false;
    only_out.tty_stderr = false;
    RunResult some = run_program_tty("/bin/sh", {"-c", probe}, {}, only_out);
    EXPECT_EQ(normalize_newlines(some.tty), "0:pipe\n1:tty\n2:pipe\n");
    EXPECT_EQ(some.err, "err-line\n");
}

// `stty size` prints rows, then columns, so 30 rows and 100 columns read back as "30 100". Each
// input pair is a prompt and the text typed once that prompt appears, and the last echo shows both
// answers were read in order.
TEST(TtyRunner, HasTheWindowSizeAndTypesAnswersToPrompts) {
    TtyOptions tty;
    tty.cols = 100;
    tty.rows = 30;
    tty.input = {{"name? ", "Ada\n"}, {"sure? ", "y\n"}};
    RunResult r = run_program_tty(
        "/bin/sh",
        {"-c", "stty size; printf 'name? '; read n; printf 'sure? '; read s; echo \"got $n $s\""},
        {}, tty);
    EXPECT_EQ(r.exit_code, 0) << r.tty;
    std::string text = normalize_newlines(r.tty);
    EXPECT_EQ(text.rfind("30 100\n", 0), 0u) << text;
    EXPECT_NE(text.find("got Ada y\n"), std::string::npos) << text;
}

TEST(TtyRunner, RunsQivUnderATerminal) {
    RunResult r = run_qiv_tty({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(normalize_newlines(r.tty).rfind("qiv", 0), 0u) << r.tty;
}

TEST(TempDirTest, RemovesEverythingEvenReadOnlyFolders) {
    fs::path kept;
    {
        TempDir dir;
        kept = dir.path();
        fs::create_directories(kept / "a" / "b");
        write_file(kept / "a" / "b" / "f.txt", "x");
        fs::permissions(kept / "a", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(kept / "a" / "b", fs::perms::none);
        ASSERT_TRUE(fs::exists(kept));
    }
    EXPECT_FALSE(fs::exists(kept));
}

// The empty subclass only names the suite; every member used below comes from E2eTest.
class FixtureTest : public E2eTest {};

// The configuration folder does not exist until write_config makes it. read_credentials gives null
// when the file is missing and a discarded value when it cannot be parsed. The mode check expects
// 0644, the result of the usual 022 umask.
TEST_F(FixtureTest, PointsRunsAtItsOwnFoldersAndStubs) {
    EXPECT_TRUE(fs::is_directory(home_dir()));
    EXPECT_FALSE(fs::exists(config_dir()));
    write_config(Json{{"current", "x"}});
    EXPECT_EQ(read_config(), (Json{{"current", "x"}}));
    EXPECT_TRUE(read_credentials().is_null());
    write_file(credentials_path(), "not json");
    EXPECT_TRUE(read_credentials().is_discarded());
    EXPECT_EQ(fs::status(credentials_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read)
        << "write_file keeps the umask's mode; only write_credentials narrows it";

    RunResult r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // The environment that run() gives, seen through a stub found on PATH.
    ::setenv("QIV_REMOTE", "outer", 1);
    // The stub prints HOME, QIV_CONFIG_DIR, whether QIV_REMOTE is set at all through ${VAR-unset},
    // and two test variables. FROM_RUN is set both in base_env and in opts.env, and the expected
    // "r" shows that per-run options override base_env.
    stub_program("show-env", "echo \"$HOME|$QIV_CONFIG_DIR|${QIV_REMOTE-unset}|$FROM_BASE|$FROM_RUN\"");
    base_env["FROM_BASE"] = "b";
    base_env["FROM_RUN"] = "overridden";
    RunOptions opts;
    opts.env["FROM_RUN"] = "r";
    RunResult env = run_other("/bin/sh", {"-c", "show-env"}, opts);
    ::unsetenv("QIV_REMOTE");
    EXPECT_EQ(env.out, home_dir().string() + "|" + config_dir().string() + "|unset|b|r\n")
        << env.err;
    // Checks that the child does not see the real home. This is skipped when HOME is unset or
    // empty, since an empty string would match anywhere.
    const char* real_home = std::getenv("HOME");
    if (real_home != nullptr && *real_home != '\0') {
        EXPECT_EQ(env.out.find(std::string(real_home) + "|"), std::string::npos);
    }
}

TEST(FakeServerTest, ServesDiscoveryAndLogsRequests) {
    FakeServer server;
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.host(), "127.0.0.1:" + std::to_string(server.port()));
    httplib::Client client(server.url());
    auto res = client.Get("/.well-known/qiv.json?x=1", {{"X-Test", "yes"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json doc = Json::parse(res->body);
    EXPECT_EQ(doc["api_url"], server.url());
    EXPECT_EQ(doc["mcp_url"], server.url() + "/mcp");
    EXPECT_EQ(doc["cli"]["latest_version"], "0.5.0");
    EXPECT_EQ(res->get_header_value("Connection"), "close");

    // requests_to matches the path without the query string, while `target` keeps it. Header
    // lookup ignores case, and REMOTE_PORT is not among the recorded headers.
    auto log = server.requests_to("/.well-known/qiv.json");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/.well-known/qiv.json?x=1");
    EXPECT_EQ(log[0].header("x-test"), "yes");
    EXPECT_EQ(log[0].header("REMOTE_PORT"), std::nullopt);
    server.clear();
    EXPECT_TRUE(server.requests().empty());

    // default_discovery gives the starting document, and set_discovery replaces it for every later
    // request.
    Json changed = server.default_discovery();
    changed["cli"]["min_version"] = "9.0.0";
    server.set_discovery(changed);
    EXPECT_EQ(Json::parse(client.Get("/.well-known/qiv.json")->body)["cli"]["min_version"], "9.0.0");

    auto missing = client.Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// A list of answers is used one per request, in order, and the last repeats once the list runs
// out: four requests get 400, 400, 502, 502. Every request is logged, and json() parses the logged
// body.
TEST(FakeServerTest, ScriptedSequencesRepeatTheirLastAnswer) {
    FakeServer server;
    server.on("POST", "/api/v1/cli/device/token",
              {Answer::json(Json{{"error", "authorization_pending"}}, 400),
               Answer::json(Json{{"error", "slow_down"}}, 400),
               Answer::text("<html>oops</html>", 502, "text/html")});
    httplib::Client client(server.url());
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
        auto res = client.Post("/api/v1/cli/device/token", "{\"device_code\":\"d\"}",
                               "application/json");
        ASSERT_TRUE(res);
        statuses.push_back(res->status);
        if (i >= 2) {
            EXPECT_EQ(res->body, "<html>oops</html>");
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{400, 400, 502, 502}));
    auto log = server.requests_to("/api/v1/cli/device/token");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].json()["device_code"], "d");

    // The other device endpoint and the revocation keep their built-in answers.
    auto start = client.Post("/api/v1/cli/device", "{}", "application/json");
    ASSERT_TRUE(start);
    EXPECT_EQ(Json::parse(start->body), server.default_device_start());
    auto revoke = client.Post("/oauth/revoke", "token=abc", "application/x-www-form-urlencoded");
    ASSERT_TRUE(revoke);
    EXPECT_EQ(revoke->status, 200);
    EXPECT_EQ(server.requests_to("/oauth/revoke").at(0).body, "token=abc");
}

// Builds a JSON-RPC 2.0 request. The id defaults to 1 and may be a number or a string, and the
// server must echo it back unchanged.
Json rpc(const std::string& method, const Json& params, const Json& id = 1) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

TEST(FakeServerTest, AnswersToolCallsPerToolAndEchoesTheId) {
    FakeServer server;
    server.on_tool("products_list", ToolAnswer::structured(Json{{"data", Json::array()}}));
    server.on_tool("product_get", {ToolAnswer::tool_error("NOT_FOUND", "no product"),
                                   ToolAnswer::rpc_error(-32601, "gone")});
    httplib::Client client(server.url());
    // Parsing with exceptions turned off turns a bad body into a discarded value instead of
    // throwing. A request that fails records a test failure and gives a null Json.
    auto post = [&](const Json& body) {
        auto res = client.Post("/mcp", body.dump(), "application/json");
        EXPECT_TRUE(res);
        return res ? Json::parse(res->body, nullptr, false) : Json();
    };

    Json a = post(rpc("tools/call", {{"name", "products_list"}, {"arguments", {{"limit", 5}}}}, 42));
    EXPECT_EQ(a["id"], 42);
    EXPECT_EQ(a["jsonrpc"], "2.0");
    EXPECT_EQ(a["result"], (Json{{"structuredContent", {{"data", Json::array()}}}}));

    Json b = post(rpc("tools/call", {{"name", "product_get"}, {"arguments", Json::object()}}, "x"));
    EXPECT_EQ(b["id"], "x");
    EXPECT_EQ(b["result"]["isError"], true);
    EXPECT_EQ(b["result"]["structuredContent"]["error"]["code"], "NOT_FOUND");
    Json c = post(rpc("tools/call", {{"name", "product_get"}, {"arguments", Json::object()}}));
    EXPECT_EQ(c["error"]["code"], -32601);

    // A tool with no answer set gets JSON-RPC error -32602 naming it, while workspace_get still
    // has a built-in answer.
    Json unknown = post(rpc("tools/call", {{"name", "nope"}, {"arguments", Json::object()}}));
    EXPECT_EQ(unknown["error"]["code"], -32602);
    EXPECT_EQ(unknown["error"]["message"], "unknown tool: nope");

    Json ws = post(rpc("tools/call", {{"name", "workspace_get"}, {"arguments", Json::object()}}));
    EXPECT_EQ(ws["result"]["structuredContent"], FakeServer::default_workspace_get());

    // Before on_tools_list is called, the list holds two tools with product_get first. Afterwards
    // the raw result replaces the whole result.
    Json list = post(rpc("tools/list", Json::object()));
    ASSERT_EQ(list["result"]["tools"].size(), 2u);
    EXPECT_EQ(list["result"]["tools"][0]["name"], "product_get");
    server.on_tools_list(ToolAnswer::raw_result(Json{{"tools", Json::array({{{"name", "t"}}})}}));
    EXPECT_EQ(post(rpc("tools/list", Json::object()))["result"]["tools"][0]["name"], "t");

    auto calls = server.tool_calls("products_list");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool_arguments(), (Json{{"limit", 5}}));
    // Without a name, tool_calls counts every tools/call request: products_list, product_get
    // twice, nope and workspace_get make five. The two tools/list requests are not counted.
    EXPECT_EQ(server.tool_calls().size(), 5u);
}

TEST(FakeServerTest, FaultsPerToolAndPerPath) {
    FakeServer server;
    // raw wraps a plain HTTP answer, so a tool call can get a bare 503, a body that is not JSON,
    // or a closed connection. The three calls below get them in that order.
    server.on_tool("broken", {ToolAnswer::raw(Answer::json(Json::object(), 503)),
                              ToolAnswer::raw(Answer::text("not json")),
                              ToolAnswer::raw(Answer::dropped())});
    server.on("GET", "/slow", Answer::text("late").after(300ms));
    server.on("GET", "/moved", Answer::redirect(server.url() + "/.well-known/qiv.json", 301));
    server.on("GET", "/gone", Answer::dropped());

    httplib::Client client(server.url());
    const std::string body = rpc("tools/call", {{"name", "broken"}, {"arguments", {}}}).dump();
    auto r1 = client.Post("/mcp", body, "application/json");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 503);
    auto r2 = client.Post("/mcp", body, "application/json");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "not json");
    auto r3 = client.Post("/mcp", body, "application/json");
    EXPECT_FALSE(r3) << "a dropped connection gives no answer";

    // after(300ms) delays the answer, so the request must take at least that long.
    auto start = std::chrono::steady_clock::now();
    auto slow = client.Get("/slow");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    auto moved = client.Get("/moved");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), server.url() + "/.well-known/qiv.json");

    // A dropped answer means the client gets nothing, yet the request still appears in the log.
    EXPECT_FALSE(client.Get("/gone"));
    EXPECT_EQ(server.requests_to("/gone").size(), 1u) << "dropped requests are still logged";

    // The server still answers after the faults.
    EXPECT_TRUE(client.Get("/.well-known/qiv.json"));
}

// The server is held in a unique_ptr so that reset() destroys it while a request waits out a 50 s
// delay. The destruction must finish within 10 s. The client's 60 s read timeout means the caller
// thread can only end early because the server stopped.
TEST(FakeServerTest, StopsPromptlyWithADelayPending) {
    auto server = std::make_unique<FakeServer>();
    server->on("GET", "/hang", Answer::text("x").after(50s));
    std::string url = server->url();
    std::thread caller([url] {
        httplib::Client client(url);
        client.set_read_timeout(60, 0);
        (void)client.Get("/hang");
    });
    // Polls until the request is logged, so the delay is surely pending before the server is
    // destroyed.
    while (server->requests_to("/hang").empty()) {
        std::this_thread::sleep_for(5ms);
    }
    auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    caller.join();
}

}  // namespace
}  // namespace qiv::test
