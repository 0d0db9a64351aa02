#include "platform/urls.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "support/text_samples.hpp"

namespace qiv {
namespace {

TEST(Urls, NormalizeUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {" a.b/ ", "https://a.b"},
        {"a.b//", "https://a.b"},
        {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base"},
        {"https://a.b", "https://a.b"},
        // A scheme is case-insensitive; the normal form has it in lower case.
        {"HTTPS://a.b", "https://a.b"},
        {"HTTP://host:8080/", "http://host:8080"},
        {"hTtPs://A.b", "https://A.b"},
        {"", "https://"},
        {"///", "https://"},
        {"https://", "https://https:"},
        {"\t\xC2\xA0" "a.b\xE3\x80\x80\n", "https://a.b"},  // Unicode white space trims too
        {"\xC3\xA9.b", "https://\xC3\xA9.b"},               // other letters stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_url(in), out) << "[" << in << "]";
}

// host_of strips one scheme: the name of an address with a second one shows
// the host that libcurl reads ("http"), not the one after it. Profile names
// keep the way they were always made, so stored profiles are still found.
TEST(Urls, HostOfAndAccountHostOf) {
    struct Case {
        std::string address;
        std::string host;
        std::string account_host;
    } cases[] = {
        {"https://a.b.c/", "a.b.c", "a.b.c"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://a.b/base/", "a.b/base", "a.b/base"},
        {"http:///u:p@a.b", "/u:p@a.b", "/u:p@a.b"},
        {"https://https://a.b", "https://a.b", "a.b"},
        {"https://http://a.b", "http://a.b", "a.b"},
        {"http://http://127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"http://https://a.b", "https://a.b", "https://a.b"},
        {" https://a.b", " https://a.b", " https://a.b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_of(c.address), c.host) << c.address;
        EXPECT_EQ(account_host_of(c.address), c.account_host) << c.address;
    }
}

// Listings show a stored address with its user information as "***".
TEST(Urls, MaskUserInformation) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:secret@127.0.0.1:8080", "http://***@127.0.0.1:8080"},
        {"http:///user:secret@127.0.0.1:8080/base", "http:///***@127.0.0.1:8080/base"},
        {"https://a@b@c.d/x", "https://***@c.d/x"},
        {"https://@a.b", "https://***@a.b"},
        // host texts and profile names
        {"/user:secret@a.b", "/***@a.b"},
        {"/user:secret@a.b/acme", "/***@a.b/acme"},
        {"user@a.b/acme", "***@a.b/acme"},
        // A scheme counts only at the start: a "://" further on is part of
        // the path (a text stored before addresses were checked).
        {"http://u:secret@127.0.0.1:8080/x://y", "http://***@127.0.0.1:8080/x://y"},
        {"u:secret@127.0.0.1:8080/x://y/acme", "***@127.0.0.1:8080/x://y/acme"},
        {"u:secret@127.0.0.1:8080/x://y@z/acme", "***@127.0.0.1:8080/x://y@z/acme"},
        {"HTTPS://u:secret@a.b", "HTTPS://***@a.b"},
        // A second scheme right after the first, stored by an older release,
        // hides no password: remote list shows the address so.
        {"https://http://u:secret@a.b", "https://http://***@a.b"},
        {"http://https:///u:secret@a.b/x", "http://https:///***@a.b/x"},
        // A scheme followed by one slash, or any other number, as libcurl
        // passes over them: what an older release stored for "https:/...".
        {"https://https:/user:secret@127.0.0.1:8080", "https://https:/***@127.0.0.1:8080"},
        {"http:/u:secret@a.b", "http:/***@a.b"},
        {"http://ws:/u:secret@a.b/x", "http://ws:/***@a.b/x"},
        {"https://http:////u:secret@a.b", "https://http:////***@a.b"},
        {"https:/u:secret@a.b/acme", "https:/***@a.b/acme"},
        // White space before the scheme (a config.json edited by hand), as
        // normalize_url trims it: passed over, and kept.
        {"\thttps://u:secret@127.0.0.1:2", "\thttps://***@127.0.0.1:2"},
        {"\xE2\x80\x83https://u:secret@127.0.0.1:2", "\xE2\x80\x83https://***@127.0.0.1:2"},
        {" \n http:///u:secret@a.b/x ", " \n http:///***@a.b/x "},
        {"\tu:secret@a.b/acme", "\t***@a.b/acme"},
        // Whatever stands before a scheme: characters shown as nothing (a
        // byte-order mark, in the scheme, among its slashes), what an older
        // release stored for a typed byte-order mark, any other text.
        {"\xEF\xBB\xBFhttp://u:secret@127.0.0.1:9", "\xEF\xBB\xBFhttp://***@127.0.0.1:9"},
        {"https://\xEF\xBB\xBFhttp://u:secret@a.b", "https://\xEF\xBB\xBFhttp://***@a.b"},
        {"\xEF\xBB\xBFhttp://u:secret@a.b/acme", "\xEF\xBB\xBFhttp://***@a.b/acme"},
        {"ht\xE2\x80\x8Btp://u:secret@a.b", "ht\xE2\x80\x8Btp://***@a.b"},
        {"http:\xE2\x80\x8B/\xE2\x81\xA0/u:secret@a.b", "http:\xE2\x80\x8B/\xE2\x81\xA0/***@a.b"},
        {"1http://u:secret@a.b", "1http://***@a.b"},
        {"<http://u:secret@a.b>", "<http://***@a.b>"},
        {"\x01http://u:secret@a.b", "\x01http://***@a.b"},
        // Every reading's user information goes.
        {"x@http://u:secret@a.b", "***@http://***@a.b"},
        {"u:secret@a.b:/x", "***@a.b:/x"},
        // nothing to hide
        {"https://a.b/users/@me", "https://a.b/users/@me"},
        {"\thttps://a.b/users/@me", "\thttps://a.b/users/@me"},
        {" ", " "},
        {"a.b/x://u@c.d/acme", "a.b/x://u@c.d/acme"},
        {"https://a.b/x:/u@c.d", "https://a.b/x:/u@c.d"},
        {"\xEF\xBB\xBFhttps://a.b/users/@me", "\xEF\xBB\xBFhttps://a.b/users/@me"},
        {"a.b/acme", "a.b/acme"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_user_information(in), out) << in;
}

// A profile is shown as its masked host followed by its slug: the name of
// the profile where nothing is to be hidden.
TEST(Urls, ShownAccountOf) {
    struct Case {
        std::string address;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080/acme"},
        {"https://a.b/base", "a.b/base/acme"},
        {"http://user:secret@127.0.0.1:8080", "***@127.0.0.1:8080/acme"},
        {"http:///user:secret@127.0.0.1:8080", "/***@127.0.0.1:8080/acme"},
        {"http://u:secret@127.0.0.1:8080/x://y", "***@127.0.0.1:8080/x://y/acme"},
        // Stored before a second scheme was refused: named as its host.
        {"http://http://127.0.0.1:8080", "127.0.0.1:8080/acme"},
        {"https://http://u:secret@127.0.0.1:8080", "***@127.0.0.1:8080/acme"},
        {"https://https:/u:secret@127.0.0.1:8080", "https:/***@127.0.0.1:8080/acme"},
        {"http://ws:/u:secret@127.0.0.1:8080", "ws:/***@127.0.0.1:8080/acme"},
        {"\thttps://u:secret@127.0.0.1:2", "\thttps://***@127.0.0.1:2/acme"},
        {"\xE2\x80\x83https://u:secret@127.0.0.1:2", "\xE2\x80\x83https://***@127.0.0.1:2/acme"},
        {"\xEF\xBB\xBFhttp://u:secret@127.0.0.1:9", "\xEF\xBB\xBFhttp://***@127.0.0.1:9/acme"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_account_of(c.address, "acme"), c.shown) << c.address;
        EXPECT_EQ(c.shown.find("secret"), std::string::npos);
        // The host as listings and messages show it hides it too.
        EXPECT_EQ(shown_host_of(c.address).find("secret"), std::string::npos) << c.address;
    }
}

// A character shown as nothing before the scheme of a stored address (or
// after the scheme that an older release put in front of it) hides no
// password from the listings and messages; at the ends of a typed address,
// it goes as white space does.
TEST(Urls, CharactersShownAsNothingBeforeTheScheme) {
    for (const std::string& c : test::invisible_characters) {
        SCOPED_TRACE(testing::PrintToString(c));
        for (const std::string& before : {c, "https://" + c, c + " " + c}) {
            const std::string address = before + "http://u:secret@127.0.0.1:9";
            EXPECT_TRUE(address_holds_user_information(address));
            EXPECT_EQ(mask_user_information(address), before + "http://***@127.0.0.1:9");
            EXPECT_EQ(shown_host_of(address).find("secret"), std::string::npos);
            EXPECT_EQ(shown_account_of(address, "acme").find("secret"), std::string::npos);
        }
        EXPECT_EQ(trim_address(c + " http://u:secret@127.0.0.1:9/" + c), "http://u:secret@127.0.0.1:9/");
    }
}

}  // namespace
}  // namespace qiv
