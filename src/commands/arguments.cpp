/*
 * Implements the Arguments builder. Every step first checks ok(), and take() turns a failed Result
 * into the one stored error, so once error_ is set, later puts, reads and lookups do nothing and
 * give empty values. The last step, call, list_paged or finish, either hands the built object on
 * or returns the stored error without contacting the server. Product and member references share
 * one path through a resolver function pointer, and with_id gives the {"id": id} object that get
 * tools take.
 */
#include "commands/arguments.hpp"

#include "commands/paging.hpp"
#include "commands/references.hpp"
#include "commands/versions.hpp"

namespace qiv {

// Only the first failure is kept. The error reported is the one from the earliest failing step,
// not a later step that failed because of it.
void Arguments::fail(CliError error) {
    if (!error_) error_ = std::move(error);
}

void Arguments::put(std::string_view key, JsonValue value) {
    if (ok()) object_[std::string(key)] = std::move(value);
}

void Arguments::put_if_present(std::string_view key, ArgValue value) {
    if (ok()) insert_if_present(object_, key, std::move(value));
}

// The first check keeps an earlier failure from reading a file or standard input. The second is
// needed because require_json_object may fail, and then take returns an empty value rather than an
// object to walk.
void Arguments::input(const OptText& input) {
    if (!ok()) return;
    ToolArguments members = take(require_json_object(cx_, input));
    if (!ok()) return;
    // The input's members overwrite keys already put, so input must come before the arm's own puts
    // for those puts to win.
    for (auto& [key, value] : members.get_ref<JsonValue::object_t&>()) object_[key] = std::move(value);
}

JsonValue Arguments::text(std::string_view flag, const std::string& value) {
    if (!ok()) return nullptr;
    return take(read_text_value(cx_, flag, value));
}

ArgValue Arguments::text(std::string_view flag, const OptText& value) {
    if (!ok()) return std::nullopt;
    return take(optional_text_value(cx_, flag, value));
}

std::optional<KeyValue> Arguments::split(std::string_view text) {
    if (!ok()) return std::nullopt;
    KeyValue pair = take(split_key_value(text));
    if (!ok()) return std::nullopt;
    return pair;
}

std::string Arguments::reference(Resolver resolve, const std::string& reference) {
    if (!ok()) return {};
    return take(resolve(cx_, reference));
}

// An absent optional reference gives nullopt without calling the resolver. A given one gives its
// id as a JSON string, or nullopt when resolution failed and the failure was recorded.
ArgValue Arguments::reference(Resolver resolve, const OptText& reference) {
    if (!reference) return std::nullopt;
    std::string id = this->reference(resolve, *reference);
    if (!ok()) return std::nullopt;
    return JsonValue(std::move(id));
}

std::string Arguments::product(const std::string& reference) { return this->reference(resolve_product, reference); }
ArgValue Arguments::product(const OptText& reference) { return this->reference(resolve_product, reference); }
std::string Arguments::member(const std::string& reference) { return this->reference(resolve_member, reference); }
ArgValue Arguments::member(const OptText& reference) { return this->reference(resolve_member, reference); }

JsonValue Arguments::version(std::string_view get_tool, const ToolArguments& get_arguments,
                             std::optional<std::int64_t> given) {
    if (!ok()) return nullptr;
    return take(current_version(cx_, get_tool, get_arguments, given));
}

// Only counts the flags. With two or more it fails naming the first, and with zero or one it does
// nothing.
void Arguments::single_stdin(std::span<const std::string_view> flags) {
    if (flags.size() > 1) fail(stdin_already_read(flags.front()));
}

Result<JsonValue> Arguments::call(std::string_view tool) {
    // Returns the stored error without calling the tool. The error is moved out of error_.
    if (!ok()) return qiv::fail(std::move(*error_));
    return cx_.call_tool(tool, object_);
}

Result<JsonValue> Arguments::list_paged(std::string_view tool, const Paging& paging) {
    if (!ok()) return qiv::fail(std::move(*error_));
    // object_ is moved into the paged listing, so the builder holds no arguments after this call.
    return qiv::list_paged(cx_, tool, std::move(object_), paging);
}

Result<ToolArguments> Arguments::finish() {
    if (!ok()) return qiv::fail(std::move(*error_));
    return std::move(object_);
}

ToolArguments with_id(const std::string& id) {
    ToolArguments arguments = JsonValue::object();
    arguments["id"] = id;
    return arguments;
}

}  // namespace qiv
