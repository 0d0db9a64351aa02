// The process entry and the main task of one run.
#pragma once

namespace qiv {

// Runs one command for the process arguments; returns the exit code.
int run_main(int argc, char** argv);

}  // namespace qiv
