#include "platform/versions.hpp"

#include <gtest/gtest.h>

namespace qiv {
namespace {

TEST(VersionParts, ReadsUpToThreeNumbers) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> parts;
    };
    const std::vector<Case> cases = {
        {"0.5.0", {0, 5, 0}},   {"1.2.3-beta.1", {1, 2, 3}}, {"1.2-rc1", {1, 2, 0}}, {"1.2", {1, 2}},
        {"1.2.", {1, 2, 0}},    {"1..2", {1, 0, 2}},         {"1.2.3.4", {1, 2, 3}}, {"7", {7}},
        {"", {0}},              {"1+x", {1, 0}},              {"V1.2", {0, 2}},
        {"18446744073709551615.1", {18446744073709551615ull, 1}},
        {"18446744073709551616.1", {0, 1}},  // beyond 64 bits
        {" 1.2", {0, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << c.text;
}

TEST(VersionLessThan, ComparesPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const std::vector<Case> cases = {
        {"0.5.0", "0.5.1", true},     {"0.5.1", "0.5.0", false},  {"1.9.0", "1.10.0", true},
        {"0.5.0", "v0.5.0", false},   {"v0.5.0", "0.5.0", false}, {"vv1.2", "1.3", true},
        {"0.5", "0.5.0", true},       {"0.5.0", "0.5", false},    {"0.5.0", "0.5.0-rc1", false},
        {"0.5.0", "0.5.0", false},    {"0.5.0", "0.5.0.1", false}, {"", "0", false},
        {"", "0.0", true},            {"V9.9", "0.10", true},      {"2", "10", true},
    };
    for (const Case& c : cases) EXPECT_EQ(version_less_than(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace qiv
