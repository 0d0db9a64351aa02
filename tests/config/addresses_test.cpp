#include "config/addresses.hpp"

#include <gtest/gtest.h>

namespace qiv {
namespace {

Config with_remotes(std::initializer_list<std::pair<std::string, std::string>> remotes) {
    Config c;
    for (const auto& [name, url] : remotes) c.remotes[name] = Remote{url, std::nullopt};
    return c;
}

TEST(Addresses, DeriveRemoteName) {
    struct Case {
        Config config;
        std::string address;
        std::string name;
    } cases[] = {
        {{}, "https://Staging.B.C", "staging"},
        {{}, "https://my_app.b.c", "my_app"},
        {{}, "https://qiv.b.c", "b"},
        {{}, "https://qiv.b", "qiv"},
        {{}, "http://localhost:3000", "localhost"},
        {{}, "https://a.b/path.x", "a"},
        {with_remotes({{"a", "https://a"}, {"a-2", "https://a2"}}), "https://a.x.y", "a-3"},
        // A host without name characters gives "server", never the empty
        // name that no command could select.
        {{}, "https://!!.b", "server"},
        {with_remotes({{"server", "https://x"}}), "https://!!.b", "server-2"},
        {with_remotes({{"server", "https://x"}, {"server-2", "https://y"}}), "http://[::1]:8080", "server-3"},
        {{}, "https://..b", "server"},
        {{}, "http://[::1]:8080", "server"},
        {{}, "https://" + std::string(40, 'l') + ".b", std::string(40, 'l')},
    };
    for (const Case& c : cases) EXPECT_EQ(derive_remote_name(c.config, c.address), c.name) << c.address;
}

TEST(Addresses, RemoteNameRules) {
    EXPECT_EQ(remote_name_chars("a.B-c_d é9"), "aB-c_d9");
    for (const char* ok : {"a", "prod", "a-b_c9", "abcdefghijklmnopqrstuvwxyz012345"}) {
        EXPECT_TRUE(is_valid_remote_name(ok)) << ok;
    }
    for (const char* bad : {"", "Prod", "a.b", "a b", "abcdefghijklmnopqrstuvwxyz0123456", "\xC3\xA9"}) {
        EXPECT_FALSE(is_valid_remote_name(bad)) << bad;
    }
}

TEST(Addresses, EnsureRemoteAddsOncePerAddress) {
    Config c;
    EXPECT_EQ(ensure_remote(c, "a.b"), "a");
    EXPECT_EQ(ensure_remote(c, "https://a.b/"), "a");
    ASSERT_EQ(c.remotes.size(), 1u);
    EXPECT_EQ(c.remotes.at("a"), (Remote{"https://a.b", std::nullopt}));
    EXPECT_EQ(ensure_remote(c, "http://a.b"), "a-2");
}

TEST(Addresses, FindRemoteByUrlTakesTheFirstByName) {
    Config c = with_remotes({{"z", "https://a.b"}, {"m", "https://a.b"}, {"q", "https://a.b/"}});
    EXPECT_EQ(find_remote_by_url(c, "a.b/"), "m");
    // Stored addresses are compared as they are.
    EXPECT_EQ(find_remote_by_url(with_remotes({{"q", "https://a.b/"}}), "a.b"), std::nullopt);
}

TEST(Addresses, FindRemote) {
    Config c = with_remotes({{"prod", "https://p.example"}, {"a.b", "https://named"}});
    EXPECT_EQ(find_remote(c, "prod"), (ServerRef{"https://p.example", "prod"}));
    EXPECT_EQ(find_remote(c, "a.b"), (ServerRef{"https://named", "a.b"}));  // a name wins over an address
    EXPECT_EQ(find_remote(c, "p.example/"), (ServerRef{"https://p.example", "prod"}));
    EXPECT_EQ(find_remote(c, "x.y"), (ServerRef{"https://x.y", std::nullopt}));
    EXPECT_EQ(find_remote(c, "localhost:8080"), (ServerRef{"https://localhost:8080", std::nullopt}));
    EXPECT_EQ(find_remote(c, "httpfoo"), (ServerRef{"https://httpfoo", std::nullopt}));
    EXPECT_EQ(find_remote(c, " p.example "), (ServerRef{"https://p.example", "prod"}));

    for (const char* unknown : {"staging", "", " prod ", "HTTP"}) {
        auto r = find_remote(c, unknown);
        ASSERT_FALSE(r) << unknown;
        EXPECT_EQ(r.error().code, "USAGE");
        EXPECT_EQ(r.error().exit_code, 2);
        EXPECT_EQ(r.error().message, "no remote named `" + std::string(unknown) + "`");
        EXPECT_EQ(r.error().hint, "see `qiv remote list`, or add it: qiv remote add " + std::string(unknown) +
                                      " https://\xE2\x80\xA6");
    }
}

// A user name or password in an address would be stored and shown as it is.
TEST(Addresses, ServerAddressRefusesUserInformation) {
    const std::pair<std::string, std::string> accepted[] = {
        {"a.b/", "https://a.b"},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base"},
        {"https://a.b/users/@me", "https://a.b/users/@me"},  // in the path
        {"https://a.b?to=x@y", "https://a.b?to=x@y"},
        {"https://a.b#x@y", "https://a.b#x@y"},
        {"http:///a.b/x@y", "http:///a.b/x@y"},  // libcurl reads host a.b, path /x@y
    };
    for (const auto& [in, out] : accepted) EXPECT_EQ(server_address(in), out) << in;

    const CliError refused = CliError::usage("a server address must not hold a user name or password");
    for (const char* in : {"https://user:secret@a.b", "https://user@a.b", "HTTP://user@a.b/", "user:secret@a.b",
                           "https://@a.b", "https://a@b@c.d/x", " https://u:p@127.0.0.1:8080/ ",
                           // libcurl passes over a third slash and reads a user
                           "http:///user:secret@127.0.0.1:8080", "HTTPS:///u@a.b/x", "https:///:@a.b"}) {
        EXPECT_EQ(server_address(in), std::unexpected(refused)) << in;
        // Named as a server, too.
        EXPECT_EQ(find_remote(Config{}, in), std::unexpected(refused)) << in;
    }
}

TEST(Addresses, TrimWhiteSpace) {
    EXPECT_EQ(trim_white_space(" \t\r\n x y \xE2\x80\xA8"), "x y");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is no white space
    EXPECT_EQ(trim_white_space("\xC2"), "\xC2");
    EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace qiv
