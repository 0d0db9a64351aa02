// The two requests of the browser sign-in against the fake server.
#include "api/device_login.hpp"

#include <gtest/gtest.h>

#include "api_test_util.hpp"
#include "config/records.hpp"

namespace qiv {
namespace {

using test::Answer;
using test::FakeServer;
using test::Json;

// Each path serves both to register the fake answers and to look up the recorded requests, so the
// two uses cannot drift apart.
constexpr const char* device_path = "/api/v1/cli/device";
constexpr const char* token_path = "/api/v1/cli/device/token";

// The three answers are handed out in order, one per call: the first call gets the 200, the second
// the 201, the third the 200 whose body is HTML, so the order of the calls below must match.
TEST(StartDeviceLogin, SendsTheDeviceAndTakesOnly200And201) {
    FakeServer server;
    server.on("POST", device_path,
              std::vector<Answer>{Answer::json(Json{{"user_code", "A"}}, 200), Answer::json(Json{{"user_code", "B"}}, 201),
                                  Answer::text("<html>", 200)});
    HttpClient http = test::test_client(nullptr);
    // A 200 or 201 answer's JSON comes back unchanged as the result, whatever the device name was.
    EXPECT_EQ(start_device_login(http, server.url(), "box"), (Json{{"user_code", "A"}}));
    EXPECT_EQ(start_device_login(http, server.url(), ""), (Json{{"user_code", "B"}}));
    // An answer that is not JSON is null here; reading the code refuses it.
    EXPECT_EQ(start_device_login(http, server.url(), "box"), Json(nullptr));

    // The requests are read back in arrival order, so index 0 is the call with "box" and index 1
    // the call with the empty name.
    const auto requests = server.requests_to(device_path);
    ASSERT_EQ(requests.size(), 3u);
    // The body holds exactly two members, the device name as given and the client string from
    // user_agent(), and nothing else.
    EXPECT_EQ(requests[0].json(), (Json{{"device_name", "box"}, {"client", user_agent()}}));
    EXPECT_EQ(requests[1].json()["device_name"], "");
    // Starting a login carries no credentials of any kind.
    EXPECT_FALSE(requests[0].header("Authorization"));
}

// Every refused start is retryable and has no hint. Only 429 becomes RATE_LIMITED with exit 7; any
// other status that is not 200 or 201 becomes UNAVAILABLE with exit 8 and the status in the
// message.
TEST(StartDeviceLogin, RefusalsAndSilence) {
    struct Case {
        Answer answer;
        std::string code;
        int exit;
        std::string message;
    };
    // Example: 202 is a success status, yet it is neither 200 nor 201, so it ends as UNAVAILABLE
    // with "(HTTP 202)" like the 500.
    const std::vector<Case> cases = {
        {Answer::json(Json::object(), 202), "UNAVAILABLE", 8, "login could not start (HTTP 202)"},
        {Answer::json(Json::object(), 500), "UNAVAILABLE", 8, "login could not start (HTTP 500)"},
        {Answer::json(Json::object(), 404), "UNAVAILABLE", 8, "login could not start (HTTP 404)"},
        {Answer::json(Json::object(), 429), "RATE_LIMITED", 7, "too many login attempts; wait a minute"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.on("POST", device_path, c.answer);
        HttpClient http = test::test_client(nullptr);
        Result<JsonValue> started = start_device_login(http, server.url(), "box");
        ASSERT_FALSE(started) << c.message;
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_EQ(started.error().exit_code, c.exit);
        EXPECT_EQ(started.error().message, c.message);
        EXPECT_TRUE(started.error().retryable);
        EXPECT_FALSE(started.error().hint);
    }
    HttpClient http = test::test_client(nullptr);
    // A connection that fails is reported with the same UNAVAILABLE code as a refusal and stays
    // retryable.
    Result<JsonValue> unreachable = start_device_login(http, test::stopped_server_url(), "box");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().code, "UNAVAILABLE");
    EXPECT_TRUE(unreachable.error().retryable);
}

// read_device_code needs a non-empty text device_code and user_code. interval and expires_in fall
// back to 5 and 600, and verification_uri_complete falls back to an empty text.
TEST(ReadDeviceCode, DefaultsAndTheCodesItCannotDoWithout) {
    const Json full = {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri_complete", "https://a/x"},
                       {"interval", 2}, {"expires_in", 30}};
    // With every member present and well formed, each one is taken as sent: interval 2 and
    // expires_in 30 stay 2 and 30.
    EXPECT_EQ(read_device_code(full), (DeviceCode{"U", "https://a/x", "d", 2, 30}));

    struct Case {
        const char* what;
        Json interval;
        Json expires_in;
        std::uint64_t want_interval;
        std::uint64_t want_expires_in;
    };
    // Only integers of zero or more are kept. Traced: 2.5 is not an integer, -1 is negative and
    // "2" is text, so each gives 5 and 600, while 0 is kept as 0, with no minimum applied.
    const std::vector<Case> defaults = {
        {"absent", nullptr, nullptr, 5, 600},
        {"fractional", 2.5, 0.5, 5, 600},
        {"negative", -1, -600, 5, 600},
        {"texts", "2", "30", 5, 600},
        {"zero", Json(0u), Json(0u), 0, 0},
    };
    for (const Case& c : defaults) {
        Json answer = {{"device_code", "d"}, {"user_code", "U"}};
        // A null in the table means the member is left out, so the "absent" case sends neither
        // member.
        if (!c.interval.is_null()) answer["interval"] = c.interval;
        if (!c.expires_in.is_null()) answer["expires_in"] = c.expires_in;
        Result<DeviceCode> code = read_device_code(answer);
        ASSERT_TRUE(code) << c.what;
        EXPECT_EQ(code->interval, c.want_interval) << c.what;
        EXPECT_EQ(code->expires_in, c.want_expires_in) << c.what;
        // No case sends an address, so each one also shows that a missing address is no error.
        EXPECT_EQ(code->verification_uri_complete, "") << c.what;
    }

    // Without a code there is nothing to show and nothing to poll for.
    const std::vector<Json> useless = {
        nullptr,
        Json::array({"device_code", "user_code"}),
        Json{{"user_code", "U"}},
        Json{{"device_code", "d"}},
        Json{{"device_code", "d"}, {"user_code", 1234}},
        Json{{"device_code", ""}, {"user_code", "U"}},
        Json{{"device_code", "d"}, {"user_code", ""}},
    };
    // The seven answers differ: no object at all, an array, a missing code, a numeric code and an
    // empty code. All give the same UNAVAILABLE exit 8 message, and dump() labels the failing one.
    for (const Json& answer : useless) {
        Result<DeviceCode> code = read_device_code(answer);
        ASSERT_FALSE(code) << answer.dump();
        EXPECT_EQ(code.error().code, "UNAVAILABLE");
        EXPECT_EQ(code.error().exit_code, 8);
        EXPECT_EQ(code.error().message, "login could not start (the server sent no code)");
    }
}

// The codes and the address are printed or sent back: each is held to the
// bound of a server text.
TEST(ReadDeviceCode, OverlongTextsEndTheStart) {
    const Json full = {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri_complete", "https://a/x"}};
    // For each of the three texts, exactly max_server_text_bytes passes and one byte more fails,
    // so the bound includes its own value. The message names the member in backquotes.
    for (const char* member : {"user_code", "verification_uri_complete", "device_code"}) {
        Json answer = full;
        answer[member] = std::string(max_server_text_bytes, 'w');
        Result<DeviceCode> at_bound = read_device_code(answer);
        ASSERT_TRUE(at_bound) << member;

        answer[member] = std::string(max_server_text_bytes + 1, 'w');
        Result<DeviceCode> code = read_device_code(answer);
        ASSERT_FALSE(code) << member;
        EXPECT_EQ(code.error().message, "login could not start (`" + std::string(member) + "` is too long)");
        EXPECT_EQ(code.error().code, "UNAVAILABLE");
        // The same server sends the same text again.
        EXPECT_FALSE(code.error().retryable);
        EXPECT_EQ(code.error().exit_code, 8);
    }
}

// poll_device_token turns one token answer into one of three outcomes. Success gives
// DeviceApproved with the whole JSON; 400 and 429 give DeviceRefused with a text; every other
// status gives a CliError.
TEST(PollDeviceToken, OutcomeOfEveryStatus) {
    struct Case {
        Answer answer;
        std::optional<std::string> refusal;  // DeviceRefused text
        std::optional<CliError> error;
    };
    // The server's detail is its own words.
    CliError conflict = CliError::make("CONFLICT", 6, Message::server("key limit reached"));
    CliError conflict_default = CliError::make("CONFLICT", 6, "could not create the key");
    // A refused request ends the wait; a server error may pass.
    auto refused = [](int status) {
        CliError e = CliError::unavailable("login failed (HTTP " + std::to_string(status) + ")");
        e.retryable = false;
        return e;
    };
    // On a 400, a text "error" member becomes the refusal text. Any other 400 body reads as
    // invalid_grant: no error member, a number, or text that is not JSON. 429 reads as slow_down.
    // 409 is CONFLICT exit 6 with the server's detail if it is text, and otherwise a fixed text.
    const std::vector<Case> cases = {
        {Answer::json(Json{{"error", "authorization_pending"}}, 400), "authorization_pending", {}},
        {Answer::json(Json{{"error", "access_denied"}}, 400), "access_denied", {}},
        {Answer::json(Json{{"detail", "x"}}, 400), "invalid_grant", {}},
        {Answer::json(Json{{"error", 7}}, 400), "invalid_grant", {}},
        {Answer::text("bad", 400), "invalid_grant", {}},
        {Answer::json(Json::object(), 429), "slow_down", {}},
        {Answer::json(Json{{"detail", "key limit reached"}}, 409), {}, conflict},
        {Answer::json(Json{{"detail", 1}}, 409), {}, conflict_default},
        {Answer::json(Json::object(), 500), {}, CliError::unavailable("login failed (HTTP 500)")},
        {Answer::json(Json::object(), 503), {}, CliError::unavailable("login failed (HTTP 503)")},
        {Answer::json(Json::object(), 404), {}, refused(404)},
        {Answer::json(Json::object(), 401), {}, refused(401)},
        {Answer::json(Json::object(), 403), {}, refused(403)},
        {Answer::text("gone", 410), {}, refused(410)},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.on("POST", token_path, c.answer);
        HttpClient http = test::test_client(nullptr);
        Result<DevicePoll> poll = poll_device_token(http, server.url(), "dev-1");
        // Status and body label a failing case in the test output.
        const std::string what = std::to_string(c.answer.status) + " " + c.answer.body;
        if (c.error) {
            ASSERT_FALSE(poll) << what;
            EXPECT_EQ(poll.error(), *c.error) << what;
        } else {
            ASSERT_TRUE(poll) << what << ": " << poll.error().message;
            ASSERT_TRUE(std::holds_alternative<DeviceRefused>(*poll)) << what;
            EXPECT_EQ(std::get<DeviceRefused>(*poll).error, *c.refusal) << what;
        }
        // Whatever the outcome, exactly one request goes out, carrying only the device code, so
        // one poll never retries by itself.
        const auto requests = server.requests_to(token_path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].json(), (Json{{"device_code", "dev-1"}}));
    }

    FakeServer server;
    // An answer holding api_key ends the wait, and the caller receives the whole answer, not just
    // the key.
    server.on("POST", token_path, Answer::json(Json{{"api_key", "qiv_k"}}));
    HttpClient http = test::test_client(nullptr);
    Result<DevicePoll> approved = poll_device_token(http, server.url(), "dev-1");
    ASSERT_TRUE(approved);
    ASSERT_TRUE(std::holds_alternative<DeviceApproved>(*approved));
    EXPECT_EQ(std::get<DeviceApproved>(*approved).answer, (Json{{"api_key", "qiv_k"}}));

    // A connection that fails is an error rather than a refusal, and it stays retryable.
    Result<DevicePoll> unreachable = poll_device_token(http, test::stopped_server_url(), "dev-1");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().retryable);
}

// The device code is worth a key: a redirect must not carry it elsewhere.
TEST(PollDeviceToken, NeverFollowsARedirect) {
    // elsewhere only serves as the redirect target. Its empty request log at the end shows the 307
    // was not followed, and the 307 itself comes back as a failure naming the status.
    FakeServer elsewhere;
    FakeServer server;
    server.on("POST", token_path, Answer::redirect(elsewhere.url() + token_path, 307));
    HttpClient http = test::test_client(nullptr);
    Result<DevicePoll> poll = poll_device_token(http, server.url(), "dev-1");
    ASSERT_FALSE(poll);
    EXPECT_EQ(poll.error().message, "login failed (HTTP 307)");
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace qiv
