// The remote commands through the built binary, in JSON mode and as text at
// a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/utf8.hpp"
#include "support/e2e.hpp"
#include "support/text_samples.hpp"

namespace qiv::test {
namespace {

class RemoteE2eTest : public E2eTest {
protected:
    RemoteE2eTest() {
        base_env["QIV_NO_KEYCHAIN"] = "1";
        unset_selection_env();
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

    // Adds the fake server as the remote `local` and signs in to it.
    void add_and_sign_in() const {
        EXPECT_EQ(json_of({"remote", "add", "local", server.url() + "/"}),
                  (Json{{"name", "local"}, {"url", server.url()}, {"added", true}, {"default", false}}));
        EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 1u);
        RunOptions key;
        key.stdin_text = "qiv_e2e_key\n";
        RunResult login = run({"login", "local", "--with-token"}, key);
        ASSERT_EQ(login.exit_code, 0) << login.err;
    }

    // Adds the fake server as the remote `local`, the default, at a terminal.
    void add_at_terminal() const {
        EXPECT_EQ(at_terminal({"remote", "add", "local", server.url(), "--default"}),
                  "Added remote `local` \xE2\x86\x92 " + server.url() +
                      " (default). Sign in with: qiv login local\n"
                      "added    yes\n"
                      "default  yes\n"
                      "name     local\n"
                      "url      " + server.url() + "\n");
    }

    FakeServer server;
};

// `text` with "{port}" replaced by `port`.
std::string with_port(std::string text, int port) {
    if (const std::size_t at = text.find("{port}"); at != std::string::npos) {
        text.replace(at, std::string("{port}").size(), std::to_string(port));
    }
    return text;
}

TEST_F(RemoteE2eTest, InJsonMode) {
    ASSERT_NO_FATAL_FAILURE(add_and_sign_in());
    EXPECT_EQ(json_of({"remote", "add", server.url(), "--if-missing"}),
              (Json{{"name", "local"}, {"url", server.url()}, {"added", false}}));

    const Json list = json_of({"remote", "list", "--remote", "local"});
    ASSERT_EQ(list["data"].size(), 2u);
    EXPECT_EQ(list["data"][1], (Json{{"name", "local"}, {"url", server.url()}, {"default", false},
                                     {"current", true}, {"workspaces", {"acme"}}, {"builtin", false}}));
    EXPECT_EQ(list["data"][0]["builtin"], true);

    const Json shown = json_of({"remote", "show", "local"});
    EXPECT_EQ(shown["workspaces"], (Json{{{"name", "Acme Robotics"}, {"role", "OWNER"}, {"scope", "WRITE"}, {"slug", "acme"}}}));
    EXPECT_EQ(shown["mcp_url"], server.url() + "/mcp");
}

TEST_F(RemoteE2eTest, InJsonModeRenameUseAndRemove) {
    ASSERT_NO_FATAL_FAILURE(add_and_sign_in());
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
    add_at_terminal();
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
}

TEST_F(RemoteE2eTest, AsTextAtATerminalUseRenameAndRemove) {
    add_at_terminal();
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

// A default remote without a sign-in does not take over from the current
// workspace elsewhere: `remote use` says where commands still go, and shows
// that workspace as current.
TEST_F(RemoteE2eTest, UseOfARemoteWithoutASignInNamesWhereCommandsGo) {
    ASSERT_NO_FATAL_FAILURE(add_and_sign_in());
    const std::string account = account_on(server, "acme");
    EXPECT_EQ(at_terminal({"remote", "use", "example"}),
              "`example` is the default; commands still go to `" + account +
                  "` until you sign in there with: qiv login example\n"
                  "current  " + account + "\n"
                  "default  example\n");
    EXPECT_EQ(read_config()["default_remote"], "example");
    const Json list = json_of({"remote", "list"});
    EXPECT_EQ(list["data"][0]["name"], "example");
    EXPECT_EQ(list["data"][0]["default"], true);
    EXPECT_EQ(list["data"][0]["current"], false);
    EXPECT_EQ(list["data"][1]["current"], true);
    RunResult status = run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(parse_json(status.out)["host"], server.url());
}

// A password in a server address would be stored in config.json and shown
// by `remote list`; the address is refused wherever a server is named.
class UserInformationE2eTest : public RemoteE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UserInformationE2eTest, AddressesWithUserInformationAreRefused) {
    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    key.env["QIV_API_KEY"] = "qiv_e2e_key";
    const std::string with_user = GetParam() + server.host();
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
        EXPECT_EQ(parse_json(r.err)["error"]["message"], "a server address must not hold a user name or password")
            << args[0];
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(read_config().is_null());
}

// The second form has a third slash, which libcurl passes over; the third a
// second scheme with one slash, which qiv puts after "https://"; the fourth
// a byte-order mark before the scheme, which a terminal does not show.
INSTANTIATE_TEST_SUITE_P(Spellings, UserInformationE2eTest,
                         ::testing::Values("http://user:secret@", "http:///user:secret@", "https:/user:secret@",
                                           "\xEF\xBB\xBFhttp://user:secret@"));

// A config.json written before addresses were checked: a remote, its
// profile and its cached discovery document under an address with a
// password, after a third slash or after a second scheme with one slash
// (what that release stored for a typed "https:/user:secret@HOST"), both
// of which libcurl passes over, or after white space or a byte-order mark
// that a hand edit put before the scheme. Nothing is sent there; the listings and messages hide
// the password; the remote and the profile can still be removed, and the
// next write of the cache drops its entry.
struct StoredSpelling {
    std::string before;  // the address before the user information
    std::string shown;   // the profile's name before it
    std::string at_terminal = before;  // `before` as a terminal shows it

    friend void PrintTo(const StoredSpelling& spelling, std::ostream* out) { *out << spelling.before; }
};

const auto stored_spellings =
    ::testing::Values(StoredSpelling{"http:///", "/"}, StoredSpelling{"https://https:/", "https:/"},
                      StoredSpelling{"\thttp://", "\thttp://", "\\u0009http://"},
                      StoredSpelling{"\xE2\x80\x83http://", "\xE2\x80\x83http://"},
                      StoredSpelling{"\xEF\xBB\xBFhttp://", "\xEF\xBB\xBFhttp://"});

class StoredPasswordE2eTest : public RemoteE2eTest {
protected:
    // Writes the configuration with the password stored after `before`.
    void store(const StoredSpelling& spelling) {
        c = spelling;
        secret = c.before + "user:secret@" + server.host();
        account = c.shown + "user:secret@" + server.host() + "/acme";
        masked_host = c.shown + "***@" + server.host();
        config = signed_in_config(server, {"acme"});
        Json profile = config["profiles"][account_on(server, "acme")];
        profile["host"] = secret;
        config["profiles"] = {{account, profile}};
        config["current"] = account;
        config["discovery"] = {{secret, config["discovery"][server.url()]}};
        config["remotes"] = {{"old", {{"url", secret}, {"last_profile", account}}}};
        config["default_remote"] = "old";
        write_config(config);
        write_credentials({{account, "qiv_old_key"}});
        key.stdin_text = "qiv_e2e_key\n";
    }

    void refused(const std::vector<std::string>& args, const std::string& message) const {
        RunResult r = run(args, key);
        EXPECT_EQ(r.exit_code, 2) << args[0] << " " << r.err;
        EXPECT_EQ(parse_json(r.err)["error"]["message"], message) << args[0];
        EXPECT_EQ((r.out + r.err).find("secret"), std::string::npos) << r.out << r.err;
    }

    StoredSpelling c;
    std::string secret;
    std::string account;
    std::string masked_host;
    Json config;
    RunOptions key;
};

class StoredPasswordSpellingE2eTest : public StoredPasswordE2eTest,
                                      public ::testing::WithParamInterface<StoredSpelling> {
protected:
    StoredPasswordSpellingE2eTest() { store(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Spellings, StoredPasswordSpellingE2eTest, stored_spellings);

class StoredPasswordCommandE2eTest
    : public StoredPasswordE2eTest,
      public ::testing::WithParamInterface<std::tuple<StoredSpelling, std::vector<std::string>>> {
protected:
    StoredPasswordCommandE2eTest() { store(std::get<0>(GetParam())); }
};

TEST_P(StoredPasswordCommandE2eTest, AStoredPasswordIsNeverSent) {
    refused(std::get<1>(GetParam()),
            "the address of remote `old` holds a user name or password; remove the remote with `qiv remote remove old "
            "--logout` and add it again without");
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, StoredPasswordCommandE2eTest,
                         ::testing::Combine(stored_spellings, ::testing::Values(std::vector<std::string>{"auth", "status"},
                                           std::vector<std::string>{"workspace", "show"},
                                           std::vector<std::string>{"login", "--with-token"},
                                           std::vector<std::string>{"login", "old", "--with-token"},
                                           std::vector<std::string>{"remote", "show"},
                                           std::vector<std::string>{"remote", "show", "old"},
                                           std::vector<std::string>{"upgrade"},
                                           std::vector<std::string>{"--remote", "old", "auth", "status"})));

// The listings show the address with "***" in place of the password.
TEST_P(StoredPasswordSpellingE2eTest, TheListingsHideAStoredPassword) {
    const Json remotes = json_of({"remote", "list"});
    EXPECT_EQ(remotes["data"][0]["url"], c.before + "***@" + server.host());
    const Json workspaces = json_of({"workspace", "list"});
    EXPECT_EQ(workspaces["data"][0]["host"], masked_host);
    EXPECT_NE(at_terminal({"remote", "list"}).find(c.at_terminal + "***@" + server.host()), std::string::npos);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"remote", "list"}, {"workspace", "list"}}) {
        const std::string shown = at_terminal(args);
        EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    }
    EXPECT_EQ(json_of({"remote", "use", "old"}), (Json{{"default", "old"}, {"current", masked_host + "/acme"}}));
    EXPECT_EQ(json_of({"workspace", "use", "acme"}), (Json{{"current", masked_host + "/acme"}}));
    EXPECT_TRUE(server.requests().empty());
}

// A sign-out tells what it did without the password: at a terminal, in its
// notes; in JSON, in the profile it names.
TEST_P(StoredPasswordSpellingE2eTest, SignOutsTellAStoredAddressWithoutItsPassword) {
    const std::string signed_out = at_terminal({"logout"});
    // An address that can't be typed as shown (white space or a byte-order
    // mark before its scheme) is set off in the sentence.
    const std::string masked = c.at_terminal + "***@" + server.host();
    const bool typable = std::ranges::all_of(c.before, [](char ch) { return ch > 0x20 && ch < 0x7F; });
    EXPECT_NE(signed_out.find("Couldn't reach " + (typable ? masked : "`" + masked + "`")), std::string::npos)
        << signed_out;
    EXPECT_EQ(signed_out.find("secret"), std::string::npos) << signed_out;
    write_config(config);
    write_credentials({{account, "qiv_old_key"}});
    EXPECT_EQ(json_of({"remote", "remove", "old", "--logout"}),
              (Json{{"removed", "old"}, {"logged_out", {masked_host + "/acme"}}}));
    EXPECT_TRUE(server.requests().empty());
}

// The way out: remove the remote, then the profile left on the address.
TEST_P(StoredPasswordSpellingE2eTest, TheWayOutOfAStoredPassword) {
    EXPECT_EQ(json_of({"remote", "remove", "old"}), (Json{{"removed", "old"}, {"logged_out", Json::array()}}));
    refused({"auth", "status"}, "the address of workspace `acme` holds a user name or password; log out of it with "
                                "`qiv -w acme logout --local-only` and sign in again without");
    RunResult logout = run({"logout", "--local-only", "-w", "acme"});
    EXPECT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(parse_json(logout.out)["profile"], masked_host + "/acme");
    EXPECT_TRUE(server.requests().empty());

    RunResult login = run({"login", server.url(), "--with-token"}, key);
    ASSERT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(read_config()["discovery"].size(), 1u);
    for (const auto& file : {config_path(), credentials_path()}) {
        EXPECT_EQ(read_file(file).value_or("").find("secret"), std::string::npos) << *read_file(file);
    }
}

// Any character shown as nothing before the scheme of a stored address
// hides the password from none of the listings (a sign-out's note and
// profile go through the same masking; the byte-order mark's row of the
// stored spellings shows them).
TEST_F(RemoteE2eTest, CharactersShownAsNothingBeforeAStoredSchemeHideNoPassword) {
    Json config = signed_in_config(server, {"acme"});
    const Json profile = config["profiles"][account_on(server, "acme")];
    config["profiles"] = Json::object();
    config["remotes"] = Json::object();
    std::map<std::string, std::string> masked;  // by workspace slug, which names the remote too
    for (std::size_t i = 0; i < invisible_characters.size(); ++i) {
        const std::string before = invisible_characters[i] + "http://";
        const std::string slug = "w" + std::to_string(i);
        const std::string secret = before + "user:secret@" + server.host();
        const std::string account = secret + "/" + slug;
        config["profiles"][account] = profile;
        config["profiles"][account]["host"] = secret;
        config["profiles"][account]["workspace_slug"] = slug;
        config["remotes"][slug] = {{"url", secret}, {"last_profile", account}};
        masked[slug] = before + "***@" + server.host();
    }
    config["current"] = config["profiles"].begin().key();
    config["default_remote"] = "w0";
    write_config(config);
    // As a terminal shows it: bidirectional controls as escapes.
    const auto shown = [](const std::string& text) { return terminal_safe_text(text, KeptControls::none); };

    const Json remotes = json_of({"remote", "list"});
    ASSERT_EQ(remotes["data"].size(), masked.size());
    for (const Json& row : remotes["data"]) {
        EXPECT_EQ(row["url"], masked.at(row["name"].get<std::string>())) << row["name"];
    }
    const Json workspaces = json_of({"workspace", "list"});
    ASSERT_EQ(workspaces["data"].size(), masked.size());
    for (const Json& row : workspaces["data"]) {
        EXPECT_EQ(row["host"], masked.at(row["slug"].get<std::string>())) << row["slug"];
    }
    const std::string listed = at_terminal({"remote", "list"});
    EXPECT_EQ(listed.find("secret"), std::string::npos) << listed;
    for (const auto& [slug, address] : masked) EXPECT_NE(listed.find(shown(address)), std::string::npos) << slug;
    EXPECT_TRUE(server.requests().empty());
}

// An address that libcurl would read as another server than qiv names, or
// as none, is refused: nothing is stored and nothing is sent.
class LibcurlAddressE2eTest : public RemoteE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LibcurlAddressE2eTest, AddressesThatLibcurlReadsOtherwiseAreRefused) {
    const std::string address = with_port(GetParam(), server.port());
    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    std::vector<std::vector<std::string>> commands = {{"remote", "add", "r", address, "--no-verify"},
                                                      {"remote", "add", address}};
    // The empty text names no remote there.
    if (!address.empty()) commands.push_back({"login", address, "--with-token"});
    for (const std::vector<std::string>& args : commands) {
        RunResult r = run(args, key);
        EXPECT_EQ(r.exit_code, 2) << address << " " << args[0] << ": " << r.err;
        const std::string message = parse_json(r.err)["error"]["message"].get<std::string>();
        EXPECT_NE(message.find(" is not a valid server address: "), std::string::npos) << message;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(read_config().is_null());
}

INSTANTIATE_TEST_SUITE_P(Addresses, LibcurlAddressE2eTest,
                         ::testing::Values("http://http://127.0.0.1:{port}",
                                           "http:///127.0.0.1:{port}",
                                           "http:////127.0.0.1:{port}",
                                           "http://127.0.0.1:99999",
                                           "http://127.0.0.1:{port}?usr:pw@x",
                                           "http://127.0.0.1:{port}#x",
                                           "http:/\\127.0.0.1:{port}",
                                           "http://127.0.0.1\x01:{port}",
                                           "http://127.0.0.1%3a{port}",
                                           "https:///",
                                           "",
                                           "http://ws://127.0.0.1:{port}",
                                           "http://ws:/127.0.0.1:{port}",
                                           "http://localhost://127.0.0.1:{port}",
                                           "http://[::1]://127.0.0.1:{port}",
                                           "http://b\xC3\xBC" "cher.example",
                                           "https://\xC3\xA9t\xC3\xA9.b",
                                           "http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90."
                                           "\xEF\xBC\x91:{port}"));

// The address as it should read signs in.
TEST_F(RemoteE2eTest, TheAddressAsItShouldReadSignsIn) {
    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    RunResult login = run({"login", "http://127.0.0.1:" + std::to_string(server.port()), "--with-token"}, key);
    ASSERT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(parse_json(login.out)["profile"], account_on(server, "acme"));
}

// A refusal quotes no scheme that nobody typed and names no ASCII form that
// is refused in turn; it never shows a password.
TEST_F(RemoteE2eTest, RefusalsQuoteWhatWasTyped) {
    const std::string port = std::to_string(server.port());
    const std::string not_valid = " is not a valid server address: ";
    const std::string other_scheme = "only http:// and https:// addresses are taken";
    const std::pair<std::string, std::string> cases[] = {
        {"ftp://127.0.0.1:1", "`ftp://127.0.0.1:1`" + not_valid + other_scheme},
        {"FTP://user:secret@127.0.0.1:" + port + "/", "`FTP://***@127.0.0.1:" + port + "/`" + not_valid + other_scheme},
        {"https://\xE2\x91\xA0", "`https://\xE2\x91\xA0`" + not_valid + "its host holds characters outside ASCII"},
    };
    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    for (const auto& [address, message] : cases) {
        SCOPED_TRACE(address);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"remote", "add", "r", address, "--no-verify"},
                 {"remote", "add", address},
                 {"login", address, "--with-token"}}) {
            RunResult r = run(args, key);
            EXPECT_EQ(r.exit_code, 2) << args[0] << ": " << r.err;
            EXPECT_EQ(parse_json(r.err)["error"]["message"], message) << args[0];
            EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(read_config().is_null());
}

// A remote name beginning with "-" would be read as an option wherever a
// command names it: none is taken or made now. A remote an older release
// stored under such a name can still be used, renamed and removed.
TEST_F(RemoteE2eTest, RemoteNamesBeginningWithADash) {
    const std::string refused_name = " is not a valid remote name (a-z, 0-9, - and _, not beginning with -)";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"remote", "add", "--no-verify", "--", "--help", server.url()},
             {"remote", "add", "--no-verify", "--", "-x", server.url()}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(parse_json(r.err)["error"]["message"], "`" + args[4] + "`" + refused_name);
    }
    EXPECT_TRUE(read_config().is_null());

    // A name made from a host that begins with "-" drops it.
    const std::string dashed = "http://--help.localhost:" + std::to_string(server.port());
    EXPECT_EQ(normalize_newlines(run_tty({"remote", "add", dashed, "--no-verify"}).tty),
              "Added remote `help` \xE2\x86\x92 " + dashed +
                  ". Sign in with: qiv login help\n"
                  "added    yes\n"
                  "default  no\n"
                  "name     help\n"
                  "url      " + dashed + "\n");
    RunResult renamed = run({"remote", "rename", "--", "help", "-help"});
    EXPECT_EQ(renamed.exit_code, 2) << renamed.err;
    EXPECT_EQ(parse_json(renamed.err)["error"]["message"], "`-help`" + refused_name);

    // Stored so by an older release.
    Json config = signed_in_config(server, {"acme"});
    config["remotes"]["-x"] = config["remotes"]["local"];
    config["remotes"]["-y"] = {{"url", "https://y.example"}, {"last_profile", nullptr}};
    config["remotes"].erase("local");
    config["default_remote"] = "-x";
    write_config(config);
    write_credentials({{account_on(server, "acme"), "qiv_e2e_key"}});

    const Json listed = json_of({"remote", "list"});
    ASSERT_EQ(listed["data"].size(), 2u);
    EXPECT_EQ(listed["data"][0]["name"], "-x");
    EXPECT_EQ(listed["data"][0]["default"], true);
    EXPECT_EQ(listed["data"][1]["name"], "-y");
    EXPECT_EQ(json_of({"--remote=-x", "workspace", "list"})["data"][0]["slug"], "acme");
    RunOptions from_env;
    from_env.env["QIV_REMOTE"] = "-x";
    RunResult status = run({"auth", "status"}, from_env);
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(parse_json(status.out)["host"], server.url());
    EXPECT_EQ(json_of({"remote", "show", "--", "-x"})["name"], "-x");
    EXPECT_EQ(json_of({"remote", "use", "--", "-x"}),
              (Json{{"default", "-x"}, {"current", account_on(server, "acme")}}));
    EXPECT_EQ(json_of({"remote", "remove", "--", "-y"}), (Json{{"removed", "-y"}, {"logged_out", Json::array()}}));
    EXPECT_EQ(json_of({"remote", "rename", "--", "-x", "local"}), (Json{{"renamed", "-x"}, {"to", "local"}}));
    EXPECT_EQ(read_config()["default_remote"], "local");
    EXPECT_EQ(read_config()["remotes"].size(), 1u);
}

// A profile that a sign-in to "http://http://127.0.0.1:PORT" stored before
// such addresses were refused: named (and its key stored) as the profile of
// 127.0.0.1:PORT, while libcurl reached the host "http". It is not used
// again, and it can still be removed under its name.
TEST_F(RemoteE2eTest, AStoredAddressWithASecondSchemeCanBeRemoved) {
    const std::string twice = "http://" + server.url();
    Json config = signed_in_config(server, {"acme"});
    config["profiles"][account_on(server, "acme")]["host"] = twice;
    config["remotes"]["127"] = {{"url", twice}, {"last_profile", account_on(server, "acme")}};
    write_config(config);
    write_credentials({{account_on(server, "acme"), "qiv_other_key"}});

    const std::string invalid = " is not a valid server address: it names a second scheme; ";
    RunResult by_remote = run({"auth", "status"});
    EXPECT_EQ(by_remote.exit_code, 2) << by_remote.err;
    EXPECT_EQ(parse_json(by_remote.err)["error"]["message"],
              "the address of remote `127`" + invalid +
                  "remove the remote with `qiv remote remove 127 --logout` and add it again");
    EXPECT_EQ(json_of({"remote", "remove", "127"}), (Json{{"removed", "127"}, {"logged_out", Json::array()}}));
    RunResult by_profile = run({"auth", "status"});
    EXPECT_EQ(by_profile.exit_code, 2) << by_profile.err;
    EXPECT_EQ(parse_json(by_profile.err)["error"]["message"],
              "the address of workspace `acme`" + invalid +
                  "log out of it with `qiv -w acme logout --local-only` and sign in again");

    RunResult logout = run({"logout", "--local-only", "-w", "acme"});
    EXPECT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_EQ(read_credentials(), Json::object());
    EXPECT_TRUE(server.requests().empty());
}

// Addresses that the release before the address check accepted and signed
// in to, in the spellings that reach a fake server on 127.0.0.1 or [::1]:
// IPv6 addresses written in full, with leading zeros or with a zone, an
// IPv4 address written as IPv6, upper-case schemes and hosts, a port with a
// leading zero, a path, trailing slashes. A config.json holding one keeps
// working: the discovery document is fetched through the address as stored
// and the stored key is sent. A sign-in to it today stores the remote and
// the profile under the names that release gave them.
struct OlderAddress {
    bool on_v6;          // the server on [::1], else the one on 127.0.0.1
    const char* typed;   // "{port}" stands for the server's port
    const char* url;     // as stored
    const char* remote;  // the name a sign-in gives its remote
    const char* path;    // of the address
};

void PrintTo(const OlderAddress& address, std::ostream* out) { *out << address.typed; }

class OlderAddressE2eTest : public RemoteE2eTest, public ::testing::WithParamInterface<OlderAddress> {
protected:
    OlderAddressE2eTest() {
        for (FakeServer* at : {&server, &v6}) {
            at->on("GET", "/base/.well-known/qiv.json", Answer::json(at->default_discovery()));
        }
    }

    FakeServer v6{FakeServer::Listen::ipv6_loopback};
};

TEST_P(OlderAddressE2eTest, AddressesAnOlderReleaseStoredKeepWorking) {
    FakeServer& at = GetParam().on_v6 ? v6 : server;
    const FakeServer& other = GetParam().on_v6 ? server : v6;
    const std::string typed = with_port(GetParam().typed, at.port());
    const std::string url = with_port(GetParam().url, at.port());
    const std::string remote = GetParam().remote;
    const std::string path = GetParam().path;
    RunOptions key;
    key.stdin_text = "qiv_new_key\n";
    const std::string profile = url.substr(std::string("http://").size()) + "/acme";

    // The files as that release wrote them, without a cached document.
    Json config = signed_in_config(server, {"acme"});
    Json stored = config["profiles"][account_on(server, "acme")];
    stored["host"] = url;
    config["profiles"] = {{profile, stored}};
    config["current"] = profile;
    config["discovery"] = Json::object();
    config["remotes"] = {{"old", {{"url", url}, {"last_profile", profile}}}};
    config["default_remote"] = "old";
    write_config(config);
    write_credentials({{profile, "qiv_old_key"}});
    RunResult status = run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(at.requests_to(path + "/.well-known/qiv.json").size(), 1u);
    const std::vector<RecordedRequest> calls = at.tool_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer qiv_old_key");
    EXPECT_EQ(read_config()["discovery"].contains(url), true);

    // A sign-in to it today.
    std::filesystem::remove_all(config_dir());
    RunResult login = run({"login", typed, "--with-token"}, key);
    ASSERT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(parse_json(login.out)["profile"], profile);
    const Json written = read_config();
    EXPECT_EQ(written["remotes"][remote], (Json{{"url", url}, {"last_profile", profile}}));
    EXPECT_EQ(written["profiles"][profile]["host"], url);
    EXPECT_EQ(read_credentials(), (Json{{profile, "qiv_new_key"}}));
    EXPECT_EQ(at.requests_to(path + "/.well-known/qiv.json").size(), 2u);
    EXPECT_TRUE(other.requests().empty()) << "each went where it names";
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, OlderAddressE2eTest,
    ::testing::Values(OlderAddress{true, "http://[::1]:{port}", "http://[::1]:{port}", "server", ""},
                      OlderAddress{true, "http://[0::1]:{port}", "http://[0::1]:{port}", "0", ""},
                      OlderAddress{true, "http://[::0001]:{port}", "http://[::0001]:{port}", "server", ""},
                      OlderAddress{true, "http://[0:0:0:0:0:0:0:1]:{port}", "http://[0:0:0:0:0:0:0:1]:{port}", "0", ""},
                      OlderAddress{true, "http://[::1%25lo]:{port}", "http://[::1%25lo]:{port}", "server", ""},
                      OlderAddress{true, "HTTP://[0:0::1%25lo]:{port}/", "http://[0:0::1%25lo]:{port}", "0", ""},
                      OlderAddress{true, "http://[::1]:{port}/base/", "http://[::1]:{port}/base", "server", "/base"},
                      OlderAddress{false, "http://[::ffff:127.0.0.1]:{port}", "http://[::ffff:127.0.0.1]:{port}",
                                   "server", ""},
                      OlderAddress{false, "http://[::FFFF:7F00:1]:{port}", "http://[::FFFF:7F00:1]:{port}", "server", ""},
                      OlderAddress{false, "HTTP://127.0.0.1:{port}//", "http://127.0.0.1:{port}", "127", ""},
                      OlderAddress{false, "http://127.0.0.1:0{port}", "http://127.0.0.1:0{port}", "127", ""},
                      OlderAddress{false, "http://LOCALHOST:{port}", "http://LOCALHOST:{port}", "localhost", ""},
                      OlderAddress{false, "http://127.0.0.1:{port}/base", "http://127.0.0.1:{port}/base", "127",
                                   "/base"}));

// A config.json holding an address that is now refused, because libcurl
// would reach another host than it names: a second scheme of any name, a
// host outside ASCII. Nothing is sent, and the error names the remote and
// the way to remove it.
TEST_F(RemoteE2eTest, StoredAddressesNowRefusedAreNeverUsed) {
    const std::string port = std::to_string(server.port());
    const std::string way_out = "; remove the remote with `qiv remote remove old --logout` and add it again";
    const std::pair<std::string, std::string> cases[] = {
        {"http://ws://127.0.0.1:" + port, "it names a second scheme" + way_out},
        {"http://localhost://127.0.0.1:" + port, "it names a second scheme" + way_out},
        {"http://b\xC3\xBC" "cher.example",
         "its host holds characters outside ASCII (its ASCII form is `xn--bcher-kva.example`)" + way_out},
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91:" + port,
         "its host holds characters outside ASCII (its ASCII form is `127.0.0.1`)" + way_out},
        // A host followed by ":" and one slash: the empty port of an address
        // an older release stored, which names the address without it.
        {"http://ws:/127.0.0.1:" + port,
         "it has an empty port" + way_out + " with `qiv remote add old http://ws/127.0.0.1:" + port + "`"},
    };
    for (const auto& [url, reason] : cases) {
        SCOPED_TRACE(url);
        Json config = signed_in_config(server, {"acme"});
        config["remotes"]["old"] = {{"url", url}, {"last_profile", nullptr}};
        config["default_remote"] = "old";
        config["current"] = nullptr;
        config["discovery"][url] = config["discovery"][server.url()];
        write_config(config);
        RunResult r = run({"remote", "show", "old"});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(parse_json(r.err)["error"]["message"],
                  "the address of remote `old` is not a valid server address: " + reason);
    }
    EXPECT_TRUE(server.requests().empty());
}

// Addresses an older release stored with an empty port before a path, which
// libcurl reads as the default port: refused, typed or stored, with nothing
// sent; the message names the address without the ":", and the way out it
// gives for a stored one is taken.
struct EmptyPort {
    std::string url;
    std::string same_server;
    std::string words;  // as a command line gives it
};

void PrintTo(const EmptyPort& c, std::ostream* out) { *out << c.url; }

class EmptyPortE2eTest : public RemoteE2eTest, public ::testing::WithParamInterface<EmptyPort> {};

TEST_P(EmptyPortE2eTest, AnAddressWithAnEmptyPortNamesTheOneToUse) {
    const EmptyPort& c = GetParam();
    RunOptions key;
    key.stdin_text = "qiv_e2e_key\n";
    RunResult typed = run({"login", c.url, "--with-token"}, key);
    EXPECT_EQ(typed.exit_code, 2) << typed.err;
    EXPECT_EQ(parse_json(typed.err)["error"]["message"], "`" + c.url +
                                                             "` is not a valid server address: it has an empty port (`" +
                                                             c.same_server + "` names the same server)");
    EXPECT_TRUE(read_config().is_null());

    const std::string account = c.url.substr(c.url.find("://") + 3) + "/acme";
    Json config = signed_in_config(server, {"acme"});
    Json profile = config["profiles"][account_on(server, "acme")];
    profile["host"] = c.url;
    config["profiles"] = {{account, profile}};
    config["current"] = account;
    config["remotes"] = {{"old", {{"url", c.url}, {"last_profile", account}}}};
    config["default_remote"] = "old";
    write_config(config);
    write_credentials({{account, "qiv_old_key"}});
    RunResult stored = run({"auth", "status"});
    EXPECT_EQ(stored.exit_code, 2) << stored.err;
    EXPECT_EQ(parse_json(stored.err)["error"]["message"],
              "the address of remote `old` is not a valid server address: it has an empty port; remove the remote "
              "with `qiv remote remove old --logout` and add it again with `qiv remote add old " +
                  c.words + "`");

    // The way out, taken (without a request to the address named).
    EXPECT_EQ(json_of({"remote", "remove", "old", "--logout"}), (Json{{"removed", "old"}, {"logged_out", {account}}}));
    EXPECT_EQ(json_of({"remote", "add", "old", c.same_server, "--no-verify"}),
              (Json{{"name", "old"}, {"url", c.same_server}, {"added", true}, {"default", false}}));
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, EmptyPortE2eTest,
                         ::testing::Values(EmptyPort{"http://127.0.0.1:/x", "http://127.0.0.1/x", "http://127.0.0.1/x"},
                                           EmptyPort{"http://[::1]:/x", "http://[::1]/x", "'http://[::1]/x'"},
                                           EmptyPort{"https://a.b:/base", "https://a.b/base", "https://a.b/base"}));

// A remote and a profile stored under an address with a password, and the
// discovery document cached there: the ways out (remove the remote, sign
// out on this machine) write config.json without the password, in either
// order, though neither writes the cache.
TEST_F(RemoteE2eTest, TheWaysOutOfAStoredPasswordLeaveNoneInTheFile) {
    const std::string secret = "http://user:secret@" + server.host();
    const std::string account = "user:secret@" + server.host() + "/acme";
    const std::vector<std::string> remove = {"remote", "remove", "old"};
    const std::vector<std::string> logout = {"logout", "--local-only", "-w", "acme"};
    for (const auto& steps : {std::vector{remove, logout}, std::vector{logout, remove}}) {
        SCOPED_TRACE(steps.front()[0]);
        Json config = signed_in_config(server, {"acme"});
        Json profile = config["profiles"][account_on(server, "acme")];
        profile["host"] = secret;
        config["profiles"] = {{account, profile}};
        config["current"] = account;
        config["discovery"][secret] = config["discovery"][server.url()];
        config["remotes"]["old"] = {{"url", secret}, {"last_profile", account}};
        write_config(config);
        write_credentials({{account, "qiv_old_key"}});

        for (const std::vector<std::string>& step : steps) {
            RunResult r = run(step);
            EXPECT_EQ(r.exit_code, 0) << step[0] << ": " << r.err;
            EXPECT_FALSE(read_config()["discovery"].contains(secret)) << step[0];
            EXPECT_TRUE(read_config()["discovery"].contains(server.url())) << step[0];
        }
        EXPECT_EQ(read_file(config_path()).value_or("").find("secret"), std::string::npos) << *read_file(config_path());
    }
    EXPECT_TRUE(server.requests().empty());
}

// A tool address that libcurl can't use (the discovery document names a
// host outside ASCII) fails at once, and says it is no use trying again.
TEST_F(RemoteE2eTest, AToolAddressLibcurlCantUseIsNotRetried) {
    const std::string mcp_url = "http://b\xC3\xBC" "cher.localhost:" + std::to_string(server.port()) + "/mcp";
    write_config(signed_in_config(server, {"acme"}, {{"mcp_url", mcp_url}}));
    write_credentials({{account_on(server, "acme"), "qiv_data_key"}});
    RunResult r = run({"-v", "products", "list"});
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_EQ(r.err.find("(attempt 2)"), std::string::npos) << r.err;
    const Json error = parse_json(r.err.substr(r.err.find('{')))["error"];
    EXPECT_EQ(error["message"], "cannot reach " + mcp_url + ": URL using bad/illegal format or missing URL");
    EXPECT_EQ(error["retryable"], false);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qiv::test
