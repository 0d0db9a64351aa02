#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qiv {
namespace {

// JSON from outside may nest 128 levels of arrays and objects; brackets in
// strings do not count.
TEST(OutsideJson, NestingLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_outside_json(nested(max_json_depth)));
    EXPECT_EQ(parse_outside_json(nested(max_json_depth + 1)).error(), JsonFault::too_deep);
    EXPECT_EQ(parse_outside_json(nested(20000)).error(), JsonFault::too_deep);
    EXPECT_EQ(parse_outside_json(std::string(20000, '{')).error(), JsonFault::too_deep);
    const std::string brackets_in_strings = R"({"a":")" + std::string(500, '[') + R"(\"[[["})";
    auto read = parse_outside_json(brackets_in_strings);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["a"], std::string(500, '[') + "\"[[[");
    EXPECT_EQ(parse_outside_json("<html>").error(), JsonFault::not_json);
    EXPECT_EQ(describe_answer_fault(JsonFault::too_deep), "the answer is nested too deeply");
    EXPECT_EQ(describe_answer_fault(JsonFault::not_json), "the answer is not JSON");
}

}  // namespace
}  // namespace qiv
