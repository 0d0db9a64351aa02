#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qiv {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x80\xA6", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"a\x80", false},
        // Around the eight-byte blocks of plain ASCII.
        {"1234567\xFF", false},
        {"12345678\xFF", false},
        {"123456789\xFF", false},
        {"1234567\xC3\xA9" "abcdefgh", true},   // a character across two blocks
        {"123456\xF0\x9F\x98\x80" "abcdefgh", true},
        {"12345678abcdefgh\xE2\x80", false},  // cut short after two blocks
        {"12345678\xED\xA0\x80" "abcdefgh", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Env, InvalidUtf8CountsAsUnsetAndEmptyAsPresent) {
    ::setenv("QIV_TEST_ENV_EMPTY", "", 1);
    ::setenv("QIV_TEST_ENV_BAD", "\xFF", 1);
    ::unsetenv("QIV_TEST_ENV_NONE");
    EXPECT_TRUE(env_present("QIV_TEST_ENV_EMPTY"));
    EXPECT_EQ(env_text("QIV_TEST_ENV_EMPTY"), "");
    EXPECT_FALSE(env_present("QIV_TEST_ENV_BAD"));
    EXPECT_FALSE(env_present("QIV_TEST_ENV_NONE"));
}

}  // namespace
}  // namespace qiv
