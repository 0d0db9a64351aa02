/*
 * Reads parsed values by argument id, checked against the kind the definition declares, and maps
 * option groups onto field records. ArgReader records only its first failure, and once one is
 * recorded every typed reader returns its empty result. values finds the id in the command's
 * definition, checks the kind, and returns either the parsed values or a scratch vector with a
 * fallback. The read_* functions call the typed readers once per field.
 */
#include "cli_args/matches.hpp"

namespace qiv {

std::string missing_subcommand_message() {
    return "a subcommand is required but one was not provided";
}

std::string unrecognized_subcommand_message(std::string_view name) {
    return "the subcommand '" + std::string(name) + "' wasn't recognized";
}

std::string missing_argument_message(std::string_view id) {
    return "the following required argument was not provided: " + std::string(id);
}

// Later messages are dropped, so the recorded error is the earliest cause.
void ArgReader::fail(std::string message) {
    if (!error_) error_ = std::move(message);
}

// Returns nullptr after an earlier failure, when the command does not declare the id, or when the
// requested kind does not fit the declared one. A pointer to scratch_ holds only until the next
// call, which clears and refills it.
const std::vector<std::string>* ArgReader::values(std::string_view id, ArgKind kind) {
    if (error_) return nullptr;
    const auto& args = parsed_.command->args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].id != id) continue;
        const ArgKind declared = args[i].kind;
        // A choice and a truth value are read as their text or boolean.
        const bool fits = declared == kind || (kind == ArgKind::text && declared == ArgKind::choice);
        if (!fits) {
            fail("Mismatch between definition and access of `" + std::string(id) +
                 "`. Could not downcast to the requested type");
            return nullptr;
        }
        // parsed_.values is indexed by the argument's position in the command's args.
        if (parsed_.given(i)) return &parsed_.values[i];
        // When the argument was not given, the fallbacks are the default first, then the shared
        // global for remote or workspace. Otherwise the result is an empty vector.
        scratch_.clear();
        if (!args[i].default_value.empty()) {
            scratch_.emplace_back(args[i].default_value);
        } else if (id == "remote" && globals_.remote) {
            // A command's own argument with a global option's id shares its value.
            scratch_.push_back(*globals_.remote);
        } else if (id == "workspace" && globals_.workspace) {
            scratch_.push_back(*globals_.workspace);
        }
        return &scratch_;
    }
    fail(missing_argument_message(id));
    return nullptr;
}

// A declared argument that was not given and has no fallback fails here with the missing-argument
// message and yields an empty string.
std::string ArgReader::required_text(std::string_view id) {
    const auto* v = values(id, ArgKind::text);
    if (v == nullptr) return {};
    if (v->empty()) {
        fail(missing_argument_message(id));
        return {};
    }
    return v->front();
}

OptText ArgReader::text(std::string_view id) {
    const auto* v = values(id, ArgKind::text);
    if (v == nullptr || v->empty()) return std::nullopt;
    return v->front();
}

// A missing or mismatched flag reads as false.
bool ArgReader::flag(std::string_view id) {
    const auto* v = values(id, ArgKind::flag);
    if (v == nullptr) return false;
    // Flags are stored with one marker value when given.
    return !v->empty();
}

// Returns a copy, so the result outlives the next reuse of scratch_.
Texts ArgReader::list(std::string_view id) {
    const auto* v = values(id, ArgKind::list);
    if (v == nullptr) return {};
    return *v;
}

// The result of parse_decimal passes through unchanged. This reader records no error of its own
// for text that does not parse.
std::optional<std::uint32_t> ArgReader::u32(std::string_view id) {
    const auto* v = values(id, ArgKind::u32);
    if (v == nullptr || v->empty()) return std::nullopt;
    return parse_decimal<std::uint32_t>(v->front());
}

std::optional<std::int64_t> ArgReader::i64(std::string_view id) {
    const auto* v = values(id, ArgKind::i64);
    if (v == nullptr || v->empty()) return std::nullopt;
    return parse_decimal<std::int64_t>(v->front());
}

// Each value is parsed separately, and the ones parse_decimal rejects are dropped, so "3", "x",
// "7" gives {3, 7}.
std::vector<std::int32_t> ArgReader::i32_list(std::string_view id) {
    const auto* v = values(id, ArgKind::i32_list);
    std::vector<std::int32_t> out;
    if (v == nullptr) return out;
    for (const std::string& s : *v) {
        if (auto n = parse_decimal<std::int32_t>(s)) out.push_back(*n);
    }
    return out;
}

// Any text other than "true" reads as false. This reader itself does not check for exactly "true"
// or "false".
std::optional<bool> ArgReader::truth(std::string_view id) {
    const auto* v = values(id, ArgKind::truth);
    if (v == nullptr || v->empty()) return std::nullopt;
    return v->front() == "true";
}

// ---- option groups ----

Paging read_paging(ArgReader& r) {
    // These ids must match the ones the command declares. An undeclared id records a
    // missing-argument error that blocks every later read.
    Paging p;
    p.limit = r.u32("limit");
    p.cursor = r.text("cursor");
    p.all = r.flag("all");
    return p;
}

ProductFields read_product_fields(ArgReader& r) {
    ProductFields f;
    f.name = r.text("name");
    f.description = r.text("description");
    f.stage = r.text("stage");
    f.target_market = r.text("target_market");
    f.value_proposition = r.text("value_proposition");
    f.business_model = r.text("business_model");
    f.traction = r.text("traction");
    f.technology = r.text("technology");
    f.input = r.text("input");
    return f;
}

// messages is read with list, so the command must declare it as a list kind, or the kind check
// fails.
StorylineFields read_storyline_fields(ArgReader& r) {
    StorylineFields f;
    f.name = r.text("name");
    f.audience = r.text("audience");
    f.angle = r.text("angle");
    f.target_audience = r.text("target_audience");
    f.messages = r.list("messages");
    f.tone = r.text("tone");
    f.input = r.text("input");
    return f;
}

OpportunityFields read_opportunity_fields(ArgReader& r) {
    OpportunityFields f;
    f.name = r.text("name");
    f.funder = r.text("funder");
    f.url = r.text("url");
    f.description = r.text("description");
    f.deadline = r.text("deadline");
    f.amount_min = r.i64("amount_min");
    f.amount_max = r.i64("amount_max");
    f.currency = r.text("currency");
    f.funding_type = r.text("funding_type");
    f.input = r.text("input");
    return f;
}

// remind goes through i32_list, which silently drops entries that do not parse.
ObligationFields read_obligation_fields(ArgReader& r) {
    ObligationFields f;
    f.title = r.text("title");
    f.description = r.text("description");
    f.category = r.text("category");
    f.owner = r.text("owner");
    f.watchers = r.list("watchers");
    f.due = r.text("due");
    f.repeat = r.text("repeat");
    f.remind = r.i32_list("remind");
    f.input = r.text("input");
    return f;
}

}  // namespace qiv
