#include "platform/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace qiv {
namespace {

// The built-in table is the Unicode White_Space property, as ICU has it.
TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) << std::hex << static_cast<unsigned>(c);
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

}  // namespace
}  // namespace qiv
