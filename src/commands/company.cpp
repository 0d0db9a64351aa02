// company get, company update.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

// One --set FIELD=VALUE: team_size and founded_year are whole numbers, any
// other field takes a text value (@file and - accepted).
void put_field(Arguments& patch, const std::string& pair) {
    // On a malformed pair, split has already recorded the failure and gives nothing, so there is
    // nothing left to put.
    std::optional<KeyValue> field = patch.split(pair);
    if (!field) return;
    if (field->key == "founded_year" || field->key == "team_size") {
        // The value goes through parse_i64, so founded_year=2019 puts the integer 2019. A value
        // parse_i64 can't read fails with a usage error naming the field.
        const std::optional<std::int64_t> number = parse_i64(field->value);
        if (!number) return patch.fail(CliError::usage(field->key + " must be a number"));
        patch.put(field->key, *number);
    } else {
        // Any other field is read as text under the flag name "set", so `-` or @file apply to it
        // as well.
        patch.put(field->key, patch.text("set", field->value));
    }
}

Result<JsonValue> arm(DataContext& cx, const CompanyGet&) { return cx.call_tool("company_get", JsonValue::object()); }

Result<JsonValue> arm(DataContext& cx, const CompanyUpdate& c) {
    // Two builders are used. `patch` collects the fields, and `a` builds the call. A failure in
    // `patch` reaches `a` through take when finish is put.
    Arguments patch(cx);
    patch.input(c.input);
    for (const std::string& pair : c.set) put_field(patch, pair);
    // Rejects a command where neither --input nor any --set put a key. If `patch` had already
    // failed, fail keeps that earlier error.
    if (patch.empty()) patch.fail(CliError::usage("nothing to change: pass --set FIELD=VALUE or --input"));

    Arguments a(cx);
    a.put("patch", a.take(patch.finish()));
    // The company has no id, so the version's get call uses an empty arguments object.
    a.put("version", a.version("company_get", JsonValue::object(), c.version));
    return a.call("company_update");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const CompanyCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
