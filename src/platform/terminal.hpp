// Terminal detection for the three standard streams.
#pragma once

namespace qiv {

// True when the descriptor refers to a terminal.
bool is_terminal(int fd);

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace qiv
