// The chosen top-level command and the records of every family.
// (Filled in by the command-line definition.)
#pragma once

#include <variant>

namespace qiv {

struct Commands {
    std::variant<std::monostate> value;
};

}  // namespace qiv
