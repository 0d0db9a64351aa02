#include "platform/urls.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace qiv {
namespace {

TEST(Urls, NormalizeUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {" a.b/ ", "https://a.b"},
        {"a.b//", "https://a.b"},
        {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base"},
        {"https://a.b", "https://a.b"},
        // A scheme is case-insensitive; the normal form has it in lower case.
        {"HTTPS://a.b", "https://a.b"},
        {"HTTP://host:8080/", "http://host:8080"},
        {"hTtPs://A.b", "https://A.b"},
        {"", "https://"},
        {"///", "https://"},
        {"https://", "https://https:"},
        {"\t\xC2\xA0" "a.b\xE3\x80\x80\n", "https://a.b"},  // Unicode white space trims too
        {"\xC3\xA9.b", "https://\xC3\xA9.b"},               // other letters stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_url(in), out) << "[" << in << "]";
}

TEST(Urls, HostOf) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://a.b.c/", "a.b.c"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://a.b/base/", "a.b/base"},
        {"https://https://a.b", "a.b"},
        {"https://http://a.b", "a.b"},
        {"http://https://a.b", "https://a.b"},
        {" https://a.b", " https://a.b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(host_of(in), out) << in;
}

}  // namespace
}  // namespace qiv
