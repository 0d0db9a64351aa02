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

#include "local_server.hpp"
#include "serve_until_eof.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_release_server ARCHIVE CHECKSUM-TEXT\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    const std::string archive = read.str();
    const std::string sums = argv[2];

    bench::LocalServer server([&](httplib::Server& http, const std::string& url) {
        bench::serve_discovery(http, url, "0.6.0");
        const std::string path = "/releases/0.6.0/qiv-x86_64-unknown-linux-gnu.tar.gz";
        http.Get(path, [&archive](const httplib::Request&, httplib::Response& res) {
            res.set_content(archive, "application/gzip");
        });
        if (sums != "-") {
            http.Get(path + ".sha256", [&sums](const httplib::Request&, httplib::Response& res) {
                res.set_content(sums, "text/plain");
            });
        }
    });
    return bench::serve_until_eof(server.url());
}
