/*
 * Answers through isatty whether a descriptor, or one of the three standard streams, is a
 * terminal.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace qiv {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool stdin_is_terminal() { return is_terminal(STDIN_FILENO); }
bool stdout_is_terminal() { return is_terminal(STDOUT_FILENO); }
bool stderr_is_terminal() { return is_terminal(STDERR_FILENO); }

}  // namespace qiv
