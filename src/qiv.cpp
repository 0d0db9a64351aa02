/*
 * Program entry point: hands the arguments to run_main and returns its exit code.
 */
#include "main/main_task.hpp"

int main(int argc, char** argv) { return qiv::run_main(argc, argv); }
