// Serves the fake service on 127.0.0.1 until standard input closes; prints its
// address first. Used by bench/workspace_show.sh.
#include <iostream>
#include <string>

#include "support/fake_server.hpp"

int main() {
    qiv::test::FakeServer server;
    std::cout << server.url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
