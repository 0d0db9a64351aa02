// Serves the pages of bench/product_pages.hpp on 127.0.0.1 until standard
// input closes, printing its address first; used by bench/products_list_all.sh.
//
//   bench_paged_server [--dump-pages DIR]
//
// With --dump-pages it writes the answer bodies as DIR/page-N.json (N from 0)
// and qiv's request of each page as DIR/request-N.json, then exits (the
// requests that curl sends in the comparison).
#include <fstream>
#include <string>

#include "product_pages.hpp"
#include "serve_until_eof.hpp"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--dump-pages") {
        const std::string dir = argv[2];
        for (int n = 0; n < bench::page_count; ++n) {
            std::ofstream(dir + "/page-" + std::to_string(n) + ".json", std::ios::binary) << bench::answer_of_page(n);
            std::ofstream(dir + "/request-" + std::to_string(n) + ".json", std::ios::binary)
                << bench::request_of_page(n);
        }
        return 0;
    }
    bench::PagedServer server;
    return bench::serve_until_eof(server.url());
}
