#include "config/addresses.hpp"
#include "platform/shell_words.hpp"

#include <gtest/gtest.h>

#include "config/key_store.hpp"
#include "platform/icu_api.hpp"
#include "support/text_samples.hpp"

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
        // Never a name that a command line would read as an option.
        {{}, "http://--help.localhost:8080", "help"},
        {{}, "https://-a-.b", "a-"},
        {{}, "https://qiv.-x.b", "x"},
        {{}, "https://-.b", "server"},
        {{}, "https://-!-.b", "server"},
        {with_remotes({{"help", "https://x"}}), "https://--help.b", "help-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(derive_remote_name(c.config, c.address), c.name) << c.address;
}

TEST(Addresses, RemoteNameRules) {
    EXPECT_EQ(remote_name_chars("a.B-c_d é9"), "aB-c_d9");
    for (const char* ok : {"a", "prod", "a-b_c9", "abcdefghijklmnopqrstuvwxyz012345", "a-", "_x", "0--"}) {
        EXPECT_TRUE(is_valid_remote_name(ok)) << ok;
    }
    for (const char* bad : {"", "Prod", "a.b", "a b", "abcdefghijklmnopqrstuvwxyz0123456", "\xC3\xA9", "-", "-x",
                            "--help"}) {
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
    // A stored address that ends with a character shown as nothing (typed
    // before such characters were trimmed) is still its remote's.
    Config stored = with_remotes({{"z", "https://a.b/x\xE2\x80\x8B"}});
    EXPECT_EQ(find_remote_by_url(stored, "https://a.b/x\xE2\x80\x8B"), "z");
    EXPECT_EQ(ensure_remote(stored, "https://a.b/x\xE2\x80\x8B"), "z");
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

    // The hint names no placeholder address, and a remote name only where
    // `remote add` takes it.
    for (const auto& [unknown, name] : {std::pair{"staging", "staging"}, std::pair{"", "NAME"},
                                        std::pair{" prod ", "NAME"}, std::pair{"HTTP", "NAME"},
                                        std::pair{"-x", "NAME"}}) {
        auto r = find_remote(c, unknown);
        ASSERT_FALSE(r) << unknown;
        EXPECT_EQ(r.error().code, "USAGE");
        EXPECT_EQ(r.error().exit_code, 2);
        EXPECT_EQ(r.error().message, "no remote named `" + std::string(unknown) + "`");
        EXPECT_EQ(r.error().hint, "see `qiv remote list`, or add it: qiv remote add " + std::string(name) + " ADDRESS");
    }
}

// A user name or password in an address would be stored and shown as it is.
TEST(Addresses, ServerAddressRefusesUserInformation) {
    const std::pair<std::string, std::string> accepted[] = {
        {"a.b/", "https://a.b"},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base"},
        {"https://a.b/users/@me", "https://a.b/users/@me"},  // in the path
    };
    for (const auto& [in, out] : accepted) EXPECT_EQ(server_address(in), out) << in;

    const CliError refused = CliError::usage("a server address must not hold a user name or password");
    for (const char* in : {"https://user:secret@a.b", "https://user@a.b", "HTTP://user@a.b/", "user:secret@a.b",
                           "https://@a.b", "https://a@b@c.d/x", " https://u:p@127.0.0.1:8080/ ",
                           // libcurl passes over a third slash and reads a user
                           "http:///user:secret@127.0.0.1:8080", "HTTPS:///u@a.b/x", "https:///:@a.b",
                           // read after a second scheme with one slash, as libcurl would not
                           "https:/user:secret@127.0.0.1:8080", "http://ws:/u:secret@a.b", "http:/\\usr:pw@h"}) {
        EXPECT_EQ(server_address(in), std::unexpected(refused)) << in;
        // Named as a server, too.
        EXPECT_EQ(find_remote(Config{}, in), std::unexpected(refused)) << in;
    }
    // Characters shown as nothing at the ends (a byte-order mark before a
    // pasted address) go as white space does, and the rest is read as shown.
    for (const std::string& c : test::invisible_characters) {
        SCOPED_TRACE(testing::PrintToString(c));
        EXPECT_EQ(server_address(c + "http://127.0.0.1:9/" + c), "http://127.0.0.1:9");
        EXPECT_EQ(server_address(c + "http://u:secret@127.0.0.1:9"), std::unexpected(refused));
        EXPECT_EQ(find_remote(Config{}, c + "http://u:secret@127.0.0.1:9"), std::unexpected(refused));
        EXPECT_EQ(find_remote(Config{}, c + " http:/u:secret@127.0.0.1:9"), std::unexpected(refused));
    }
}

// An address is refused, with nothing stored or sent, where libcurl would
// reach another server than qiv names, or none: the discovery path must
// follow the address, and a profile's name must name its server.
TEST(Addresses, ServerAddressRefusesWhatLibcurlReadsOtherwise) {
    struct Case {
        std::string typed;
        std::string url;  // quoted in the message: its normal form, or as typed
        std::string reason;
    } cases[] = {
        {"http://http://127.0.0.1:8080", "http://http://127.0.0.1:8080", "it names a second scheme"},
        {"https://HTTP://a.b", "https://HTTP://a.b", "it names a second scheme"},
        {"https:///", "https://https:", "it names a second scheme"},
        {"https://", "https://https:", "it names a second scheme"},
        {"http:///127.0.0.1:8080", "http:///127.0.0.1:8080", "it has more than two slashes after the scheme"},
        {"http:////127.0.0.1:8080", "http:////127.0.0.1:8080", "it has more than two slashes after the scheme"},
        {"http:///a.b/x@y", "http:///a.b/x@y", "it has more than two slashes after the scheme"},
        {"http://127.0.0.1:99999", "http://127.0.0.1:99999", "its port is not a number from 1 to 65535"},
        {"http://127.0.0.1:0", "http://127.0.0.1:0", "its port is not a number from 1 to 65535"},
        {"http://127.0.0.1:80a", "http://127.0.0.1:80a", "its port is not a number from 1 to 65535"},
        {"a.b:1:2", "https://a.b:1:2", "its port is not a number from 1 to 65535"},
        {"http://a\x01" "b", "http://a\x01" "b", "it holds white space or a control character"},
        {"http://a.b/\x7f", "http://a.b/\x7f", "it holds white space or a control character"},
        {"https://a\xC2\x85.b", "https://a\xC2\x85.b", "it holds white space or a control character"},
        {"https://a b", "https://a b", "it holds white space or a control character"},
        {"http://a%41b", "http://a%41b", "its host holds `%`"},
        // An IPv6 zone is written "%25" and then letters, digits, "-", ".",
        // "_" or "~"; any other "%" stays refused.
        {"http://[::1%eth0]:8080", "http://[::1%eth0]:8080", "its host holds `%`"},
        {"http://[::1%25]:8080", "http://[::1%25]:8080", "its host holds `%`"},
        {"http://[::1%25e%30]:8080", "http://[::1%25e%30]:8080", "its host holds `%`"},
        {"http://[::1%25eth0%25x]:8080", "http://[::1%25eth0%25x]:8080", "its host holds `%`"},
        {"http://a.b%25eth0", "http://a.b%25eth0", "its host holds `%`"},
        {"", "https://", "it names no host"},
        {"https://:8080", "https://:8080", "it names no host"},
        {"http://[]:8080", "http://[]:8080", "it names no host"},
        {"http://[::1:8080", "http://[::1:8080", "its host lacks the closing `]`"},
        {"http://127.0.0.1:8080?usr:pw@x", "http://127.0.0.1:8080?usr:pw@x", "it holds a query"},
        {"https://a.b?to=x@y", "https://a.b?to=x@y", "it holds a query"},
        {"https://a.b/base?x", "https://a.b/base?x", "it holds a query"},
        {"http://127.0.0.1:8080#x", "http://127.0.0.1:8080#x", "it holds a fragment"},
        {"https://a.b#x@y", "https://a.b#x@y", "it holds a fragment"},
        // A host followed by ":" and "//": libcurl reaches that host on the
        // default port, with the rest as the path, whatever the name.
        {"http://ws://127.0.0.1:8080", "http://ws://127.0.0.1:8080", "it names a second scheme"},
        {"http://localhost://127.0.0.1:8080", "http://localhost://127.0.0.1:8080", "it names a second scheme"},
        {"https://FTP://a.b/x", "https://FTP://a.b/x", "it names a second scheme"},
        {"http://ws+unix://a.b", "http://ws+unix://a.b", "it names a second scheme"},
        {"http://[::1]://127.0.0.1:8080", "http://[::1]://127.0.0.1:8080", "it names a second scheme"},
        {"https://a.b:///x", "https://a.b:///x", "it names a second scheme"},
        {"https:/a.b", "https://https:/a.b", "it names a second scheme"},
        // A host followed by ":" and one slash: an empty port before a path,
        // which libcurl reads as the default port (an older release stored
        // such addresses). The address without the ":" is named where it
        // passes.
        {"https://a.b:/base", "https://a.b:/base", "it has an empty port (`https://a.b/base` names the same server)"},
        {" HTTPS://a.b:/base/ ", "https://a.b:/base", "it has an empty port (`https://a.b/base` names the same server)"},
        {"http://127.0.0.1:/x", "http://127.0.0.1:/x", "it has an empty port (`http://127.0.0.1/x` names the same server)"},
        {"http://[::1]:/x", "http://[::1]:/x", "it has an empty port (`http://[::1]/x` names the same server)"},
        {"http://127.0.0.1:/127.0.0.1:8080", "http://127.0.0.1:/127.0.0.1:8080",
         "it has an empty port (`http://127.0.0.1/127.0.0.1:8080` names the same server)"},
        {"http://ws:/x", "http://ws:/x", "it has an empty port (`http://ws/x` names the same server)"},
        {"https://127.1:/x", "https://127.1:/x", "it has an empty port"},
        {"http://:/x", "http://:/x", "it names no host"},
        // Another scheme than http or https, quoted as typed (trimmed), a
        // user name or password masked: no scheme in front that nobody typed.
        {"ftp://127.0.0.1:1", "ftp://127.0.0.1:1", "only http:// and https:// addresses are taken"},
        {" FTP://a.b/ ", "FTP://a.b/", "only http:// and https:// addresses are taken"},
        {"ws+unix://a.b", "ws+unix://a.b", "only http:// and https:// addresses are taken"},
        {"localhost://127.0.0.1:8080", "localhost://127.0.0.1:8080", "only http:// and https:// addresses are taken"},
        {"ftp://user:secret@a.b/x", "ftp://***@a.b/x", "only http:// and https:// addresses are taken"},
        {"ftp:///u:secret@a.b", "ftp:///***@a.b", "only http:// and https:// addresses are taken"},
        {"\xEF\xBB\xBF" "ftp://u:secret@a.b", "ftp://***@a.b", "only http:// and https:// addresses are taken"},
        {"http:/\\h", "https://http:/\\h", "it holds a backslash"},
        {"https://a.b\\x", "https://a.b\\x", "it holds a backslash"},
        // Only libcurl's parser tells these.
        {"https://127.1", "https://127.1", "it would reach `https://127.0.0.1:443`, not `https://127.1:443`"},
        {"http://0x7f.1:8080", "http://0x7f.1:8080", "it would reach `http://127.0.0.1:8080`, not `http://0x7f.1:8080`"},
        {"https://a<b", "https://a<b", "it can't be read as a web address"},
        {"http://[::1%25abcdefghijklmnop]:8080", "http://[::1%25abcdefghijklmnop]:8080",
         "it can't be read as a web address"},
        // libcurl turns such a host into its ASCII form only in a UTF-8
        // locale, and maps look-alikes onto hosts nobody named.
        {"http://b\xC3\xBC" "cher.example", "http://b\xC3\xBC" "cher.example",
         "its host holds characters outside ASCII (its ASCII form is `xn--bcher-kva.example`)"},
        {"https://\xC3\xA9t\xC3\xA9.b", "https://\xC3\xA9t\xC3\xA9.b",
         "its host holds characters outside ASCII (its ASCII form is `xn--t-9fab.b`)"},
        {"HTTPS://B\xC3\x9C" "CHER.example:8443/x", "https://B\xC3\x9C" "CHER.example:8443/x",
         "its host holds characters outside ASCII (its ASCII form is `xn--bcher-kva.example`)"},
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91:8080",
         "http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91:8080",
         "its host holds characters outside ASCII (its ASCII form is `127.0.0.1`)"},
        {"https://\xEF\xBD\x85xample.com", "https://\xEF\xBD\x85xample.com",
         "its host holds characters outside ASCII (its ASCII form is `example.com`)"},
        // An ASCII form that is itself refused ("https://1" would reach
        // 0.0.0.1) is none to name.
        {"https://\xE2\x91\xA0", "https://\xE2\x91\xA0", "its host holds characters outside ASCII"},
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x91:8080",
         "http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x91:8080", "its host holds characters outside ASCII"},
        // No ASCII form: a fullwidth colon, a character that IDNA disallows,
        // bytes that are no UTF-8, an IPv6 host.
        {"https://a\xEF\xBC\x9A" "1", "https://a\xEF\xBC\x9A" "1", "its host holds characters outside ASCII"},
        {"https://a\xE2\x80\xAE" "b.c", "https://a\xE2\x80\xAE" "b.c", "its host holds characters outside ASCII"},
        {"https://a\xFF.b", "https://a\xFF.b", "its host holds characters outside ASCII"},
        {"http://[::\xC3\xA9]:8080", "http://[::\xC3\xA9]:8080", "its host holds characters outside ASCII"},
    };
    for (const Case& c : cases) {
        // Quoted as every value in a message is: escaped where a terminal
        // would act on it.
        const CliError refused = CliError::usage(framed(c.url) + " is not a valid server address: " + c.reason);
        const Result<std::string> typed = server_address(c.typed);
        ASSERT_FALSE(typed) << c.typed << " -> " << *typed;
        EXPECT_EQ(typed.error().message, refused.message) << c.typed;
        EXPECT_EQ(typed.error(), refused) << c.typed;
        // Named as a server, too (the empty text names no remote there).
        if (!c.typed.empty()) {
            EXPECT_EQ(find_remote(Config{}, c.typed), std::unexpected(refused)) << c.typed;
        }
    }
}

// Without ICU a host outside ASCII is still refused, only without its
// ASCII form.
TEST(Addresses, NonAsciiHostsAreRefusedWithoutIcu) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    EXPECT_EQ(server_address("http://b\xC3\xBC" "cher.example"),
              std::unexpected(CliError::usage("`http://b\xC3\xBC" "cher.example` is not a valid server address: "
                                              "its host holds characters outside ASCII")));
}

// Every address accepted before that passes the checks keeps its normal
// form, its remote's name and its profiles' names: stored configurations
// rely on them.
TEST(Addresses, AcceptedAddressesKeepTheirNames) {
    struct Case {
        std::string typed;
        std::string url;
        std::string remote;
        std::string profile;  // of the workspace acme
    } cases[] = {
        {" a.b/ ", "https://a.b", "a", "a.b/acme"},
        {"\xEF\xBB\xBFhttps://a.b/\xE2\x80\x8B", "https://a.b", "a", "a.b/acme"},
        {"HTTPS://Staging.B.C", "https://Staging.B.C", "staging", "Staging.B.C/acme"},
        {"https://qiv.b.c:443/", "https://qiv.b.c:443", "b", "qiv.b.c:443/acme"},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base", "127", "127.0.0.1:8080/base/acme"},
        {"http://localhost:3000", "http://localhost:3000", "localhost", "localhost:3000/acme"},
        {"localhost:8080", "https://localhost:8080", "localhost", "localhost:8080/acme"},
        {"http://[::1]:8080", "http://[::1]:8080", "server", "[::1]:8080/acme"},
        {"https://a.b:", "https://a.b:", "a", "a.b:/acme"},
        {"https://a.b:08080", "https://a.b:08080", "a", "a.b:08080/acme"},
        {"https://a.b/users/@me", "https://a.b/users/@me", "a", "a.b/users/@me/acme"},
        {"https://a.b//x", "https://a.b//x", "a", "a.b//x/acme"},
        {"https://my_app.b.c", "https://my_app.b.c", "my_app", "my_app.b.c/acme"},
        {"https://a.b/\xC3\xA9t\xC3\xA9", "https://a.b/\xC3\xA9t\xC3\xA9", "a", "a.b/\xC3\xA9t\xC3\xA9/acme"},
        {"https://a.b/x://y", "https://a.b/x://y", "a", "a.b/x://y/acme"},
        // IPv6 addresses in every spelling, compared with libcurl's by the
        // address they give; a zone written "%25".
        {"http://[0::1]:8080", "http://[0::1]:8080", "0", "[0::1]:8080/acme"},
        {"http://[::0001]:8080", "http://[::0001]:8080", "server", "[::0001]:8080/acme"},
        {"http://[0:0:0:0:0:0:0:1]:8080", "http://[0:0:0:0:0:0:0:1]:8080", "0", "[0:0:0:0:0:0:0:1]:8080/acme"},
        {"http://[2001:db8:0:0:0:0:0:1]", "http://[2001:db8:0:0:0:0:0:1]", "2001", "[2001:db8:0:0:0:0:0:1]/acme"},
        {"HTTP://[2001:DB8::1]/", "http://[2001:DB8::1]", "2001", "[2001:DB8::1]/acme"},
        {"http://[::ffff:127.0.0.1]:8080", "http://[::ffff:127.0.0.1]:8080", "server", "[::ffff:127.0.0.1]:8080/acme"},
        {"http://[::FFFF:7F00:1]:8080/base", "http://[::FFFF:7F00:1]:8080/base", "server",
         "[::FFFF:7F00:1]:8080/base/acme"},
        {"http://[fe80::1%25eth0]:8080", "http://[fe80::1%25eth0]:8080", "fe80", "[fe80::1%25eth0]:8080/acme"},
        {"http://[fe80:0::1%25en-0.1_~]", "http://[fe80:0::1%25en-0.1_~]", "fe80", "[fe80:0::1%25en-0.1_~]/acme"},
        {"http://[::1%25lo]:08080/", "http://[::1%25lo]:08080", "server", "[::1%25lo]:08080/acme"},
        {"https://http.example.com", "https://http.example.com", "http", "http.example.com/acme"},
        {"https://qiv.example.com", "https://qiv.example.com", "example", "qiv.example.com/acme"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_address(c.typed), c.url) << c.typed;
        EXPECT_EQ(derive_remote_name(Config{}, c.url), c.remote) << c.typed;
        Profile profile;
        profile.host = c.url;
        profile.workspace_slug = "acme";
        EXPECT_EQ(key_account(profile), c.profile) << c.typed;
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
