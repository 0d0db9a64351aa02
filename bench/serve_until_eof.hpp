// How a server program of the benchmark scripts runs (bench/common.sh starts
// it): it prints its address, then serves until its standard input closes.
#pragma once

#include <iostream>
#include <string>

namespace bench {

inline int serve_until_eof(const std::string& url) {
    std::cout << url << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace bench
