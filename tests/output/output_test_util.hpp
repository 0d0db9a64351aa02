// The two output modes the tests of the output module write in.
#pragma once

#include "output/output.hpp"

namespace qiv::test {

inline const Output text_mode{.json = false, .quiet = false};
inline const Output json_mode{.json = true, .quiet = false};

}  // namespace qiv::test
