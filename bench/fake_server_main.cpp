// Serves the fake service on 127.0.0.1 until standard input closes; prints its
// address first. Used by bench/workspace_show.sh.
#include "serve_until_eof.hpp"
#include "support/fake_server.hpp"

int main() {
    qiv::test::FakeServer server;
    return bench::serve_until_eof(server.url());
}
