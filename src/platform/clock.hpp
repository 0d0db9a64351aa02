// The wall clock in the form the configuration file stores.
#pragma once

#include <cstdint>

namespace qiv {

// Whole seconds since 1970-01-01 UTC; 0 before that.
std::int64_t unix_now();

// `now` - `stamp` in seconds, negative for a stamp after `now`. A difference
// beyond the range of the type (a stored stamp may hold any value) is held
// at its end.
std::int64_t seconds_since(std::int64_t stamp, std::int64_t now);

}  // namespace qiv
