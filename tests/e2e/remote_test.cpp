// The remote commands through the built binary, in JSON mode and as text at
// a terminal.
#include <gtest/gtest.h>

#include "support/e2e.hpp"

namespace qiv::test {
namespace {

class RemoteE2eTest : public E2eTest {
protected:
    RemoteE2eTest() {
        base_env["QIV_NO_KEYCHAIN"] = "1";
        for (const char* name : {"QIV_HOST", "QIV_REMOTE", "QIV_WORKSPACE", "QIV_API_KEY", "CI"}) {
            base_env[name] = std::nullopt;
        }
    }

    Json json_of(const std::vector<std::string>& args) const {
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return parse_json(r.out);
    }
    std::string at_terminal(const std::vector<std::string>& args) const {
        RunResult r = run_tty(args);
        EXPECT_EQ(r.exit_code, 0) << r.tty;
        return normalize_newlines(r.tty);
    }

    FakeServer server;
};

TEST_F(RemoteE2eTest, InJsonMode) {
    EXPECT_EQ(json_of({"remote", "add", "local", server.url() + "/"}),
              (Json{{"name", "local"}, {"url", server.url()}, {"added", true}, {"default", false}}));
    EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 1u);
    EXPECT_EQ(json_of({"remote", "add", server.url(), "--if-missing"}),
              (Json{{"name", "local"}, {"url", server.url()}, {"added", false}}));

    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    RunResult login = run({"login", "local", "--with-token"}, key);
    ASSERT_EQ(login.exit_code, 0) << login.err;

    const Json list = json_of({"remote", "list", "--remote", "local"});
    ASSERT_EQ(list["data"].size(), 2u);
    EXPECT_EQ(list["data"][1], (Json{{"name", "local"}, {"url", server.url()}, {"default", false},
                                     {"current", true}, {"workspaces", {"acme"}}, {"builtin", false}}));
    EXPECT_EQ(list["data"][0]["builtin"], true);

    const Json shown = json_of({"remote", "show", "local"});
    EXPECT_EQ(shown["workspaces"], (Json{{{"name", "Acme Robotics"}, {"role", "OWNER"}, {"scope", "WRITE"}, {"slug", "acme"}}}));
    EXPECT_EQ(shown["mcp_url"], server.url() + "/mcp");

    EXPECT_EQ(json_of({"remote", "rename", "local", "dev"}), (Json{{"renamed", "local"}, {"to", "dev"}}));
    EXPECT_EQ(json_of({"remote", "use", "dev"}), (Json{{"default", "dev"}, {"current", server.host() + "/acme"}}));
    EXPECT_EQ(json_of({"remote", "rm", "dev", "--logout"}),
              (Json{{"removed", "dev"}, {"logged_out", {server.host() + "/acme"}}}));
    EXPECT_EQ(read_config()["default_remote"], "example");
    EXPECT_EQ(read_credentials(), Json::object());

    RunResult missing = run({"remote", "use", "dev"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(parse_json(missing.err)["error"]["hint"], "see `qiv remote list`");
}

TEST_F(RemoteE2eTest, AsTextAtATerminal) {
    EXPECT_EQ(at_terminal({"remote", "add", "local", server.url(), "--default"}),
              "Added remote `local` \xE2\x86\x92 " + server.url() +
                  " (default). Sign in with: qiv login local\n"
                  "added    yes\n"
                  "default  yes\n"
                  "name     local\n"
                  "url      " + server.url() + "\n");
    // The table shows each address and which remote is the default and in use.
    const std::string builtin = "https://qiv.example.com";
    const std::size_t url_width = std::max(builtin.size(), server.url().size());
    const auto url_cell = [&](std::string url) { return url.append(url_width - url.size(), ' '); };
    EXPECT_EQ(at_terminal({"remote", "list"}), "NAME     " + url_cell("URL") + "  DEFAULT  CURRENT\n" +
                                                   "example  " + url_cell(builtin) + "  no       no\n" +
                                                   "local    " + url_cell(server.url()) + "  yes      yes\n");
    EXPECT_EQ(at_terminal({"remote", "show"}), "api_url     " + server.url() +
                                                   "\n"
                                                   "cli         {\xE2\x80\xA6}  (use --json)\n"
                                                   "default     yes\n"
                                                   "mcp_url     " + server.url() + "/mcp\n"
                                                   "name        local\n"
                                                   "url         " + server.url() + "\n"
                                                   "workspaces  [0]\n");
    EXPECT_EQ(at_terminal({"remote", "use", "example"}),
              "`example` is the default; sign in with: qiv login example\n"
              "current  -\n"
              "default  example\n");
    EXPECT_EQ(at_terminal({"remote", "rename", "local", "dev"}), "renamed  local\nto       dev\n");
    EXPECT_EQ(at_terminal({"remote", "remove", "dev"}), "Removed remote `dev`.\nlogged_out  [0]\nremoved     dev\n");

    RunResult bad = run_tty({"remote", "add", "Bad", "x.example", "--no-verify"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(normalize_newlines(bad.tty), "error: `Bad` is not a valid remote name (a-z, 0-9, - and _)\n");
}

// A password in a server address would be stored in config.json and shown
// by `remote list`; the address is refused wherever a server is named.
TEST_F(RemoteE2eTest, AddressesWithUserInformationAreRefused) {
    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    key.env["QIV_API_KEY"] = "qiv_e2e_key";
    // The second form has a third slash, which libcurl passes over.
    for (const std::string& with_user :
         {"http://user:secret@" + server.host(), "http:///user:secret@" + server.host()}) {
        SCOPED_TRACE(with_user);
        RunOptions from_host = key;
        from_host.env["QIV_HOST"] = with_user;
        for (const auto& [args, options] : std::vector<std::pair<std::vector<std::string>, RunOptions>>{
                 {{"remote", "add", with_user}, key},
                 {{"remote", "add", "mine", with_user, "--no-verify"}, key},
                 {{"login", with_user, "--with-token"}, key},
                 {{"auth", "status", "--remote", with_user}, key},
                 {{"auth", "status"}, from_host}}) {
            RunResult r = run(args, options);
            EXPECT_EQ(r.exit_code, 2) << args[0] << " " << r.err;
            EXPECT_EQ(parse_json(r.err)["error"]["message"],
                      "a server address must not hold a user name or password")
                << args[0];
            EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(read_config().is_null());
}

}  // namespace
}  // namespace qiv::test
