/*
 * Reads the system clock as whole Unix seconds and subtracts stored stamps, holding any
 * overflowing difference at the type's ends.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <limits>

namespace qiv {

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t seconds_since(std::int64_t stamp, std::int64_t now) {
    std::int64_t difference = 0;
    // An overflow's sign follows the operands: stamp INT64_MIN with now 1 overflows upward, so
    // stamp < now gives max.
    if (!__builtin_sub_overflow(now, stamp, &difference)) return difference;
    return stamp < now ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace qiv
