#include "main/main_task.hpp"

#include <csignal>
#include <cstdio>

namespace qiv {

int run_main(int, char**) {
    // A closed pipe shows up as EPIPE on write instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::fputs("qiv 0.5.0\n", stdout);
    return 0;
}

}  // namespace qiv
