// The program's JSON value.
//
// Values are nlohmann::json, whose objects are std::map and so keep their
// members in ascending byte order of the keys.
#pragma once

#include <nlohmann/json.hpp>

namespace qiv {

using JsonValue = nlohmann::json;

}  // namespace qiv
