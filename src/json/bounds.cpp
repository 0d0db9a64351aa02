#include "json/bounds.hpp"

#include <utility>
#include <vector>

namespace qiv {

std::size_t count_values(const JsonValue& value, std::size_t limit) {
    // The containers being counted, outermost first, each with the place of
    // its next member: the count holds one entry per level, not per value.
    using Members = std::pair<JsonValue::const_iterator, JsonValue::const_iterator>;
    std::vector<Members> open;
    if (value.is_structured()) open.emplace_back(value.cbegin(), value.cend());
    std::size_t count = 1;
    while (!open.empty() && count <= limit) {
        auto& [next, end] = open.back();
        if (next == end) {
            open.pop_back();
            continue;
        }
        const JsonValue& member = *next++;
        ++count;
        if (member.is_structured()) open.emplace_back(member.cbegin(), member.cend());
    }
    return count;
}

}  // namespace qiv
