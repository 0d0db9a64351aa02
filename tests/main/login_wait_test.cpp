// `login` in process: the wait for an approval on a fake clock, and the
// checks of the approval and of a key on standard input.
#include "main/login.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "api/api_test_util.hpp"
#include "main/login_test_util.hpp"

namespace qiv {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeClock;
using test::FakeServer;
using test::incomplete;
using test::Json;
using test::token_path;
using Clock = std::chrono::steady_clock;

DeviceCode code_of(std::uint64_t interval, std::uint64_t expires_in) {
    return DeviceCode{"WXYZ-1234", "https://x/activate", "dev-1", interval, expires_in};
}

const CliError expired = CliError::unauthenticated("the login code expired").with_hint("run `qiv login` again");

// The error of a code that ran out while every poll failed with `last`.
CliError expired_unasked(CliError last) {
    last.message = "the login code expired while the server could not be asked: " + last.message;
    last.hint = expired.hint;
    return last;
}

class WaitTest : public ::testing::Test {
protected:
    Result<JsonValue> wait(std::vector<Answer> answers, const DeviceCode& code) {
        server.on("POST", token_path, std::move(answers));
        return wait_for_approval(http, server.url(), code, fake.clock(), plain_login());
    }
    std::size_t polls() const { return server.requests_to(token_path).size(); }

    FakeServer server;
    HttpClient http = test::test_client(nullptr);
    FakeClock fake;
};

TEST_F(WaitTest, SlowDownAnd429AddFiveSecondsEach) {
    const Json approval = {{"api_key", "qiv_k"}};
    Result<JsonValue> answer =
        wait({Answer::json(Json{{"error", "slow_down"}}, 400), Answer::json(Json::object(), 429),
              Answer::json(Json{{"error", "authorization_pending"}}, 400), Answer::json(approval)},
             code_of(5, 600));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, approval);
    EXPECT_EQ(fake.pauses, (std::vector<Clock::duration>{5s, 10s, 15s, 15s}));
    EXPECT_EQ(polls(), 4u);
}

TEST_F(WaitTest, ServerErrorsAreIgnoredUntilTheCodeRunsOut) {
    Result<JsonValue> answer = wait({Answer::json(Json::object(), 500)}, code_of(5, 30));
    ASSERT_FALSE(answer);
    // The server was never asked: the code ran out because of its errors.
    EXPECT_EQ(answer.error(), expired_unasked(CliError::unavailable("login failed (HTTP 500)")));
    EXPECT_EQ(answer.error().exit_code, 8);
    // Polls at 5, 10, ... 30 s; the last pause only passes the deadline.
    EXPECT_EQ(polls(), 6u);
    EXPECT_EQ(fake.pauses.back(), 1ms);

    // Nobody answering counts the same.
    server.clear();
    FakeClock other;
    const std::string gone = test::stopped_server_url();
    Result<JsonValue> silent = wait_for_approval(http, gone, code_of(5, 10), other.clock(), plain_login());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.as_sent().starts_with(
        "the login code expired while the server could not be asked: cannot reach " + gone + token_path + ": "))
        << silent.error().message;
    EXPECT_EQ(silent.error().code, "UNAVAILABLE");
    EXPECT_EQ(silent.error().exit_code, 8);
    EXPECT_EQ(silent.error().hint, expired.hint);
}

// However long a life the server gives the code, the wait ends within 30
// minutes; when every poll failed, the error tells the last failure, and when
// any poll was answered, that the code expired.
TEST_F(WaitTest, TheWaitEndsWithin30MinutesAndTellsWhyWhenNoPollWasAnswered) {
    const std::uint64_t huge = 1'000'000'000'000'000;  // 10^15 seconds
    const Answer busy = Answer::json(Json::object(), 503);
    const Answer pending = Answer::json(Json{{"error", "authorization_pending"}}, 400);
    const CliError unasked = expired_unasked(CliError::unavailable("login failed (HTTP 503)"));
    struct Case {
        const char* name;
        std::uint64_t expires_in;
        std::vector<Answer> answers;  // the last one answers every later poll
        CliError error;
        Clock::duration waited;
    };
    const std::vector<Case> cases = {
        {"a huge life, every poll 503", huge, {busy}, unasked, 30min + 1ms},
        {"the usual life, every poll 503", 600, {busy}, unasked, 600s + 1ms},
        {"a huge life, pending", huge, {pending}, expired, 30min + 1ms},
        {"answered once, then 503", 600, {pending, busy}, expired, 600s + 1ms},
        {"503, then answered", 600, {busy, busy, pending}, expired, 600s + 1ms},
        {"the cap is no lower than the life", 1800, {busy}, unasked, 30min + 1ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        fake = FakeClock();
        const Clock::time_point start = fake.now;
        Result<JsonValue> answer = wait(c.answers, code_of(5, c.expires_in));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(fake.now - start, c.waited);
    }
}

// However short the interval, and whether the polls fail or not, two polls
// are a second apart; only the first may come at once.
TEST_F(WaitTest, PollsAreAtLeastASecondApart) {
    Result<JsonValue> answer = wait({Answer::json(Json{{"error", "authorization_pending"}}, 400),
                                     Answer::json(Json::object(), 500), Answer::json(Json{{"api_key", "qiv_k"}})},
                                    code_of(0, 600));
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(fake.pauses, (std::vector<Clock::duration>{0s, 1s, 1s}));
    EXPECT_EQ(polls(), 3u);

    // Nobody answering: one poll a second until the code runs out.
    FakeClock other;
    Result<JsonValue> silent =
        wait_for_approval(http, test::stopped_server_url(), code_of(0, 5), other.clock(), plain_login());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.as_sent().starts_with("the login code expired while the server could not be asked: "))
        << silent.error().message;
    EXPECT_EQ(other.pauses, (std::vector<Clock::duration>{0s, 1s, 1s, 1s, 1s, 1s, 1ms}));
}

// A refused request does not pass with waiting: it is told at once, with its
// status, instead of as an expired code.
TEST_F(WaitTest, RefusedPollsEndTheWaitAtOnce) {
    for (const int status : {401, 403, 404}) {
        server.clear();
        Result<JsonValue> answer = wait({Answer::json(Json{{"detail", "no"}}, status)}, code_of(5, 600));
        ASSERT_FALSE(answer) << status;
        EXPECT_EQ(answer.error().code, "UNAVAILABLE") << status;
        EXPECT_EQ(answer.error().exit_code, 8) << status;
        EXPECT_EQ(answer.error().message, "login failed (HTTP " + std::to_string(status) + ")");
        EXPECT_FALSE(answer.error().retryable) << status;
        EXPECT_EQ(polls(), 1u) << status;
    }
}

// The same oversized answer would come back at every poll.
TEST_F(WaitTest, AnOversizedAnswerEndsTheWaitAtOnce) {
    Result<JsonValue> answer = wait({Answer::endless()}, code_of(5, 600));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "the answer is unexpectedly large");
    EXPECT_EQ(answer.error().exit_code, 8);
    EXPECT_FALSE(answer.error().retryable);
    EXPECT_EQ(polls(), 1u);
}

TEST_F(WaitTest, ACodeWithoutLifeIsNeverPolled) {
    Result<JsonValue> answer = wait({Answer::json(Json{{"api_key", "qiv_k"}})}, code_of(5, 0));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), expired);
    EXPECT_EQ(polls(), 0u);
    ASSERT_EQ(fake.pauses.size(), 1u);
    EXPECT_LE(fake.pauses[0], 5s);
}

TEST_F(WaitTest, RefusalsEndTheWait) {
    struct Case {
        Answer answer;
        CliError error;
    };
    const std::vector<Case> cases = {
        {Answer::json(Json{{"error", "access_denied"}}, 400),
         CliError::unauthenticated("the login was denied in the browser")},
        {Answer::json(Json{{"error", "expired_token"}}, 400), expired},
        {Answer::json(Json{{"error", "invalid_grant"}}, 400), incomplete},
        {Answer::json(Json{{"error", "Authorization_Pending"}}, 400), incomplete},
        {Answer::json(Json{{"detail", "no error member"}}, 400), incomplete},
        {Answer::json(Json{{"detail", "seat limit"}}, 409),
         [] {
             return CliError::make("CONFLICT", 6, Message::server("seat limit"));
         }()},
        {Answer::json(Json::object(), 409), CliError::make("CONFLICT", 6, "could not create the key")},
    };
    for (const Case& c : cases) {
        server.clear();
        Result<JsonValue> answer = wait({c.answer}, code_of(0, 600));
        ASSERT_FALSE(answer) << c.answer.body;
        EXPECT_EQ(answer.error(), c.error) << c.answer.body;
        EXPECT_EQ(polls(), 1u) << c.answer.body;
    }
}

TEST_F(WaitTest, FarOffNumbersNeitherOverflowNorHang) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // A life beyond the clock ends with the longest wait, 30 minutes; an
    // interval beyond it waits only that long.
    Result<JsonValue> answer = wait({Answer::json(Json{{"error", "slow_down"}}, 400), Answer::json(Json{{"api_key", "k"}})},
                                    code_of(most - 2, most));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), expired);
    EXPECT_EQ(fake.pauses, (std::vector<Clock::duration>{30min + 1ms}));
    EXPECT_EQ(polls(), 0u);
    // An interval beyond the code's life waits only until it ends.
    server.clear();
    FakeClock other;
    server.on("POST", token_path, Answer::json(Json{{"api_key", "k"}}));
    Result<JsonValue> late = wait_for_approval(http, server.url(), code_of(most, 60), other.clock(), plain_login());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), expired);
    EXPECT_EQ(other.pauses, (std::vector<Clock::duration>{60s + 1ms}));
}

TEST(ReadApproval, OnlyAUsableKeyAndRecordPass) {
    const Json record = {{"id", "k1"}, {"workspace", {{"slug", "acme"}}}};
    Result<Approval> good = read_approval(Json{{"api_key", "qiv_good"}, {"key", record}}, plain_login());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->key, "qiv_good");
    EXPECT_EQ(good->record, record);
    // As long as a key pasted on standard input may be.
    const std::string longest(max_key_input_bytes, 'k');
    EXPECT_EQ(read_approval(Json{{"api_key", longest}, {"key", record}}, plain_login())->key, longest);

    const std::vector<Json> unusable = {
        nullptr,
        Json::array(),
        Json{{"key", record}},
        Json{{"api_key", nullptr}, {"key", record}},
        Json{{"api_key", 42}, {"key", record}},
        Json{{"api_key", ""}, {"key", record}},
        Json{{"api_key", "qiv_a b"}, {"key", record}},
        Json{{"api_key", "qiv_a\r\nX-Injected: 1"}, {"key", record}},
        Json{{"api_key", "qiv_good"}},
        Json{{"api_key", "qiv_good"}, {"key", nullptr}},
        Json{{"api_key", "qiv_good"}, {"key", Json::array({record})}},
        Json{{"api_key", std::string(max_key_input_bytes + 1, 'k')}, {"key", record}},
    };
    for (const Json& answer : unusable) {
        Result<Approval> approval = read_approval(answer, plain_login());
        ASSERT_FALSE(approval) << answer.dump();
        EXPECT_EQ(approval.error(), incomplete) << answer.dump();
    }
    // The workspace a record names is record_login's to check, once the key
    // is there to be revoked.
    for (const Json& named : {Json{{"id", "k1"}}, Json{{"workspace", "acme"}}, Json{{"workspace", {{"slug", ""}}}},
                              Json{{"workspace", {{"slug", 7}}}}}) {
        EXPECT_TRUE(read_approval(Json{{"api_key", "qiv_good"}, {"key", named}}, plain_login())) << named.dump();
    }
}

TEST(ApiKeyFromInput, TrimsAndChecksTheKey) {
    EXPECT_EQ(api_key_from_input(std::string("qiv_abc\n")), "qiv_abc");
    EXPECT_EQ(api_key_from_input(std::string(" \t qiv_abc \r\n\xE2\x80\x83")), "qiv_abc");
    EXPECT_EQ(api_key_from_input(std::string("qiv_")), "qiv_");
    // The longest key, as the browser flow takes it, with the line break of
    // a paste.
    const std::string longest = "qiv_" + std::string(max_key_input_bytes - 4, 'k');
    for (const char* line_end : {"", "\n", "\r\n"}) {
        EXPECT_EQ(api_key_from_input(longest + line_end), longest) << line_end;
    }

    const std::string not_a_key = "stdin does not hold an qiv key (qiv_\xE2\x80\xA6)";
    const std::string not_valid = "stdin does not hold a valid API key: it holds white space or control characters";
    struct Case {
        ReadAll input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::string(""), not_a_key},
        {std::string("  \n "), not_a_key},
        {std::string("QIV_abc"), not_a_key},
        {std::string("Bearer qiv_abc"), not_a_key},
        {std::string("qiv_ab cd"), not_valid},
        {std::string("qiv_ab\r\nX-Injected: 1"), not_valid},
        {std::string("qiv_ab\x1b[2J"), not_valid},
        {std::string("qiv_\xFF"), "cannot read the key from stdin: it is not valid UTF-8"},
        {std::unexpected(EIO), "cannot read the key from stdin: " + std::string(std::strerror(EIO))},
        {std::unexpected(EFBIG), "cannot read the key from stdin: more than 65536 bytes"},
        {"qiv_" + std::string(max_key_input_bytes - 3, 'k') + "\n", "cannot read the key from stdin: more than 65536 bytes"},
    };
    for (const Case& c : cases) {
        Result<std::string> key = api_key_from_input(c.input);
        ASSERT_FALSE(key) << c.message;
        EXPECT_EQ(key.error(), CliError::usage(c.message));
    }
}

}  // namespace
}  // namespace qiv
