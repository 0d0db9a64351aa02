// How much of a JSON text from outside the program is read: how deep its
// arrays and objects may nest and how many values it may hold. Every reader
// of such text keeps to the same bounds, counting the nesting as JsonNesting
// does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/value.hpp"

namespace qiv {

struct JsonBounds {
    // The deepest nesting of arrays and objects accepted.
    std::size_t max_depth;
    // The most values (scalars, arrays and objects, each counted once).
    std::size_t max_values;
};

// A server's answers and its discovery document. A small answer nested
// thousands deep would otherwise print as gigabytes of indentation; an answer
// under the 64 MiB cap of bodies could otherwise hold twenty million tiny
// values and take gigabytes once read.
inline constexpr JsonBounds answer_json_bounds{.max_depth = 128, .max_values = 2'000'000};

// JSON the user gives (--input, the values of --arg): nested far beyond any
// real document, and shallow enough that no later step runs out of stack on
// it; as many values as the text's size allows.
inline constexpr JsonBounds user_json_bounds{.max_depth = 512, .max_values = SIZE_MAX};

// The most memory that freeing a value read from a server may allocate: the
// JSON library frees a container through a list of its items that grows by
// doubling, at worst three items' room for each value (the old list and the
// new one while it grows). The program keeps this much in reserve for the
// way out of an allocation failure.
inline constexpr std::size_t json_freeing_reserve_bytes = 3 * sizeof(JsonValue) * answer_json_bounds.max_values;

// What a value read from outside holds: its values as the readers count
// them (scalars, arrays and objects, each once; keys are no values) and the
// bytes of its texts (strings and keys).
struct JsonWeight {
    std::size_t values = 0;
    std::size_t text_bytes = 0;
};

// Weighs `value`, going no further once either figure has passed its limit
// (it is then above that limit, by no more than one value or one text).
JsonWeight weigh_json(const JsonValue& value, JsonWeight limit);

// The nesting of arrays and objects around a reader's place, held to a
// bound: the level past it is refused.
class JsonNesting {
public:
    explicit JsonNesting(std::size_t max_depth) : max_depth_(max_depth) {}

    // One level deeper; false, and no change, when that would pass the bound.
    [[nodiscard]] bool open() {
        if (depth_ == max_depth_) return false;
        ++depth_;
        return true;
    }
    // One level out.
    void close() { --depth_; }
    [[nodiscard]] std::size_t depth() const { return depth_; }

private:
    std::size_t max_depth_;
    std::size_t depth_ = 0;
};

}  // namespace qiv
