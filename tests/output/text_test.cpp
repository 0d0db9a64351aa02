#include "output/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/icu_api.hpp"

namespace qiv {
namespace {

TEST(TextTest, UpperCasesInTheRootLocale) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"name_1 x", "NAME_1 X"},
        {"stra\xC3\x9F" "e", "STRASSE"},                        // grows by a character
        {"\xEF\xAC\x81" "\xEF\xAC\x81", "FIFI"},                // ligatures grow twice over
        {"istanbul \xC3\xA9t\xC3\xA9", "ISTANBUL \xC3\x89T\xC3\x89"},  // no Turkish dotted I
        {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},
        {"a\xFF" "b\xC3\xA9", "A\xEF\xBF\xBD" "B\xC3\x89"},     // an ill-formed byte becomes U+FFFD
        {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper(c.in), c.out) << c.in;
}

TEST(TextTest, LowerCasesInTheRootLocale) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"ACME-App 2", "acme-app 2"},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},              // ÀÉÎ
        {"\xC4\xB0", "i\xCC\x87"},                                         // İ grows: i and a combining dot
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                      // capital sharp s
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                                  // an ill-formed byte becomes U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

// Without ICU, ASCII text is still mapped (ICU is not asked for), while any
// other text fails instead of being mapped by the ASCII rule alone.
TEST(TextTest, WithoutIcuOnlyAsciiTextIsMapped) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    EXPECT_EQ(to_upper("due_date 2"), "DUE_DATE 2");
    EXPECT_EQ(to_lower("Acme-App"), "acme-app");
    EXPECT_EQ(to_upper(""), "");
    const CliError missing =
        CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed");
    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), std::unexpected(missing));
    EXPECT_EQ(to_lower("\xC3\x84pfel"), std::unexpected(missing));
    EXPECT_EQ(to_lower("A\xFF"), std::unexpected(missing));  // an ill-formed byte is not ASCII either
}

TEST(TextTest, TrimsUnicodeWhiteSpaceAtTheEnd) {
    EXPECT_EQ(trim_end_white_space("a b \t\n"), "a b");
    EXPECT_EQ(trim_end_white_space("a\xE3\x80\x80\xE2\x80\x83 "), "a");  // ideographic and em space
    EXPECT_EQ(trim_end_white_space("a\xC2\xA0"), "a");                   // no-break space
    EXPECT_EQ(trim_end_white_space("a\xE2\x80\xA6"), "a\xE2\x80\xA6");   // an ellipsis stays
    EXPECT_EQ(trim_end_white_space("a\xE3\x80"), "a\xE3\x80");           // a cut sequence stays
}

}  // namespace
}  // namespace qiv
