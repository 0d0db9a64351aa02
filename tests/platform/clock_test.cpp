/*
 * Checks that seconds_since(stamp, now) yields now minus stamp, clamped to the signed 64-bit range
 * rather than wrapping when the difference overflows.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qiv {
namespace {

TEST(SecondsSince, HoldsAtTheEndsOfTheRange) {
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t stamp;
        std::int64_t now;
        std::int64_t since;
    };
    // -1 minus min is exactly max, but 0 minus min would exceed max by one and stays max; -2 minus
    // max would pass min and stays min.
    const Case cases[] = {
        {0, 10, 10},         {10, 0, -10},        {5, 5, 0},
        {min, -1, max},      {min, 0, max},       {min, 1'700'000'000, max},
        {max, -1, min},      {max, -2, min},      {max, 1'700'000'000, 1'700'000'000 - max},
        {-1, max, max},      {1, min, min},
    };
    for (const Case& c : cases) EXPECT_EQ(seconds_since(c.stamp, c.now), c.since) << c.stamp << " " << c.now;
}

}  // namespace
}  // namespace qiv
