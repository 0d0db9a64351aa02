/*
 * Weighs a JSON value without recursion. It walks an explicit stack of open containers and adds up
 * values and the bytes of strings and keys until either figure passes its limit.
 */
#include "json/bounds.hpp"

#include <vector>

namespace qiv {

JsonWeight weigh_json(const JsonValue& value, JsonWeight limit) {
    JsonWeight weight{.values = 1, .text_bytes = 0};
    const auto weigh_text = [&weight](const JsonValue& member) {
        if (member.is_string()) weight.text_bytes += member.get_ref<const std::string&>().size();
    };
    const auto within = [&] { return weight.values <= limit.values && weight.text_bytes <= limit.text_bytes; };
    weigh_text(value);
    // The containers being weighed, outermost first, each with the place of
    // its next member: one entry per level, not per value.
    struct Open {
        JsonValue::const_iterator next;
        JsonValue::const_iterator end;
        bool object;
    };
    std::vector<Open> open;
    if (value.is_structured()) open.push_back({value.cbegin(), value.cend(), value.is_object()});
    // The limit is checked once per member, so the walk stops right after the member that passes
    // it.
    while (!open.empty() && within()) {
        Open& level = open.back();
        if (level.next == level.end) {
            open.pop_back();
            continue;
        }
        // Object keys add text bytes but no value: {"ab":1} weighs 2 values and 2 text bytes.
        if (level.object) weight.text_bytes += level.next.key().size();
        const JsonValue& member = *level.next++;
        ++weight.values;
        weigh_text(member);
        if (member.is_structured()) open.push_back({member.cbegin(), member.cend(), member.is_object()});
    }
    return weight;
}

}  // namespace qiv
