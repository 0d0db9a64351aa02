/*
 * Decides from a flag, two environment variables and standard input whether the run may prompt.
 */
#include "platform/prompt.hpp"

#include "platform/env.hpp"
#include "platform/terminal.hpp"

namespace qiv {

bool may_prompt(bool no_input) {
    if (no_input) return false;
    if (env_present("CI")) return false;
    if (env_present("QIV_NO_INPUT")) return false;
    return stdin_is_terminal();
}

}  // namespace qiv
