// The arguments of one tool call, built key by key in the order a command
// puts them, then the one call.
//
// The first failing step is kept and every later step does nothing: it reads
// no file or standard input, calls no tool, asks nothing and gives an empty
// value. `call` and `list_paged` then return that failure without calling,
// so an arm reads as the list of its keys:
//
//     Arguments a(cx);
//     a.put("id", a.product(command.product));
//     return a.call("product_get");
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli_args/commands.hpp"
#include "commands/data_context.hpp"
#include "commands/values.hpp"

namespace qiv {

class Arguments {
public:
    explicit Arguments(DataContext& cx) : cx_(cx) {}

    bool ok() const { return !error_.has_value(); }
    // True while no key has been put.
    bool empty() const { return object_.empty(); }

    // Ends the building with an arm's own failure (unless one came first).
    void fail(CliError error);
    // The value of a step done outside the builder; its failure becomes the
    // builder's (an empty value is given then).
    template <typename T>
    T take(Result<T> result) {
        if (!result) {
            fail(std::move(result.error()));
            return T{};
        }
        return std::move(*result);
    }

    // Puts a key, replacing what was there; put_if_present only when the
    // value is present (insert_if_present).
    void put(std::string_view key, JsonValue value);
    void put_if_present(std::string_view key, ArgValue value);

    // Starts from the --input object (require_json_object): its members are
    // put, and the keys put after them replace theirs.
    void input(const OptText& input);

    // read_text_value and optional_text_value of the flag `flag`.
    JsonValue text(std::string_view flag, const std::string& value);
    ArgValue text(std::string_view flag, const OptText& value);

    // split_key_value; nothing after a failure.
    std::optional<KeyValue> split(std::string_view text);

    // resolve_product and resolve_member: the id, or for an optional
    // reference the id as a JSON string when the reference was given.
    std::string product(const std::string& reference);
    ArgValue product(const OptText& reference);
    std::string member(const std::string& reference);
    ArgValue member(const OptText& reference);

    // current_version with the record's get tool and its arguments, as a
    // JSON integer.
    JsonValue version(std::string_view get_tool, const ToolArguments& get_arguments, std::optional<std::int64_t> given);

    // Fails when more than one of `flags` would read standard input, naming
    // the first: for commands that look something up before they read.
    void single_stdin(std::span<const std::string_view> flags);

    // The last step: the tool call with the arguments built, list_paged, or
    // the arguments themselves; the first failure instead, with nothing sent.
    Result<JsonValue> call(std::string_view tool);
    Result<JsonValue> list_paged(std::string_view tool, const Paging& paging);
    Result<ToolArguments> finish();

private:
    using Resolver = Result<std::string> (*)(DataContext&, std::string_view);
    std::string reference(Resolver resolve, const std::string& reference);
    ArgValue reference(Resolver resolve, const OptText& reference);

    DataContext& cx_;
    ToolArguments object_ = JsonValue::object();
    std::optional<CliError> error_;
};

// The object {"id": id}, the arguments of a record's get tool.
ToolArguments with_id(const std::string& id);

}  // namespace qiv
