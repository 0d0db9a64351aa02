// The fast reader behind parse_json: RapidJSON's SAX reader building the
// program's JsonValue directly, without a document of its own. Only parse_json
// uses it.
//
// It accepts only what nlohmann/json reads, and builds the very value that
// reader builds: the same number kinds (an integer without a sign is
// unsigned, one with a sign is signed, one beyond 64 bits a float), the last
// of repeated keys, strings that are well-formed UTF-8. Whatever it cannot
// settle that way (a byte-order mark, a number beyond a float's range, a lone
// surrogate, a raw control character, nesting deeper than the bound, any
// fault) it refuses, and parse_json hands the text to nlohmann/json, whose
// verdict stands. A text of more values than the bound allows it stops
// reading as soon as it has counted that many: that verdict is its own.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "json/bounds.hpp"
#include "json/value.hpp"

namespace qiv {

// Why the fast reader gave no value: the text is left to nlohmann/json, or
// it holds too many values.
enum class FastReadStop { refused, too_many_values };

using FastRead = std::expected<JsonValue, FastReadStop>;

// The value of `text`, or why there is none (see above).
FastRead read_json_fast(std::string_view text, JsonBounds bounds);

}  // namespace qiv
