#include <gtest/gtest.h>

#include "api/http_client.hpp"

namespace qiv {
namespace {

// A client whose HTTP library could not be loaded fails locally, with the
// loader's reason, instead of blaming the network.
TEST(HttpSetupTest, AClientThatCouldNotBeSetUpFailsLocally) {
    HttpFailure failure;
    failure.description = "can't load libcurl: libcurl.so.4: cannot open shared object file";
    failure.setup_failed = true;
    const CliError error = network_error(failure, "https://qiv.example.com");
    EXPECT_EQ(error.code, error_code::local);
    EXPECT_EQ(error.message, failure.description);

    failure.setup_failed = false;
    EXPECT_EQ(network_error(failure, "https://qiv.example.com").code, error_code::unavailable);
}

}  // namespace
}  // namespace qiv
