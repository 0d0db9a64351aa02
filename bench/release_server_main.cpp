// Serves one release of qiv on 127.0.0.1 until standard input closes; prints
// its address first. The discovery document announces 0.6.0 under
// {address}/releases. Used by bench/upgrade.sh.
//
//   bench_release_server ARCHIVE CHECKSUM-TEXT
//
// A CHECKSUM-TEXT of "-" leaves the checksum file out (HTTP 404).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "serve_until_eof.hpp"
#include "support/fake_server.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_release_server ARCHIVE CHECKSUM-TEXT\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::ostringstream archive;
    archive << file.rdbuf();

    qiv::test::FakeServer server;
    qiv::test::Json discovery = server.default_discovery();
    discovery["cli"]["latest_version"] = "0.6.0";
    server.set_discovery(discovery);
    const std::string path = "/releases/0.6.0/qiv-x86_64-unknown-linux-gnu.tar.gz";
    server.on("GET", path, qiv::test::Answer::text(archive.str(), 200, "application/gzip"));
    if (std::string(argv[2]) != "-") server.on("GET", path + ".sha256", qiv::test::Answer::text(argv[2]));

    return bench::serve_until_eof(server.url());
}
