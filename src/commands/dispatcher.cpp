/*
 * Routes a data command to its family and finishes the result. The session form builds a context
 * from the session and hands over to the context form. That form visits the command variant and
 * calls the matching run_family. On success it adds what the context observed: a change the server
 * made, that every page was fetched, and the command as the selectors.
 */
#include "commands/dispatcher.hpp"

#include <variant>

#include "api/session.hpp"

namespace qiv {

Result<CommandResult> run_data_command(const Session& session, const Commands& command) {
    DataContext cx = session_context(session);
    return run_data_command(cx, command);
}

Result<CommandResult> run_data_command(DataContext& cx, const Commands& command) {
    return std::visit(
        [&](const auto& family) -> Result<CommandResult> {
            using T = std::decay_t<decltype(family)>;
            // The deleted template in the header makes this false for any type without an exact
            // overload, so the assertion ties the overload set to is_data_command at compile time.
            constexpr bool has_family = requires(DataContext& c, const T& f) { run_family(c, f); };
            static_assert(has_family == is_data_command<T>, "every data command has a family, and only they");
            if constexpr (has_family) {
                Result<CommandResult> result = run_family(cx, family);
                // A change the server made stands whatever becomes of the
                // output.
                if (result && cx.changed_by()) result->effect = "the server ran " + framed(*cx.changed_by());
                // Set when list_paged walked every page with --all.
                if (result && cx.every_page()) result->style.pages = PagesShown::every;
                // The next page is of the same workspace.
                if (result) result->style.selectors = cx.command();
                return result;
            } else {
                return fail(CliError::usage("handled elsewhere"));
            }
        },
        command);
}

}  // namespace qiv
