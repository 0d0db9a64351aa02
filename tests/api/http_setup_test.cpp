#include <gtest/gtest.h>

#include <cstdarg>

#include "api/http_client.hpp"
#include "api_test_util.hpp"
#include "platform/curl_api.hpp"

namespace qiv {
namespace {

using test::Answer;
using test::FakeServer;
using test::Json;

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

// Without libcurl nothing is sent: the request fails locally with the
// loader's reason, and the hint names the package that provides the library.
TEST(HttpSetupTest, AMissingLibcurlNamesThePackageToInstall) {
    FakeServer server;
    const std::string reason = "libcurl.so.4: cannot open shared object file: No such file or directory";
    const CurlApiOverride missing{std::unexpected(reason)};
    HttpClient http(false);
    HttpRequest request;
    request.url = server.url() + "/x";
    const auto answer = http.send(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().setup_failed);
    const CliError error = network_error(answer.error(), request.url);
    EXPECT_EQ(error, CliError::local("can't load libcurl: " + reason).with_hint("install it with: apt install libcurl4"));
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_TRUE(server.requests().empty());
}

// libcurl's setopt, except that it refuses one option as an older release
// refuses one it does not know.
CURLoption refused_option;
CURLcode refused_answer;

CURLcode refusing_setopt(CURL* curl, CURLoption option, ...) {
    if (option == refused_option) return refused_answer;
    const auto setopt = (*curl_api())->easy_setopt;
    std::va_list args;
    va_start(args, option);
    CURLcode code = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = setopt(curl, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        code = setopt(curl, option, va_arg(args, curl_off_t));
    } else {
        code = setopt(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

// Every option that carries a safety rule is checked: when libcurl refuses
// one, the request fails locally, naming it, and nothing reaches the server.
TEST(HttpSetupTest, ARefusedSafetyOptionFailsTheRequestBeforeAnythingIsSent) {
    FakeServer server;
    server.on("GET", "/x", Answer::json(Json{{"ok", true}}));
    CurlApi refusing = **curl_api();
    refusing.easy_setopt = &refusing_setopt;
    const struct {
        CURLoption option;
        const char* name;
    } cases[] = {
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION"},
        {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS"},
        {CURLOPT_UNRESTRICTED_AUTH, "CURLOPT_UNRESTRICTED_AUTH"},
        {CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS"},
        {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
        {CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION"},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
        {CURLOPT_CAINFO, "CURLOPT_CAINFO"},
        {CURLOPT_CAPATH, "CURLOPT_CAPATH"},
        {CURLOPT_CAINFO_BLOB, "CURLOPT_CAINFO_BLOB"},
    };
    refused_answer = CURLE_UNKNOWN_OPTION;
    for (const auto& c : cases) {
        refused_option = c.option;
        HttpClient http(false, {}, &refusing);
        http.env = [](const char*) { return std::optional<std::string>(); };
        HttpRequest request;
        request.url = server.url() + "/x";
        const auto answer = http.send(request);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().setup_failed) << c.name;
        const CliError error = network_error(answer.error(), request.url);
        EXPECT_EQ(error.code, error_code::local);
        EXPECT_EQ(error.exit_code, 1);
        EXPECT_EQ(error.message, std::string("libcurl refused the option ") + c.name +
                                     ": An unknown option was passed in to libcurl");
        // Installing a package would not help here.
        EXPECT_FALSE(error.hint) << c.name;
        EXPECT_EQ(http.connections_opened(), 0) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());

    // A TLS backend without certificate folders has none to turn off: the
    // request goes out as usual.
    refused_option = CURLOPT_CAPATH;
    refused_answer = CURLE_NOT_BUILT_IN;
    HttpClient http(false, {}, &refusing);
    http.env = [](const char*) { return std::optional<std::string>(); };
    HttpRequest request;
    request.url = server.url() + "/x";
    const auto answer = http.send(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace qiv
