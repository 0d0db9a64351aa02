// The wall clock in the form the configuration file stores.
#pragma once

#include <cstdint>

namespace qiv {

// Whole seconds since 1970-01-01 UTC; 0 before that.
std::int64_t unix_now();

}  // namespace qiv
