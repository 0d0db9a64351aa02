// The fast reader of outside JSON against nlohmann/json, the reader it stands
// in for: whatever it accepts must read as the very same value (number kinds
// included), and what it refuses goes to nlohmann/json, so parse_json
// answers as before on every text.
#include "json/fast_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json/parse.hpp"

namespace qiv {
namespace {

// Equal values of equal kinds all the way down (nlohmann's == takes 1 and
// 1.0, or 0 and -0, for equal).
bool same_value(const JsonValue& a, const JsonValue& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        auto i = a.begin();
        auto j = b.begin();
        for (; i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !same_value(*i, *j)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (!same_value(a[k], b[k])) return false;
        }
        return true;
    }
    if (a.is_number_float()) {
        // Bit for bit: -0.0 is not 0.0.
        const double x = a.get<double>();
        const double y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

// What nlohmann/json makes of `text`; a discarded value when it refuses it.
JsonValue reference(std::string_view text) { return JsonValue::parse(text, nullptr, false); }

// The promise of the fast reader: when it accepts, nlohmann/json accepts the
// same text as the same value.
void expect_agrees(std::string_view text) {
    const FastRead fast = read_json_fast(text, answer_json_bounds);
    if (!fast) return;
    const JsonValue ref = reference(text);
    ASSERT_FALSE(ref.is_discarded()) << "accepted what nlohmann/json refuses: " << text;
    EXPECT_TRUE(same_value(*fast, ref)) << text << "\n  fast: " << fast->dump() << "\n  ref:  " << ref.dump();
}

enum class Fast { reads, refuses };
enum class Outcome { value, not_json, too_deep, too_large };

struct Case {
    std::string text;
    Fast fast;
    Outcome outcome;  // of parse_json
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_agrees(c.text);
        EXPECT_EQ(read_json_fast(c.text, answer_json_bounds).has_value(), c.fast == Fast::reads);
        const auto parsed = parse_json(c.text, answer_json_bounds);
        switch (c.outcome) {
            case Outcome::value:
                ASSERT_TRUE(parsed);
                EXPECT_TRUE(same_value(*parsed, reference(c.text)));
                break;
            case Outcome::not_json:
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), JsonFault::not_json);
                break;
            case Outcome::too_deep:
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), JsonFault::too_deep);
                break;
            case Outcome::too_large:
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), JsonFault::too_large);
                break;
        }
    }
}

TEST(FastJsonReader, NumbersKeepTheirKindAndValue) {
    check({
        {"0", Fast::reads, Outcome::value},
        {"-0", Fast::reads, Outcome::value},  // a signed integer 0
        {"-0.0", Fast::reads, Outcome::value},
        {"[1.50, 1E3, 1e-7, -2.5e+2, 0.1, 123456.789]", Fast::reads, Outcome::value},
        {"18446744073709551615", Fast::reads, Outcome::value},   // the largest unsigned
        {"18446744073709551616", Fast::reads, Outcome::value},   // one more: a float
        {"-9223372036854775808", Fast::reads, Outcome::value},   // the smallest signed
        {"-9223372036854775809", Fast::reads, Outcome::value},   // one less: a float
        {"123456789012345678901234567890", Fast::reads, Outcome::value},
        {"1.7976931348623157e308", Fast::reads, Outcome::value},  // the largest double
        {"2.2250738585072011e-308", Fast::reads, Outcome::value},  // below the normal range
        {"4.9e-324", Fast::reads, Outcome::value},                  // the smallest subnormal
        {"0.30000000000000004", Fast::reads, Outcome::value},
        {"9007199254740993", Fast::reads, Outcome::value},  // exact as an integer, not as a float
        {"9007199254740993.0", Fast::reads, Outcome::value},
        {"1e400", Fast::refuses, Outcome::not_json},  // beyond a double: nlohmann/json refuses
        {"-1e400", Fast::refuses, Outcome::not_json},
        {"1.7976931348623159e308", Fast::refuses, Outcome::not_json},
        {"1e-400", Fast::refuses, Outcome::value},  // rounds to zero: nlohmann/json reads 0.0
        {"0e400", Fast::refuses, Outcome::value},
        {"[01]", Fast::refuses, Outcome::not_json},
        {"1.", Fast::refuses, Outcome::not_json},
        {".5", Fast::refuses, Outcome::not_json},
        {"+1", Fast::refuses, Outcome::not_json},
        {"-", Fast::refuses, Outcome::not_json},
        {"1e", Fast::refuses, Outcome::not_json},
        {"1e+", Fast::refuses, Outcome::not_json},
        {"0x10", Fast::refuses, Outcome::not_json},
        {"NaN", Fast::refuses, Outcome::not_json},
        {"-Infinity", Fast::refuses, Outcome::not_json},
    });
}

TEST(FastJsonReader, StringsAndTheirEscapes) {
    check({
        {R"("plain")", Fast::reads, Outcome::value},
        {R"("\"\\\/\b\f\n\r\t")", Fast::reads, Outcome::value},
        {R"("\u0000 and \u001f")", Fast::reads, Outcome::value},
        {R"("\u00e9\u20AC")", Fast::reads, Outcome::value},
        {R"("\ud83d\ude00")", Fast::reads, Outcome::value},  // a surrogate pair
        {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", Fast::reads, Outcome::value},
        {"\"\x7F\"", Fast::reads, Outcome::value},  // DEL needs no escape
        {R"("\ud800")", Fast::refuses, Outcome::not_json},         // a lone high surrogate
        {R"("\udc00")", Fast::refuses, Outcome::not_json},         // a lone low surrogate
        {R"("\ud800\u0041")", Fast::refuses, Outcome::not_json},
        {R"("\ud800x")", Fast::refuses, Outcome::not_json},
        {R"({"\udfff":1})", Fast::refuses, Outcome::not_json},
        {R"("\x41")", Fast::refuses, Outcome::not_json},
        {R"("\U0041")", Fast::refuses, Outcome::not_json},
        {R"("\u00g0")", Fast::refuses, Outcome::not_json},
        {"\"tab\there\"", Fast::refuses, Outcome::not_json},  // raw control characters
        {"\"a\x01\"", Fast::refuses, Outcome::not_json},
        {"\"unterminated", Fast::refuses, Outcome::not_json},
        // Ill-formed UTF-8, in values and in keys.
        {"\"\xFF\"", Fast::refuses, Outcome::not_json},
        {"\"\xC0\xAF\"", Fast::refuses, Outcome::not_json},          // overlong
        {"\"\xED\xA0\x80\"", Fast::refuses, Outcome::not_json},      // an encoded surrogate
        {"\"\xF4\x90\x80\x80\"", Fast::refuses, Outcome::not_json},  // above U+10FFFF
        {"\"\xE2\x82\"", Fast::refuses, Outcome::not_json},          // cut short
        {"\"\x80\"", Fast::refuses, Outcome::not_json},
        {"{\"k\xFF\":1}", Fast::refuses, Outcome::not_json},
    });
}

TEST(FastJsonReader, StructureAndWhatSurroundsIt) {
    check({
        {R"({"b":1,"a":[true,false,null,{}],"c":{"d":[],"e":"x"}})", Fast::reads, Outcome::value},
        {" \t\r\n{ \"a\" : [ 1 , 2 ] } \n", Fast::reads, Outcome::value},
        {"null", Fast::reads, Outcome::value},
        {"true", Fast::reads, Outcome::value},
        {R"("top")", Fast::reads, Outcome::value},
        {R"({"a":1,"a":2})", Fast::reads, Outcome::value},  // the last of repeated keys wins
        {R"({"b":1,"a":2,"b":{"x":[3]}})", Fast::reads, Outcome::value},
        {R"({"a":{"x":1},"a":[2]})", Fast::reads, Outcome::value},
        {R"({"z":1,"y":2,"x":3})", Fast::reads, Outcome::value},  // keys out of order
        {"", Fast::refuses, Outcome::not_json},
        {"   ", Fast::refuses, Outcome::not_json},
        {"[1,]", Fast::refuses, Outcome::not_json},
        {R"({"a":1,})", Fast::refuses, Outcome::not_json},
        {"[1 2]", Fast::refuses, Outcome::not_json},
        {"{} {}", Fast::refuses, Outcome::not_json},
        {"{}x", Fast::refuses, Outcome::not_json},
        {"/**/[]", Fast::refuses, Outcome::not_json},
        {"[tru]", Fast::refuses, Outcome::not_json},
        {"True", Fast::refuses, Outcome::not_json},
        {R"({a:1})", Fast::refuses, Outcome::not_json},
        {"['a']", Fast::refuses, Outcome::not_json},
        {"<html>", Fast::refuses, Outcome::not_json},
        // A raw NUL byte is JSON nowhere, also where nlohmann/json would
        // take it for the end of the text.
        {std::string("{}\0", 3), Fast::refuses, Outcome::not_json},
        {std::string("[1]\0 x", 6), Fast::refuses, Outcome::not_json},
        {std::string("{\"a\":1}\0{\"garbage", 18), Fast::refuses, Outcome::not_json},
        {std::string("\0{}", 3), Fast::refuses, Outcome::not_json},
        {std::string("{\"a\":\"x\0y\"}", 11), Fast::refuses, Outcome::not_json},
        // A byte-order mark is nlohmann/json's to skip.
        {"\xEF\xBB\xBF{\"a\":1}", Fast::refuses, Outcome::value},
        {"\xEF\xBB{}", Fast::refuses, Outcome::not_json},
    });
}

// Raw control characters are refused inside strings and keys wherever they
// stand: the first bytes of a string are checked one by one, the rest sixteen
// at a time.
TEST(FastJsonReader, RawControlCharactersAnywhereInAString) {
    std::vector<Case> cases;
    for (const char byte : {'\x01', '\x19', '\x1A', '\x1B', '\x1C', '\x1D', '\x1E', '\x1F'}) {
        for (const std::size_t at : {0, 1, 13, 14, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 100}) {
            const std::string text = std::string(at, 'a') + byte + std::string(40, 'b');
            cases.push_back({R"({"name":")" + text + R"("})", Fast::refuses, Outcome::not_json});
            cases.push_back({R"({")" + text + R"(":1})", Fast::refuses, Outcome::not_json});
            cases.push_back({R"([1,")" + text + R"("])", Fast::refuses, Outcome::not_json});
        }
    }
    // Between tokens too; escaped they are ordinary characters.
    cases.push_back({"[1,\x1E" "2]", Fast::refuses, Outcome::not_json});
    cases.push_back({"\x1F[]", Fast::refuses, Outcome::not_json});
    cases.push_back({R"({"name":")" + std::string(20, 'a') + R"(\u001e"})", Fast::reads, Outcome::value});
    check(cases);
}

TEST(FastJsonReader, NestingUpToTheLimit) {
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Objects and arrays, two levels a step.
    auto mixed = [](std::size_t steps) {
        std::string text = "1";
        for (std::size_t i = 0; i < steps; ++i) text = R"({"a":[)" + text + "]}";
        return text;
    };
    check({
        {arrays(answer_json_bounds.max_depth), Fast::reads, Outcome::value},
        {arrays(answer_json_bounds.max_depth + 1), Fast::refuses, Outcome::too_deep},
        {arrays(100000), Fast::refuses, Outcome::too_deep},
        {std::string(100000, '{'), Fast::refuses, Outcome::too_deep},
        {mixed(answer_json_bounds.max_depth / 2), Fast::reads, Outcome::value},
        {mixed(answer_json_bounds.max_depth / 2) + " ", Fast::reads, Outcome::value},
        {"[" + mixed(answer_json_bounds.max_depth / 2) + "]", Fast::refuses, Outcome::too_deep},
        // Brackets inside strings do not nest.
        {"[\"" + std::string(300, '[') + "\"]", Fast::reads, Outcome::value},
    });
}

// Texts of a megabyte and more are read from a copy of their own.
TEST(FastJsonReader, LargeTexts) {
    JsonValue items = JsonValue::array();
    for (int i = 0; i < 600; ++i) {
        items.push_back({{"id", "item-" + std::to_string(i)}, {"n", i * 0.25}, {"text", std::string(2000, 'a' + i % 26)}});
    }
    const std::string text = items.dump();
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    for (const std::string& t : {text, text + " x", text}) {
        SCOPED_TRACE(t.size());
        expect_agrees(t);
        EXPECT_EQ(read_json_fast(t, answer_json_bounds).has_value(), t.back() != 'x');
    }
}

// A text of `count` values (the top-level array included) shaped as `shape`
// says: plain numbers, empty containers (which hold no value of their own)
// or members of an object.
enum class Shape { numbers, empty_containers, members };
std::string text_of_values(std::size_t count, Shape shape) {
    std::string text = shape == Shape::members ? "{" : "[";
    for (std::size_t i = 1; i < count; ++i) {
        if (i > 1) text += ',';
        switch (shape) {
            case Shape::numbers: text += '0'; break;
            case Shape::empty_containers: text += i % 2 == 0 ? "{}" : "[ ]"; break;
            case Shape::members: text += '"' + std::to_string(i) + "\":0"; break;
        }
    }
    text += shape == Shape::members ? "}" : "]";
    return text;
}

// The bounds of answers with another count of values.
JsonBounds with_values(std::size_t max_values) { return {answer_json_bounds.max_depth, max_values}; }

// Both readers count the values of a text as they go: up to the bound it is
// read, one more is too large. A byte-order mark leaves the text to
// nlohmann/json, whose count comes from a look at the text before it builds.
TEST(FastJsonReader, ValuesAreCountedUpToABound) {
    constexpr std::size_t bound = 1000;
    const std::string bom = "\xEF\xBB\xBF";
    for (const Shape shape : {Shape::numbers, Shape::empty_containers, Shape::members}) {
        SCOPED_TRACE(static_cast<int>(shape));
        const std::string fits = text_of_values(bound, shape);
        const FastRead fast = read_json_fast(fits, with_values(bound));
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->size(), bound - 1);
        const auto complete = parse_json(bom + fits, with_values(bound));
        ASSERT_TRUE(complete);
        EXPECT_TRUE(same_value(*complete, *fast));

        const std::string one_more = text_of_values(bound + 1, shape);
        EXPECT_EQ(read_json_fast(one_more, with_values(bound)).error(), FastReadStop::too_many_values);
        EXPECT_EQ(parse_json(one_more, with_values(bound)).error(), JsonFault::too_large);
        EXPECT_EQ(parse_json(bom + one_more, with_values(bound)).error(), JsonFault::too_large);
    }
    // Every value at every level counts, the containers too.
    const std::string nested = "[" + text_of_values(bound / 2, Shape::numbers) + "," +
                               text_of_values(bound / 2, Shape::members) + "]";
    EXPECT_TRUE(parse_json(nested, with_values(bound + 1)));
    EXPECT_EQ(parse_json(nested, with_values(bound)).error(), JsonFault::too_large);
    EXPECT_TRUE(parse_json(bom + nested, with_values(bound + 1)));
    EXPECT_EQ(parse_json(bom + nested, with_values(bound)).error(), JsonFault::too_large);
    // Brackets and commas inside strings are none.
    EXPECT_TRUE(parse_json(bom + "[\"" + std::string(3 * bound, ',') + "[{\"]", with_values(2)));
    EXPECT_EQ(describe_answer_fault(JsonFault::too_large), "the answer is unexpectedly large");
}

// Answers are read with the bound of answer_json_bounds: the reader stops there.
TEST(FastJsonReader, AnswersHoldAtMostMaxJsonValuesValues) {
    const std::string text = text_of_values(answer_json_bounds.max_values + 1, Shape::numbers);
    EXPECT_EQ(parse_json(text, answer_json_bounds).error(), JsonFault::too_large);
}

// Random documents, written plainly and with every non-ASCII character
// escaped (surrogate pairs included), read alike by both readers; so are
// texts with one byte changed, inserted or removed.
TEST(FastJsonReader, AgreesOnRandomDocumentsAndDamagedOnes) {
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> words = {"", "a", "id", "name", "caf\xC3\xA9", "\xF0\x9F\x98\x80 x", "line\nbreak",
                                            "quote\"", "back\\slash", std::string("nul\0in", 6), "\x7F", "tab\t"};
    std::function<JsonValue(int)> make = [&](int depth) -> JsonValue {
        switch (depth > 4 ? pick(6) : pick(8)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            case 2: return static_cast<std::int64_t>(random()) - (std::int64_t{1} << 31);
            case 3: return static_cast<std::uint64_t>(random()) << pick(33);
            case 4: return std::ldexp(static_cast<double>(random()) - 2e9, pick(200) - 100);
            case 5: return words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
            case 6: {
                JsonValue a = JsonValue::array();
                for (int n = pick(5); n > 0; --n) a.push_back(make(depth + 1));
                return a;
            }
            default: {
                JsonValue o = JsonValue::object();
                for (int n = pick(5); n > 0; --n) o[words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))]] = make(depth + 1);
                return o;
            }
        }
    };
    // Long and odd number texts, near the ends of the double range too.
    for (int i = 0; i < 3000; ++i) {
        std::string text = pick(2) == 0 ? "-" : "";
        text += std::to_string(random() % 10);
        if (text.back() != '0') {
            for (int n = pick(25); n > 0; --n) text += static_cast<char>('0' + pick(10));
        }
        if (pick(2) == 0) {
            text += '.';
            for (int n = 1 + pick(25); n > 0; --n) text += static_cast<char>('0' + pick(10));
        }
        if (pick(2) == 0) text += (pick(2) == 0 ? "e" : "E-") + std::to_string(pick(340));
        expect_agrees(text);
    }
    for (int i = 0; i < 300; ++i) {
        const JsonValue value = make(0);
        for (const std::string& text : {value.dump(), value.dump(1, '\t', true)}) {
            const FastRead fast = read_json_fast(text, answer_json_bounds);
            ASSERT_TRUE(fast) << text;
            EXPECT_TRUE(same_value(*fast, reference(text))) << text;
            for (int m = 0; m < 8; ++m) {
                std::string damaged = text;
                const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(damaged.size())));
                const char byte = "\"\\{}[],:0-.eE \x01\x80\xFF\0u"[pick(20)];
                switch (pick(3)) {
                    case 0: damaged[at] = byte; break;
                    case 1: damaged.insert(at, 1, byte); break;
                    default: damaged.erase(at, 1); break;
                }
                expect_agrees(damaged);
            }
        }
    }
}

}  // namespace
}  // namespace qiv
