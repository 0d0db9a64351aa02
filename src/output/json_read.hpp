// The fast reader behind parse_outside_json: RapidJSON's SAX reader building
// the program's JsonValue directly, without a document of its own.
//
// It accepts only what nlohmann/json reads, and builds the very value that
// reader builds: the same number kinds (an integer without a sign is
// unsigned, one with a sign is signed, one beyond 64 bits a float), the last
// of repeated keys, strings that are well-formed UTF-8. Whatever it cannot
// settle that way (a byte-order mark, a number beyond a float's range, a lone
// surrogate, nesting deeper than max_json_depth, any fault) it refuses, and
// parse_outside_json hands the text to nlohmann/json, whose verdict stands.
#pragma once

#include <optional>
#include <string_view>

#include "output/json.hpp"

namespace qiv {

// The value of `text`; nothing when the text is refused (see above).
std::optional<JsonValue> read_json_fast(std::string_view text);

}  // namespace qiv
