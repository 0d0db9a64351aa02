#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qiv {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// JSON from outside may nest 128 levels of arrays and objects; brackets in
// strings do not count.
TEST(OutsideJson, NestingLimit) {
    auto answer = [](std::string_view text) { return parse_json(text, answer_json_bounds); };
    EXPECT_TRUE(answer(nested(answer_json_bounds.max_depth)));
    EXPECT_EQ(answer(nested(answer_json_bounds.max_depth + 1)).error(), JsonFault::too_deep);
    EXPECT_EQ(answer(nested(20000)).error(), JsonFault::too_deep);
    EXPECT_EQ(answer(std::string(20000, '{')).error(), JsonFault::too_deep);
    const std::string brackets_in_strings = R"({"a":")" + std::string(500, '[') + R"(\"[[["})";
    auto read = answer(brackets_in_strings);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["a"], std::string(500, '[') + "\"[[[");
    EXPECT_EQ(answer("<html>").error(), JsonFault::not_json);
    EXPECT_EQ(describe_answer_fault(JsonFault::too_deep), "the answer is nested too deeply");
    EXPECT_EQ(describe_answer_fault(JsonFault::not_json), "the answer is not JSON");
}

// Every fault has a text that judge_json_syntax says more of: whether it is
// JSON at all and, when the strict reader finds where it stops being JSON,
// that place. A text over its bounds may be either.
TEST(OutsideJson, FaultsSayWhetherTheTextIsJson) {
    const std::string deeper = nested(answer_json_bounds.max_depth + 1);
    const std::string lone_surrogate = R"("\ud800")";
    const struct {
        std::string text;
        JsonBounds bounds;
        JsonFault kind;
        bool is_json;
        std::string detail;
    } cases[] = {
        {"[1,", answer_json_bounds, JsonFault::not_json, false, "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":\n  tru}", answer_json_bounds, JsonFault::not_json, false, "expected ident at line 2 column 6"},
        {std::string("{}\0", 3), answer_json_bounds, JsonFault::not_json, false,
         "trailing characters at line 1 column 3"},
        {"[" + lone_surrogate + "]", answer_json_bounds, JsonFault::not_json, false, ""},
        {"1e400", answer_json_bounds, JsonFault::not_json, false, ""},
        {deeper, answer_json_bounds, JsonFault::too_deep, true, ""},
        {"\xEF\xBB\xBF" + deeper, answer_json_bounds, JsonFault::too_deep, true, ""},
        {std::string(200, '['), answer_json_bounds, JsonFault::too_deep, false,
         "EOF while parsing a list at line 1 column 200"},
        {std::string(200, '[') + lone_surrogate + std::string(200, ']'), answer_json_bounds, JsonFault::too_deep,
         false, ""},
        {"[1,2,3]", {.max_depth = 128, .max_values = 3}, JsonFault::too_large, true, ""},
        {"[1,2,3,]", {.max_depth = 128, .max_values = 3}, JsonFault::too_large, false,
         "expected value at line 1 column 8"},
        {nested(513), user_json_bounds, JsonFault::too_deep, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto parsed = parse_json(c.text, c.bounds);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.kind);
        const JsonSyntax syntax = judge_json_syntax(c.text);
        EXPECT_EQ(syntax.is_json, c.is_json);
        EXPECT_EQ(syntax.detail, c.detail);
    }
    EXPECT_TRUE(parse_json(nested(512), user_json_bounds));
}

// A value read counts as the reader counted it, and the count stops one past
// its limit.
TEST(OutsideJson, CountingTheValuesOfAValue) {
    const struct {
        const char* text;
        std::size_t limit;
        std::size_t count;
    } cases[] = {
        {"1", 10, 1},
        {"[]", 10, 1},
        {R"({"a":[1,{"b":null}],"c":"x"})", 10, 6},
        {R"({"a":[1,{"b":null}],"c":"x"})", 6, 6},
        {R"({"a":[1,{"b":null}],"c":"x"})", 5, 6},
        {R"({"a":[1,{"b":null}],"c":"x"})", 2, 3},
        {"[[[[1]]]]", 0, 1},
    };
    for (const auto& c : cases) {
        const auto value = parse_json(c.text, answer_json_bounds);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(weigh_json(*value, {.values = c.limit, .text_bytes = SIZE_MAX}).values, c.count)
            << c.text << " within " << c.limit;
        if (c.count > c.limit) continue;
        // The reader's own count is the same.
        EXPECT_TRUE(parse_json(c.text, {.max_depth = 128, .max_values = c.count})) << c.text;
        EXPECT_EQ(parse_json(c.text, {.max_depth = 128, .max_values = c.count - 1}).error(), JsonFault::too_large)
            << c.text;
    }
}

// The texts of a value are its strings and keys, counted in bytes; the
// weighing stops once a figure has passed its limit.
TEST(OutsideJson, WeighingAValue) {
    const auto value = parse_json(R"({"ab":["xyz",{"c":"d\u00e9"}],"n":1})", answer_json_bounds);
    ASSERT_TRUE(value);
    const struct {
        JsonWeight limit;
        std::size_t values;
        std::size_t text_bytes;
    } cases[] = {
        {{100, 100}, 6, 10},  // keys ab, c, n and strings xyz, dé (3 bytes)
        {{100, 10}, 6, 10},
        {{100, 5}, 5, 9},  // stops after the member whose key passes the limit
        {{2, 100}, 3, 5},
    };
    for (const auto& c : cases) {
        const JsonWeight weight = weigh_json(*value, c.limit);
        EXPECT_EQ(weight.values, c.values) << c.limit.values << " " << c.limit.text_bytes;
        EXPECT_EQ(weight.text_bytes, c.text_bytes) << c.limit.values << " " << c.limit.text_bytes;
    }
}

}  // namespace
}  // namespace qiv
