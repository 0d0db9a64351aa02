#include "json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "platform/env.hpp"

namespace qiv {
namespace {

std::string double_text(double value) {
    std::string out;
    write_json_double(out, value);
    return out;
}

std::string string_json(std::string_view text, JsonEscapes escapes = JsonEscapes::standard) {
    std::string out;
    write_json_string(out, text, escapes);
    return out;
}

// A text and its JSON string literal.
struct StringCase {
    std::string text;
    std::string json;
};

// Long strings are scanned eight bytes at a time: `special` is written as
// its literal wherever it stands in such a block (at 0 to 18 of a string of
// letters), and the text reads back as the same value.
void expect_at_every_position(const StringCase& special, JsonEscapes escapes = JsonEscapes::standard) {
    const std::string plain = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t at = 0; at <= 18; ++at) {
        const std::string text = plain.substr(0, at) + special.text + plain.substr(at);
        const std::string json = string_json(text, escapes);
        EXPECT_EQ(json, "\"" + plain.substr(0, at) + special.json + plain.substr(at) + "\"")
            << special.json << " at " << at;
        if (is_valid_utf8(text)) {
            EXPECT_EQ(JsonValue::parse(json), text) << special.json << " at " << at;
        }
    }
}

TEST(JsonNumbers, FloatsFollowThePlainAndExponentRules) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {1000.0, "1000.0"},
        {123456.789, "123456.789"},
        {0.00001, "0.00001"},  // lower bound of plain notation
        {0.00001234, "0.00001234"},
        {9.999999999999999e-6, "9.999999999999999e-6"},  // just below it
        {1.5e-6, "1.5e-6"},
        {-2.5e-7, "-2.5e-7"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},  // just below 1e16
        {1e16, "1e+16"},
        {-1e16, "-1e+16"},
        {1.23e20, "1.23e+20"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},  // smallest subnormal
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

TEST(JsonNumbers, FloatTextReadsBackAsTheSameValue) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = double_text(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // Also through the JSON reader, the way a peer reads it.
        EXPECT_EQ(JsonValue::parse(text).get<double>(), value) << text;
    }
}

TEST(JsonNumbers, ValuesAreWrittenFromTheirValueNotTheirText) {
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"1.50", "1.5"},
        {"1E3", "1000.0"},
        {"-0", "0"},  // the reader makes an integer of it
        {"-0.0", "-0.0"},
        {"42", "42"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"1e-7", "1e-7"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_json_compact(JsonValue::parse(c.input)), c.output) << c.input;
}

TEST(JsonStrings, EscapesExactlyTheRequiredCharacters) {
    const StringCase cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a/b", R"("a/b")"},  // the solidus stays
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f", "\"\x7f\""},  // DEL is not a control below U+0020
        {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // line separator unescaped
    };
    for (const StringCase& c : cases) EXPECT_EQ(string_json(c.text), c.json);
}

// Every character that needs care is found wherever it stands in a long
// string, and its neighbours in the byte order (' ', '!', '#', '[', ']',
// DEL) are copied as they are.
TEST(JsonStrings, EveryPositionInALongString) {
    const StringCase specials[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\n", R"(\n)"},
        {"\x1f", R"(\u001f)"},
        {std::string(1, '\0'), R"(\u0000)"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xE2\x80", "\xEF\xBF\xBD"},
        {" ", " "},
        {"!", "!"},
        {"#", "#"},
        {"[", "["},
        {"]", "]"},
        {"\x7F", "\x7F"},
    };
    for (const StringCase& special : specials) expect_at_every_position(special);
}

// For a terminal, DEL and the C1 controls are escaped too, wherever they
// stand in a long string; the text still reads as the same value.
TEST(JsonStrings, ForATerminalDelAndC1ControlsAreEscapedToo) {
    const StringCase cases[] = {
        {"\x7F", R"(\u007f)"},
        {"\xC2\x80", R"(\u0080)"},
        {"\xC2\x85", R"(\u0085)"},
        {"\xC2\x9B", R"(\u009b)"},
        {"\xC2\x9F", R"(\u009f)"},
        {"\x1B", R"(\u001b)"},
        {"\n", R"(\n)"},
        {"\"", R"(\")"},
        {"~", "~"},
        {"\xC2\xA0", "\xC2\xA0"},  // the no-break space is no control
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const StringCase& special : cases) expect_at_every_position(special, JsonEscapes::for_terminal);
    // Keys too, in compact and in pretty text; standard text keeps them raw.
    const JsonValue value = {{"k\x7F", {"\xC2\x9B" "2J"}}};
    std::string compact;
    write_json_compact(compact, value, JsonEscapes::for_terminal);
    EXPECT_EQ(compact, R"({"k\u007f":["\u009b2J"]})");
    std::string pretty;
    ASSERT_TRUE(write_json_pretty_in_pieces(pretty, value, 1 << 16, [](std::string_view) { return true; },
                                            JsonEscapes::for_terminal));
    EXPECT_EQ(pretty, "{\n  \"k\\u007f\": [\n    \"\\u009b2J\"\n  ]\n}");
    EXPECT_EQ(to_json_compact(value), "{\"k\x7F\":[\"\xC2\x9B" "2J\"]}");
}

TEST(JsonStrings, InvalidUtf8BecomesReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const StringCase cases[] = {
        {"\xFF", "\"" + fffd + "\""},
        {"a\x80z", "\"a" + fffd + "z\""},
        {"\xC3", "\"" + fffd + "\""},                               // cut short at the end
        {"\xE2\x80", "\"" + fffd + "\""},                           // one maximal subpart
        {"\xE2\x80" "A", "\"" + fffd + "A\""},
        {"\xF0\x9F\x98", "\"" + fffd + "\""},
        {"\xC0\xAF", "\"" + fffd + fffd + "\""},                    // overlong
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},         // surrogate
        {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // above U+10FFFF
        {"ok\xC3\xA9\xFF\"", "\"ok\xC3\xA9" + fffd + "\\\"\""},
    };
    for (const StringCase& c : cases) {
        const std::string out = string_json(c.text);
        EXPECT_EQ(out, c.json);
        EXPECT_TRUE(is_valid_utf8(out));
    }
    // Never throws, also inside keys and nested values.
    JsonValue value = {{"k\xFF", {"\xC3", 1}}};
    EXPECT_EQ(to_json_compact(value), "{\"k" + fffd + "\":[\"" + fffd + "\",1]}");
}

TEST(JsonLayout, CompactAndPrettyForms) {
    struct Case {
        const char* input;
        const char* compact;
        const char* pretty;
    };
    const Case cases[] = {
        {"null", "null", "null"},
        {"true", "true", "true"},
        {"{}", "{}", "{}"},
        {"[]", "[]", "[]"},
        {R"("x")", R"("x")", R"("x")"},
        {R"([1])", "[1]", "[\n  1\n]"},
        {R"({"b": 1, "a": [true, null, {}], "c": {"d": [], "e": 2.5}})",
         R"({"a":[true,null,{}],"b":1,"c":{"d":[],"e":2.5}})",
         "{\n"
         "  \"a\": [\n"
         "    true,\n"
         "    null,\n"
         "    {}\n"
         "  ],\n"
         "  \"b\": 1,\n"
         "  \"c\": {\n"
         "    \"d\": [],\n"
         "    \"e\": 2.5\n"
         "  }\n"
         "}"},
        {R"([[[]],[{"z":0}]])", R"([[[]],[{"z":0}]])",
         "[\n  [\n    []\n  ],\n  [\n    {\n      \"z\": 0\n    }\n  ]\n]"},
    };
    for (const Case& c : cases) {
        const JsonValue value = JsonValue::parse(c.input);
        EXPECT_EQ(to_json_compact(value), c.compact) << c.input;
        EXPECT_EQ(to_json_pretty(value), c.pretty) << c.input;
    }
}

// Written in pieces, the text is the same; a refused piece ends the writing.
TEST(JsonLayout, PrettyInPieces) {
    JsonValue value = JsonValue::object();
    for (int i = 0; i < 40; ++i) value["k" + std::to_string(i)] = {{"name", "caf\xC3\xA9 " + std::to_string(i)}, {"n", i * 0.5}};
    const std::string whole = to_json_pretty(value);
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
        std::string joined;
        std::size_t pieces = 0;
        std::string out;
        const bool done = write_json_pretty_in_pieces(out, value, piece_bytes, [&](std::string_view piece) {
            EXPECT_GE(piece.size(), piece_bytes);
            joined += piece;
            ++pieces;
            return true;
        });
        EXPECT_TRUE(done);
        EXPECT_EQ(joined + out, whole) << piece_bytes;
        EXPECT_EQ(pieces == 0, piece_bytes > whole.size()) << piece_bytes;
    }
    std::string out;
    int calls = 0;
    EXPECT_FALSE(write_json_pretty_in_pieces(out, value, 16, [&](std::string_view) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
}

JsonValue nested_arrays(int depth) {
    JsonValue value = JsonValue::array();
    for (int i = 1; i < depth; ++i) {
        JsonValue outer = JsonValue::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(JsonLayout, DeepNestingDoesNotExhaustTheStack) {
    constexpr std::size_t depth = 200000;
    const std::string compact = to_json_compact(nested_arrays(depth));
    EXPECT_EQ(compact, std::string(depth, '[') + std::string(depth, ']'));

    // Pretty text grows with the square of the depth: brackets, line breaks
    // and 2(d-1)^2 blanks of indentation.
    constexpr std::size_t d = 3000;
    const std::string pretty = to_json_pretty(nested_arrays(d));
    EXPECT_EQ(pretty.size(), 2 * d + 2 * (d - 1) + 2 * (d - 1) * (d - 1));
    EXPECT_EQ(pretty.substr(0, 8), "[\n  [\n  ");
}

}  // namespace
}  // namespace qiv
