/*
 * Turns the flags of each record group into tool arguments. Each builder feeds the group's input,
 * text and enum flags through one Arguments. Members resolve to IDs, and a few values are reshaped
 * first: lists become JSON arrays and the repeat text becomes a recurrence. product_fields_stdin
 * names, in the same order as the builder reads them, the product flags that take standard input.
 */
#include "commands/field_groups.hpp"

#include "platform/utf8.hpp"

namespace qiv {
namespace {

// A JSON array of the texts, when there is at least one.
ArgValue text_array(const Texts& texts) {
    // Returning no value lets put_if_present leave key_messages out rather than send an empty
    // array.
    if (texts.empty()) return std::nullopt;
    return JsonValue(texts);
}

// --repeat: nothing, "none" and "once" (in any case) mean no repeat (null);
// anything else is the trimmed text. No letter outside ASCII lower-cases to
// one of these words, so no Unicode case mapping is needed.
ArgValue recurrence(const OptText& repeat) {
    if (!repeat) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*repeat);
    // For example " Once " trims to "Once" and gives null, "" gives null, while " weekly " is sent
    // as "weekly".
    if (trimmed.empty() || equals_ascii_ignoring_case(trimmed, "none") || equals_ascii_ignoring_case(trimmed, "once")) {
        // A JSON null is put as the value; this differs from the nullopt above, which leaves
        // recurrence out entirely.
        return JsonValue(nullptr);
    }
    return JsonValue(std::string(trimmed));
}

}  // namespace

// Enum flags go through normalize_enum_value and a.take; description and traction go through
// a.text under their flag names; the rest are put as given.
void product_fields_json(Arguments& a, const ProductFields& f) {
    a.input(f.input);
    a.put_if_present("name", optional_string_value(f.name));
    a.put_if_present("description", a.text("description", f.description));
    a.put_if_present("stage", a.take(normalize_enum_value(f.stage)));
    a.put_if_present("target_market", optional_string_value(f.target_market));
    a.put_if_present("value_proposition", optional_string_value(f.value_proposition));
    a.put_if_present("business_model", optional_string_value(f.business_model));
    a.put_if_present("traction", a.text("traction", f.traction));
    a.put_if_present("technology", optional_string_value(f.technology));
}

void storyline_fields_json(Arguments& a, const StorylineFields& f) {
    a.input(f.input);
    a.put_if_present("name", optional_string_value(f.name));
    a.put_if_present("audience", a.take(normalize_enum_value(f.audience)));
    a.put_if_present("angle", a.text("angle", f.angle));
    a.put_if_present("target_audience", optional_string_value(f.target_audience));
    a.put_if_present("key_messages", text_array(f.messages));
    a.put_if_present("tone", optional_string_value(f.tone));
}

void opportunity_fields_json(Arguments& a, const OpportunityFields& f) {
    a.input(f.input);
    a.put_if_present("name", optional_string_value(f.name));
    a.put_if_present("funder", optional_string_value(f.funder));
    a.put_if_present("url", optional_string_value(f.url));
    a.put_if_present("description", a.text("description", f.description));
    a.put_if_present("deadline", optional_string_value(f.deadline));
    a.put_if_present("amount_min", optional_integer_value(f.amount_min));
    a.put_if_present("amount_max", optional_integer_value(f.amount_max));
    a.put_if_present("currency", a.take(normalize_enum_value(f.currency)));
    a.put_if_present("funding_type", a.take(normalize_enum_value(f.funding_type)));
}

void obligation_fields_json(Arguments& a, const ObligationFields& f) {
    a.input(f.input);
    a.put_if_present("title", optional_string_value(f.title));
    a.put_if_present("description", a.text("description", f.description));
    a.put_if_present("category", a.take(normalize_enum_value(f.category)));
    // The owner is looked up before the watchers, and each watcher is then looked up in the given
    // order, so the IDs keep the order of the flags.
    a.put_if_present("owner_id", a.member(f.owner));
    // watcher_ids is put only when at least one watcher was given, so no empty array is sent.
    if (!f.watchers.empty()) {
        JsonValue watcher_ids = JsonValue::array();
        for (const std::string& watcher : f.watchers) watcher_ids.push_back(a.member(watcher));
        a.put("watcher_ids", std::move(watcher_ids));
    }
    a.put_if_present("due_date", optional_string_value(f.due));
    a.put_if_present("recurrence", recurrence(f.repeat));
    // remind_days is sent only when some were given.
    if (!f.remind.empty()) a.put("remind_days", JsonValue(f.remind));
}

// The order matches product_fields_json, which reads input, then description, then traction.
std::vector<std::string_view> product_fields_stdin(const ProductFields& f) {
    std::vector<std::string_view> flags;
    if (input_reads_stdin(f.input)) flags.push_back("input");
    if (text_reads_stdin(f.description)) flags.push_back("description");
    if (text_reads_stdin(f.traction)) flags.push_back("traction");
    return flags;
}

}  // namespace qiv
