#include "platform/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <utility>

#include "support/text_samples.hpp"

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

// The control characters are general category Cc, as ICU has it.
// The run of printable ASCII is found eight bytes at a time: every length
// around the blocks, with one byte of each kind that ends the run at every
// place, against a byte-by-byte count.
TEST(Utf8, PrintableAsciiRunEndsAtTheFirstOtherByte) {
    const auto counted = [](std::string_view text) {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= 0x20 && text[n] <= 0x7E) ++n;
        return n;
    };
    for (std::size_t size = 0; size <= 20; ++size) {
        const std::string plain(size, 'a');
        EXPECT_EQ(printable_ascii_prefix(plain), size);
        for (std::size_t at = 0; at < size; ++at) {
            for (const char other : {'\0', '\x1f', '\x7f', '\x80', '\xff', '\t', '\n'}) {
                std::string text = plain;
                text[at] = other;
                // Bytes either side of the edges of the printable range.
                if (at + 1 < size) text[at + 1] = '\x7e';
                if (at > 0) text[at - 1] = ' ';
                EXPECT_EQ(printable_ascii_prefix(text), counted(text)) << size << " " << at << " " << int(other);
            }
        }
    }
}

TEST(Utf8, ControlIsTheUnicodeCategory) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(is_control(c), u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR) << std::hex << static_cast<unsigned>(c);
    }
}

// The built-in table is the Unicode White_Space property, as ICU has it.
TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) << std::hex << static_cast<unsigned>(c);
    }
}

// The built-in table is the Unicode Default_Ignorable_Code_Point property,
// as ICU has it.
TEST(Utf8, DefaultIgnorableIsTheUnicodeProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(is_default_ignorable(c),
                  u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0)
            << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Utf8, TrimsWhiteSpaceAtTheEnds) {
    struct Case {
        std::string text, both, end;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t a b \r\n", "a b", " \t a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x"},   // no-break space, ideographic space
        {"x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // zero-width space is no white space
        {"x \xFF", "x \xFF", "x \xFF"},                // an ill-formed byte stops the trim
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
        EXPECT_EQ(trim_end_white_space(c.text), c.end) << c.text;
    }
}

// A pasted value loses the characters shown as nothing at its ends too, mixed
// with white space, and keeps those inside.
TEST(Utf8, TrimsWhiteSpaceAndIgnorableAtTheEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\xEF\xBB\xBF" "a.b", "a.b"},                                  // byte-order mark
        {" \xE2\x80\x8B\t\xEF\xBB\xBF" "a\xC2\xAD" "b\xE2\x81\xA0 \n", "a\xC2\xAD" "b"},  // soft hyphen inside
        {"\xF3\xA0\x80\x81x\xE2\x80\x8E", "x"},                       // a tag, a left-to-right mark
        {"\xEF\xBB\xBF\xFF" "a", "\xFF" "a"},                           // an ill-formed byte stops the trim
        {"\xEF\xBB\xBF", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space_and_ignorable(in), out) << in;
    for (const std::string& c : test::invisible_characters) {
        EXPECT_EQ(trim_white_space_and_ignorable(c + "x" + c), "x") << testing::PrintToString(c);
    }
}

TEST(Utf8, IllFormedPartsBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(to_valid_utf8(""), "");
    EXPECT_EQ(to_valid_utf8("qiv 0.6.0 \xC3\xA9\xF0\x9F\x98\x80"), "qiv 0.6.0 \xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a" + fffd + "b");
    // A truncated sequence is one maximal part; a lone continuation byte is one.
    EXPECT_EQ(to_valid_utf8("\xE2\x82x\x80"), fffd + "x" + fffd);
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), fffd + fffd + fffd);  // a surrogate
    EXPECT_EQ(to_valid_utf8("end\xF0\x9F"), "end" + fffd);
}

}  // namespace
}  // namespace qiv
