/*
 * Finds the version number an update must carry and gets the user's consent before it uses a
 * number read from the server. current_version returns a given --version at once. Otherwise it
 * calls the get tool, takes the number out with record_version, which relies on as_int64, and asks
 * through confirm. A refusal, or a context that cannot prompt, ends in a usage error that names
 * the number it found.
 */
#include "commands/versions.hpp"

#include <limits>

#include "platform/utf8.hpp"

namespace qiv {
namespace {

std::optional<std::int64_t> as_int64(const JsonValue& value) {
    // Signed integers pass as they are and unsigned ones only up to the int64 maximum; floats,
    // strings and larger values give nothing.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(n);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> record_version(const JsonValue& record) {
    if (!record.is_object()) return std::nullopt;
    // A top-level version that is not a usable integer does not end the search; /profile/version
    // is tried next.
    if (const auto top = record.find("version"); top != record.end()) {
        if (std::optional<std::int64_t> version = as_int64(*top)) return version;
    }
    const auto profile = record.find("profile");
    if (profile == record.end() || !profile->is_object()) return std::nullopt;
    const auto nested = profile->find("version");
    return nested == profile->end() ? std::nullopt : as_int64(*nested);
}

Result<std::int64_t> current_version(DataContext& cx, std::string_view get_tool, const ToolArguments& get_arguments,
                                     std::optional<std::int64_t> given) {
    if (given) return *given;
    Result<JsonValue> record = cx.call_tool(get_tool, get_arguments);
    if (!record) return fail(std::move(record.error()));
    const std::optional<std::int64_t> version = record_version(*record);
    // A record with no readable version leaves the caller to pass one.
    if (!version) return fail(CliError::usage("pass --version"));
    const std::string number = std::to_string(*version);
    // For example, version 7 asks "Update the current version (7), overwriting …", and a refusal
    // names 7 in the error as well.
    const std::string question =
        "Update the current version (" + number + "), overwriting any change made since you last looked?";
    if (confirm(cx, question)) return *version;
    return fail(CliError::usage("pass --version (the current version is " + number + ")")
                    .with_hint("versions stop you overwriting someone else's edit"));
}

bool confirm(DataContext& cx, std::string_view question) {
    // A non-interactive run answers no without printing the question.
    if (!cx.interactive()) return false;
    const std::optional<std::string> answer = cx.ask(std::string(question) + " [y/N] ");
    // When ask returns no answer at all, that counts as no.
    if (!answer) return false;
    const std::string_view trimmed = trim_white_space(*answer);
    // Only a single letter counts, so "Y " is yes after trimming but "yes" is no.
    return trimmed == "y" || trimmed == "Y";
}

}  // namespace qiv
