#include "platform/clock.hpp"

#include <chrono>

namespace qiv {

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace qiv
