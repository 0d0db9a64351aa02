#include "output/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/icu_api.hpp"
#include "support/text_samples.hpp"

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
    // The hint names the package of the ICU of the build.
    const CliError missing =
        CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")
            .with_hint("install it with: apt install libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM));
    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), std::unexpected(missing));
    EXPECT_EQ(to_lower("\xC3\x84pfel"), std::unexpected(missing));
    EXPECT_EQ(to_lower("A\xFF"), std::unexpected(missing));  // an ill-formed byte is not ASCII either
}

using test::red_heart;
using test::repeat;

TEST(TextTest, DisplayWidthCountsTheColumnsOfATerminal) {
    const struct {
        const char* what;
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc def", 7},
        {"an escape as printed", "\\u001b[2J", 9},
        {"Latin below the combining marks", "\xC3\xA9\xC3\x9F\xC5\x82\xC9\x90", 4},
        {"no-break space and soft hyphen", "\xC2\xA0\xC2\xAD", 2},
        {"Greek and Cyrillic", "\xCE\xB1\xCE\xB2\xD0\x96", 3},
        {"CJK ideographs", "\xE6\x97\xA5\xE6\x9C\xAC", 4},
        {"an ideograph of plane 2", "\xF0\xA0\x80\x80", 2},
        {"Hangul syllable", "\xED\x95\x9C", 2},
        {"conjoining Hangul: one syllable", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},
        {"fullwidth and halfwidth forms", "\xEF\xBC\xA1\xEF\xBD\xB1", 3},
        {"ideographic space", "\xE3\x80\x80", 2},
        {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80", 4},
        {"combining acute and tilde", "e\xCC\x81n\xCC\x83", 2},
        {"enclosing keycap without a selector", "1\xE2\x83\xA3", 1},
        {"zero-width space, joiners, marks", "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F", 0},
        {"word joiner and byte order mark", "\xE2\x81\xA0\xEF\xBB\xBF", 0},
        {"ambiguous width counts one", "\xE2\x80\xA6\xE2\x80\x94\xC2\xB0", 3},
        {"ill-formed parts count one each", "a\xFF\xE2\x80", 3},
        {"an ill-formed part takes a mark as U+FFFD does", "\xFF\xCC\x81" "a", 2},
        // A grapheme cluster is measured as one.
        {"emoji by a variation selector", red_heart, 2},
        {"the same character without it", "\xE2\x9D\xA4", 1},
        {"thirty of them", repeat(red_heart, 30), 60},
        {"after ASCII", "ab" + red_heart + "c", 5},
        {"keycap", "#\xEF\xB8\x8F\xE2\x83\xA3", 2},
        {"Latin emoji by a selector", "\xC2\xA9\xEF\xB8\x8F \xC2\xA9", 4},
        {"a selector after a letter", "a\xEF\xB8\x8F", 1},
        {"skin-tone modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},
        {"modifier on a text-style emoji", "\xE2\x98\x9D\xF0\x9F\x8F\xBD", 2},
        {"modifier alone", "\xF0\x9F\x8F\xBD", 2},
        {"emoji joined by U+200D",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6", 2},
        {"a text-style emoji joined by U+200D", "\xE2\x9D\xA4\xE2\x80\x8D\xF0\x9F\x94\xA5", 2},
        {"letters around U+200D", "a\xE2\x80\x8D" "b", 2},
        {"flag: two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},
        {"one regional indicator", "\xF0\x9F\x87\xA9", 2},
        {"Hangul fillers", "\xE3\x85\xA4\xEF\xBE\xA0", 0},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", 2},
        {"a prepended sign and its digits", "\xD8\x80" "12", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.columns) << c.what;
}

// A cluster that is no emoji takes the columns of all its characters: the
// spacing vowel signs of Indic scripts and Thai's U+0E33 take one each, as
// terminals draw them (the Indic and Thai rows are what glibc's wcswidth
// gives in C.UTF-8), while nonspacing marks and the conjoining Hangul vowels
// and finals take none. Emoji clusters are two however many characters
// they hold.
TEST(TextTest, DisplayWidthOfEachScript) {
    const struct {
        const char* what;
        std::string text;
        std::size_t columns;
    } cases[] = {
        // ह ि न ् द ी: two vowel signs (Mc) and a virama (Mn).
        {"Devanagari", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80", 5},
        {"Devanagari syllable with a spacing vowel sign", "\xE0\xA4\x95\xE0\xA4\xBF", 2},
        // ব া ং ল া: three spacing marks.
        {"Bengali", "\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2\xE0\xA6\xBE", 5},
        // த ம ி ழ ்: a vowel sign (Mc) and a virama (Mn).
        {"Tamil", "\xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D", 4},
        // น ้ ำ ใ จ: a tone mark (Mn) and U+0E33 in the first cluster.
        {"Thai with U+0E33", "\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\xE0\xB9\x83\xE0\xB8\x88", 4},
        {"Thai letters alone", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
         7},
        {"Hangul jamo: leading, vowel, final", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},
        {"Hangul jamo: two syllables", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xAE\xE1\x86\xA8", 4},
        {"Hangul jamo of the extended blocks", "\xEA\xA5\xA0\xED\x9E\xB0\xED\x9F\x8B", 2},
        {"precomposed Hangul syllables", "\xED\x95\x9C\xEA\xB5\xAD", 4},
        {"precomposed syllable and a final jamo", "\xED\x95\x98\xE1\x86\xAB", 2},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 6},
        {"combining Latin", "e\xCC\x81", 1},
        {"Latin with two marks", "a\xCC\x81\xCC\xA3" "b", 2},
        {"skin-tone modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},
        {"flag", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 2},
        {"family joined by U+200D",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6", 2},
        {"keycap", "#\xEF\xB8\x8F\xE2\x83\xA3", 2},
        {"heart by a variation selector", red_heart, 2},
        {"scripts side by side",
         "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 \xE6\x97\xA5 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
         " \xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D",
         5 + 1 + 2 + 1 + 2 + 1 + 4},
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.columns) << c.what;
}

// Without ICU, ASCII is measured as ever and every other character takes
// one column: the table is still printed.
TEST(TextTest, WithoutIcuEachCharacterIsOneColumn) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("\xC3\xA9"), 1u);
    EXPECT_EQ(display_width("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);
    EXPECT_EQ(display_width("e\xCC\x81\xE2\x80\x8B"), 3u);
    EXPECT_EQ(display_width("a" + red_heart), 3u);
    EXPECT_EQ(display_width("\xE3\x85\xA4\xFF"), 2u);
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
