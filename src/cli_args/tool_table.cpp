/*
 * Maps a space-joined command path to the server tool it calls, using one fixed table.
 * tool_for_command first strips any number of leading program-name prefixes, so "products list"
 * and "qiv products list" find the same row. Several commands share a tool, for example auth
 * status and workspace show, or obligations update and start.
 */
#include <array>
#include <utility>

#include "cli_args/schema.hpp"
#include "platform/shell_words.hpp"

namespace qiv {

namespace {

// Paths are matched whole and exactly, so a path with doubled spaces, or a subcommand reached
// through an alias name, finds no row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 55> kTools{{
    {"auth status", "workspace_get"},
    {"workspace show", "workspace_get"},
    {"context get", "context_get"},
    {"context search", "context_search"},
    {"company get", "company_get"},
    {"company update", "company_update"},
    {"products list", "products_list"},
    {"products get", "product_get"},
    {"products create", "product_create"},
    {"products update", "product_update"},
    {"products archive", "product_archive"},
    {"storylines list", "storylines_list"},
    {"storylines get", "storyline_get"},
    {"storylines create", "storyline_create"},
    {"storylines update", "storyline_update"},
    {"storylines delete", "storyline_delete"},
    {"timeline list", "timeline_list"},
    {"timeline add", "timeline_add"},
    {"timeline delete", "timeline_delete"},
    {"funding list", "funding_list"},
    {"funding get", "funding_get"},
    {"funding add", "funding_add"},
    {"funding update", "funding_update"},
    {"funding check-fit", "funding_check_fit"},
    {"funding qualify", "funding_qualify"},
    {"obligations list", "obligations_list"},
    {"obligations get", "obligation_get"},
    {"obligations add", "obligation_add"},
    {"obligations update", "obligation_update"},
    {"obligations start", "obligation_update"},
    {"obligations resolve", "obligation_resolve"},
    {"obligations dismiss", "obligation_dismiss"},
    {"apps list", "applications_list"},
    {"apps get", "application_get"},
    {"apps start", "application_start"},
    {"apps update", "application_update"},
    {"apps export", "application_export"},
    {"apps send-for-review", "application_send_for_review"},
    {"questions parse", "questions_parse"},
    {"questions save", "questions_save"},
    {"questions update", "question_update"},
    {"questions delete", "question_delete"},
    {"questions reorder", "questions_reorder"},
    {"answer draft", "answer_draft"},
    {"answer write", "answer_write"},
    {"answer edit", "answer_edit"},
    {"reviews list", "reviews_list"},
    {"reviews get", "review_get"},
    {"reviews comment", "review_comment"},
    {"memory list", "memory_list"},
    {"memory curate", "memory_curate"},
    {"memory apply", "memory_apply"},
    {"memory reject", "memory_reject"},
    {"team list", "team_list"},
    {"dashboard", "dashboard_get"},
}};

}  // namespace

std::optional<std::string_view> tool_for_command(std::string_view path) {
    // The prefix includes the trailing space, so a bare program name is not stripped. For example,
    // "qiv" finds nothing, while "qiv qiv products list" is reduced to "products list".
    const std::string prefix = std::string(program_name()) + " ";
    while (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    // A path that was only prefixes, such as "qiv ", is reduced to empty and returns nothing
    // before the search.
    if (path.empty()) return std::nullopt;
    // A linear search where the first equal row wins; each path appears once in the table.
    for (const auto& [command, tool] : kTools) {
        if (command == path) return tool;
    }
    return std::nullopt;
}

}  // namespace qiv
