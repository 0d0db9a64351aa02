// funding list, get, add, update, check-fit, qualify.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"
#include "commands/field_groups.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const FundingList& c) {
    Arguments a(cx);
    a.put_if_present("status", a.take(normalize_enum_value(c.status)));
    // funding_type is put only when a type was given; the list is upper-cased as a whole.
    if (!c.types.empty()) a.put("funding_type", a.take(upper_case_list(c.types)));
    a.put_if_present("q", optional_string_value(c.q));
    return a.list_paged("funding_list", c.paging);
}

Result<JsonValue> arm(DataContext& cx, const FundingGet& c) { return cx.call_tool("funding_get", with_id(c.id)); }

Result<JsonValue> arm(DataContext& cx, const FundingAdd& c) {
    Arguments a(cx);
    opportunity_fields_json(a, c.fields);
    return a.call("funding_add");
}

Result<JsonValue> arm(DataContext& cx, const FundingUpdate& c) {
    Arguments a(cx);
    opportunity_fields_json(a, c.fields);
    // Version and id are put after the field group, so these two keys follow the group's --input
    // object and flags.
    a.put("version", a.version("funding_get", with_id(c.id), c.version));
    a.put("id", c.id);
    return a.call("funding_update");
}

Result<JsonValue> arm(DataContext& cx, const FundingCheckFit& c) {
    Arguments a(cx);
    a.put("id", c.id);
    // The product argument is resolved through a.product, and product_id is sent only when that
    // gives a value.
    a.put_if_present("product_id", a.product(c.product));
    return a.call("funding_check_fit");
}

Result<JsonValue> arm(DataContext& cx, const FundingQualify& c) {
    // Equal flags mean both were given or neither was; for example, --yes with --no fails, and so
    // does giving no flag.
    if (c.yes == c.no) return fail(CliError::usage("pass --yes to qualify or --no to disqualify"));
    Arguments a(cx);
    a.put("id", c.id);
    a.put("qualified", c.yes);
    a.put_if_present("reason", optional_string_value(c.reason));
    return a.call("funding_qualify");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const FundingCommand& command) {
    // The visit calls the arm overload for the alternative the command holds.
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
