// qiv with a self-test limit of one second instead of thirty, so that the
// end-to-end test of a release whose self-test hangs ends quickly.
#include <chrono>

#include "main/main_task.hpp"
#include "update/upgrade.hpp"

int main(int argc, char** argv) {
    qiv::upgrade_settings().self_test_limit = std::chrono::seconds(1);
    return qiv::run_main(argc, argv);
}
