// `login` in process: the wait for an approval on a fake clock, the checks of
// the approval and of a key on standard input, the record a sign-in leaves,
// the device name, and the whole command against the fake server.
#include "main/login.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "api/api_test_util.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "platform/icu_api.hpp"
#include "support/e2e.hpp"
#include "support/fake_keyring.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;
using test::Json;
using test::ScopedEnv;
using test::ToolAnswer;
using Clock = std::chrono::steady_clock;

constexpr const char* token_path = "/api/v1/cli/device/token";
constexpr const char* device_path = "/api/v1/cli/device";

// A monotonic clock that moves only when the flow sleeps.
struct FakeClock {
    Clock::time_point now = Clock::time_point(1h);
    std::vector<Clock::duration> pauses;

    WaitClock clock() {
        return WaitClock{
            .now = [this] { return now; },
            .sleep =
                [this](Clock::duration pause) {
                    pauses.push_back(pause);
                    now = pause >= Clock::time_point::max() - now ? Clock::time_point::max() : now + pause;
                },
        };
    }
};

DeviceCode code_of(std::uint64_t interval, std::uint64_t expires_in) {
    return DeviceCode{"WXYZ-1234", "https://x/activate", "dev-1", interval, expires_in};
}

const CliError incomplete = CliError::unauthenticated("the login could not be completed")
                                .with_hint("run `qiv login` again; if a key was created, revoke it in Settings");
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
        return wait_for_approval(http, server.url(), code, fake.clock());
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
    Result<JsonValue> silent = wait_for_approval(http, gone, code_of(5, 10), other.clock());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.starts_with(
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
    Result<JsonValue> silent = wait_for_approval(http, test::stopped_server_url(), code_of(0, 5), other.clock());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.starts_with("the login code expired while the server could not be asked: "))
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
        {Answer::json(Json{{"detail", "seat limit"}}, 409), CliError::make("CONFLICT", 6, "seat limit")},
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
    Result<JsonValue> late = wait_for_approval(http, server.url(), code_of(most, 60), other.clock());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), expired);
    EXPECT_EQ(other.pauses, (std::vector<Clock::duration>{60s + 1ms}));
}

TEST(ReadApproval, OnlyAUsableKeyAndRecordPass) {
    const Json record = {{"id", "k1"}, {"workspace", {{"slug", "acme"}}}};
    Result<Approval> good = read_approval(Json{{"api_key", "qiv_good"}, {"key", record}});
    ASSERT_TRUE(good);
    EXPECT_EQ(good->key, "qiv_good");
    EXPECT_EQ(good->record, record);
    // As long as a key pasted on standard input may be.
    const std::string longest(max_key_input_bytes, 'k');
    EXPECT_EQ(read_approval(Json{{"api_key", longest}, {"key", record}})->key, longest);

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
        Json{{"api_key", "qiv_good"}, {"key", {{"id", "k1"}}}},
        Json{{"api_key", "qiv_good"}, {"key", {{"workspace", "acme"}}}},
        Json{{"api_key", "qiv_good"}, {"key", {{"workspace", {{"slug", ""}}}}}},
        Json{{"api_key", "qiv_good"}, {"key", {{"workspace", {{"slug", 7}}}}}},
        Json{{"api_key", std::string(max_key_input_bytes + 1, 'k')}, {"key", record}},
    };
    for (const Json& answer : unusable) {
        Result<Approval> approval = read_approval(answer);
        ASSERT_FALSE(approval) << answer.dump();
        EXPECT_EQ(approval.error(), incomplete) << answer.dump();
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

TEST(KeyRecordFromIdentity, ReadsTheIdentityCall) {
    const Json identity = {{"workspace", {{"id", "w1"}, {"name", "Acme"}, {"slug", "acme"}}},
                           {"member", {{"name", "Ada"}, {"role", "ORG_ADMIN"}}},
                           {"key", {{"id", 17}, {"read_only", true}}}};
    EXPECT_EQ(key_record_from_identity("qiv_0123456789abcdefghij", identity),
              (Json{{"id", 17},
                    {"prefix", "01234567"},
                    {"workspace", {{"id", "w1"}, {"name", "Acme"}, {"slug", "acme"}}},
                    {"member_name", "Ada"},
                    {"role", "ORG_ADMIN"},
                    {"scope", "READ"},
                    {"expires_at", ""}}));

    const Json bare = key_record_from_identity("qiv_", Json::array());
    EXPECT_EQ(bare, (Json{{"id", nullptr},
                          {"prefix", ""},
                          {"workspace", {{"id", nullptr}, {"name", nullptr}, {"slug", nullptr}}},
                          {"member_name", nullptr},
                          {"role", nullptr},
                          {"scope", "WRITE"},
                          {"expires_at", ""}}));
    // Characters, not bytes, make the prefix.
    EXPECT_EQ(key_record_from_identity("qiv_\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xyz",
                                       Json::object())["prefix"],
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    for (const Json& read_only : {Json("true"), Json(1), Json(false)}) {
        EXPECT_EQ(key_record_from_identity("qiv_k", Json{{"key", {{"read_only", read_only}}}})["scope"], "WRITE");
    }
}

class DeviceNameTest : public ::testing::Test {
protected:
    // A `hostname` on an otherwise empty PATH, which runs `then` after
    // printing.
    void hostname_prints(const std::string& text, const std::string& then = "") {
        const fs::path program = bin.path() / "hostname";
        std::ofstream(program) << "#!/bin/sh\nprintf '" << text << "'\n" << then;
        fs::permissions(program, fs::perms::owner_all);
    }

    test::TempDir bin{"qiv-bin"};
    test::EnvGuard env{"QIV_DEVICE_NAME", "COMPUTERNAME", "HOSTNAME", "PATH"};
};

TEST_F(DeviceNameTest, Precedence) {
    test::EnvGuard::set("PATH", bin.path().string());
    hostname_prints("from-command\\n");
    EXPECT_EQ(device_name(), "from-command");
    test::EnvGuard::set("HOSTNAME", "from-hostname");
    EXPECT_EQ(device_name(), "from-hostname");
    test::EnvGuard::set("COMPUTERNAME", "");
    EXPECT_EQ(device_name(), "CLI");
    test::EnvGuard::set("COMPUTERNAME", "from-computername");
    EXPECT_EQ(device_name(), "from-computername");
    test::EnvGuard::set("QIV_DEVICE_NAME", " mine ");
    EXPECT_EQ(device_name(), " mine ");
    test::EnvGuard::set("QIV_DEVICE_NAME", "");
    EXPECT_EQ(device_name(), "");
}

TEST_F(DeviceNameTest, TheCommandsOutput) {
    test::EnvGuard::set("PATH", bin.path().string());
    hostname_prints("  \\n");
    EXPECT_EQ(device_name(), "CLI");
    hostname_prints("box\\377\\n");
    EXPECT_EQ(device_name(), "box\xEF\xBF\xBD");
    fs::remove(bin.path() / "hostname");
    EXPECT_EQ(device_name(), "CLI");
}

// The sign-in waits for the name before it shows the code: a `hostname` that
// never ends is given two seconds, and what it said by then is not a name.
TEST_F(DeviceNameTest, AHostnameThatNeverEndsIsStopped) {
    test::EnvGuard::set("PATH", bin.path().string());
    for (const char* text : {"", "box\\n"}) {
        SCOPED_TRACE(text);
        hostname_prints(text, "exec /bin/sleep 600\n");
        const auto start = Clock::now();
        EXPECT_EQ(device_name(), "CLI");
        EXPECT_LT(Clock::now() - start, 10s);
    }
}

// ---- the record ----

Json record_for(const std::string& slug, const std::string& name) {
    return Json{{"id", "key-" + slug},   {"prefix", "abcd1234"}, {"workspace", {{"id", 9}, {"name", name}, {"slug", slug}}},
                {"member_name", "Ada"},  {"role", "OWNER"},      {"scope", "WRITE"},
                {"expires_at", "2030-01-01T00:00:00Z"}};
}

class RecordTest : public test::SignedInTest {
protected:
    // What a sign-in can meet in the keyring: the account's entry there,
    // the keyring out of reach, the entry locked.
    struct KeyringState {
        const char* name;
        std::optional<int> answers;  // calls the keyring answers
        bool locked;
        std::optional<KeyringFailure> failure;
    };
    static std::vector<KeyringState> keyring_states() {
        return {
            {"answering", std::nullopt, false, std::nullopt},
            {"out of reach", 0, false, KeyringFailure::unreachable},
            {"locked", std::nullopt, true, KeyringFailure::locked},
        };
    }

    // record_login of the key "qiv_new" for `slug` on the fake server, with
    // the key "qiv_old" of the account in `keyring` as `state` says, keeping
    // the storage of the saved profile at each pause between two writes.
    Result<SignIn> record_watching(const std::string& slug, const KeyringState& state, test::FakeKeyring& keyring,
                                   std::vector<std::string>& storage_at_pauses) {
        const std::string account = host_of(server.url()) + "/" + slug;
        keyring.entries[account] = {"qiv_old", state.locked};
        keyring.answers_left = state.answers;
        sign_in_settings().between_writes = [&] {
            storage_at_pauses.push_back(saved().profiles.at(account).storage);
        };
        Result<SignIn> signed_in = record_login(fresh_store(), server.url(), "qiv_new", record_for(slug, "Acme"));
        sign_in_settings().between_writes = nullptr;
        return signed_in;
    }

    // record_login of the key "qiv_new" and `record` on the fake server,
    // whose files may grow to `limit_at(n)` bytes from its n-th pause between
    // two writes on (as when the disk fills), where that gives a limit.
    Result<SignIn> record_on_a_filling_disk(const Json& record, const std::function<std::optional<rlim_t>(int)>& limit_at) {
        int pauses = 0;
        rlimit limit{};
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit unlimited = limit;
        sign_in_settings().between_writes = [&] {
            if (const std::optional<rlim_t> bytes = limit_at(++pauses)) {
                limit.rlim_cur = *bytes;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        };
        auto* const previous = ::signal(SIGXFSZ, SIG_IGN);
        Result<SignIn> signed_in = record_login(fresh_store(), server.url(), "qiv_new", record);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        ::signal(SIGXFSZ, previous);
        sign_in_settings().between_writes = nullptr;
        return signed_in;
    }
};

TEST_F(RecordTest, FirstSecondAndRepeatedSignIn) {
    const std::string host = host_of(server.url());
    Result<SignIn> first = record_login(fresh_store(), server.url(), "qiv_k1", record_for("acme", "Acme"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->profile.workspace_id, "");  // not a text
    EXPECT_EQ(first->profile.key_id, "key-acme");
    EXPECT_EQ(first->profile.storage, "file");
    Config config = saved();
    const std::string remote = *find_remote_by_url(config, server.url());
    EXPECT_EQ(remote, "127");
    EXPECT_EQ(config.current, host + "/acme");
    EXPECT_EQ(config.remotes.at(remote).last_profile, host + "/acme");
    // A fresh configuration already has the built-in server's remote as its default.
    EXPECT_NE(config.default_remote, remote);
    EXPECT_EQ(config.profiles.at(host + "/acme"), first->profile);

    Result<SignIn> second = record_login(fresh_store(), server.url(), "qiv_k2", record_for("beta", "Beta"));
    ASSERT_TRUE(second);
    config = saved();
    EXPECT_EQ(config.profiles.size(), 2u);
    EXPECT_EQ(config.current, host + "/beta");
    EXPECT_EQ(config.remotes.at(remote).last_profile, host + "/beta");

    Result<SignIn> again = record_login(fresh_store(), server.url(), "qiv_k3", record_for("acme", "Acme 2"));
    ASSERT_TRUE(again);
    config = saved();
    EXPECT_EQ(config.profiles.size(), 2u);
    EXPECT_EQ(config.profiles.at(host + "/acme").workspace_name, "Acme 2");
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{host + "/acme", "qiv_k3"}, {host + "/beta", "qiv_k2"}}));
}

TEST_F(RecordTest, AnEmptyDefaultRemoteIsFilledAndANullRecordGivesAnEmptyProfile) {
    // After the default remote was removed.
    Config config;
    config.remotes["local"] = Remote{server.url(), std::nullopt};
    ASSERT_TRUE(save_config(config));

    Result<SignIn> signed_in = record_login(fresh_store(), server.url(), "qiv_k", nullptr);
    ASSERT_TRUE(signed_in);
    Profile want;
    want.host = server.url();
    want.storage = "file";
    EXPECT_EQ(signed_in->profile, want);
    config = saved();
    EXPECT_EQ(config.current, host_of(server.url()) + "/");
    EXPECT_EQ(config.default_remote, "local");
    EXPECT_EQ(config.remotes.at("local").last_profile, host_of(server.url()) + "/");
}

// Whatever the server names the workspace, member or key is kept in
// config.json: an overlong text must not grow it past what is read back.
TEST_F(RecordTest, OverlongTextsOfTheRecordStoreNothing) {
    const std::vector<std::vector<std::string>> members = {
        {"id"}, {"prefix"}, {"workspace", "id"}, {"workspace", "name"}, {"workspace", "slug"},
        {"member_name"}, {"role"}, {"scope"}, {"expires_at"}};
    for (const std::vector<std::string>& member : members) {
        auto with_length = [&](std::size_t length) {
            Json record = record_for("acme", "Acme");
            Json* slot = &record;
            for (const std::string& step : member) slot = &(*slot)[step];
            *slot = std::string(length, 'w');
            return record;
        };
        Result<SignIn> refused =
            record_login(fresh_store(), server.url(), "qiv_k", with_length(max_server_text_bytes + 1));
        ASSERT_FALSE(refused) << member.back();
        EXPECT_EQ(refused.error(), incomplete) << member.back();
        EXPECT_TRUE(saved().profiles.empty()) << member.back();
        EXPECT_FALSE(fs::exists(credentials_path().value())) << member.back();
    }
    // The bound itself is kept.
    Json record = record_for("acme", std::string(max_server_text_bytes, 'w'));
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k", record));
    EXPECT_EQ(saved().profiles.begin()->second.workspace_name.size(), max_server_text_bytes);
}

// The note that reports a sign-in lower-cases the role; where that cannot be
// done, the sign-in fails before anything is stored rather than after.
TEST_F(RecordTest, ARoleThatCannotBeReportedStoresNothing) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    Json record = record_for("acme", "Acme");
    record["role"] = "\xC3\x89" "DITEUR";
    Result<SignIn> refused = record_login(fresh_store(), server.url(), "qiv_k", record);
    EXPECT_EQ(refused, std::unexpected(CliError::local(
                           "can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")));
    EXPECT_TRUE(saved().profiles.empty());
    EXPECT_FALSE(fs::exists(credentials_path().value()));
    // An ASCII role needs no ICU.
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k", record_for("acme", "Acme")));
    record["role"] = "ORG_ADMIN";
    Result<SignIn> admin = record_login(fresh_store(), server.url(), "qiv_k", record);
    ASSERT_TRUE(admin);
    EXPECT_EQ(sign_in_message(*admin), "Logged in to Acme as Ada (org admin, read & write).");
}

TEST_F(RecordTest, TheSignInMessageWordsRoleAndScope) {
    struct Case {
        std::string role, scope, words;
    };
    const std::vector<Case> cases = {
        {"OWNER", "READ", "owner, read only"},
        {"ORG_ADMIN", "WRITE", "org admin, read & write"},
        {"MEMBER", "", "member, read & write"},
        {"MEMBER", "read", "member, read & write"},
    };
    for (const Case& c : cases) {
        Json record = record_for("acme", "Acme");
        record["role"] = c.role;
        record["scope"] = c.scope;
        Result<SignIn> signed_in = record_login(fresh_store(), server.url(), "qiv_k", record);
        ASSERT_TRUE(signed_in) << c.role;
        EXPECT_EQ(sign_in_message(*signed_in), "Logged in to Acme as Ada (" + c.words + ").");
    }
}

TEST_F(RecordTest, NothingIsSavedWhenTheKeyCannotBeStored) {
    fs::create_directories(*credentials_path() / "in-the-way");
    Result<SignIn> profile = record_login(fresh_store(), server.url(), "qiv_k", record_for("acme", "Acme"));
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().code, "LOCAL");
    EXPECT_TRUE(saved().profiles.empty());
}

// The profile is saved before its key; when the key then cannot be stored,
// the configuration is written back as it was.
TEST_F(RecordTest, AKeyThatCannotBeStoredUndoesTheProfile) {
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k1", record_for("acme", "Acme")));
    const Config before = saved();
    fs::remove(*credentials_path());
    fs::create_directories(*credentials_path() / "in-the-way");
    const std::string beta = host_of(server.url()) + "/beta";
    bool profile_first = false;
    sign_in_settings().between_writes = [&] {
        const Config now = saved();
        profile_first = now.profiles.contains(beta) && now.current == beta;
    };
    Result<SignIn> refused = record_login(fresh_store(), server.url(), "qiv_k2", record_for("beta", "Beta"));
    sign_in_settings().between_writes = nullptr;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "LOCAL");
    EXPECT_TRUE(profile_first);
    EXPECT_EQ(saved(), before);
}

// Where the key goes is known before the first write: a keyring that does
// not answer, or keeps the account's entry locked, is not where it goes, and
// the profile is saved as "file" at once.
TEST_F(RecordTest, WhereTheKeyGoesIsDecidedBeforeTheFirstWrite) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    ScopedEnv keychain("QIV_NO_KEYCHAIN", std::nullopt);
    const std::string account = host_of(server.url()) + "/acme";
    for (const KeyringState& c : keyring_states()) {
        fs::remove(*credentials_path());
        fs::remove(config_dir() / "config.json");
        test::FakeKeyring keyring;
        std::vector<std::string> saved_storage;
        Result<SignIn> signed_in = record_watching("acme", c, keyring, saved_storage);
        ASSERT_TRUE(signed_in) << c.name << ": " << signed_in.error().message;
        const std::string storage = c.failure ? "file" : "keychain";
        EXPECT_EQ(saved_storage, std::vector<std::string>{storage}) << c.name;
        EXPECT_EQ(signed_in->profile.storage, storage) << c.name;
        EXPECT_EQ(saved().profiles.at(account).storage, storage) << c.name;
        EXPECT_EQ(load_api_key(saved().profiles.at(account)), "qiv_new") << c.name;
        EXPECT_EQ(keyring.secret_of(account), c.failure ? "qiv_old" : "qiv_new") << c.name;
    }
}

// A sign-in that keeps its key in the file, over a profile whose key is in
// the keyring, takes that key out of the keyring; where the keyring cannot
// be asked, the sign-in completes all the same and a note says that the old
// key may remain there. Until the new key is stored, the profile names the
// keyring, where the old key is found.
TEST_F(RecordTest, AFileSignInOverAKeychainProfileTakesItsKeyOut) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    const std::string account = host_of(server.url()) + "/acme";
    for (const KeyringState& c : keyring_states()) {
        fs::remove(*credentials_path());
        sign_in("acme", std::nullopt);
        Config config = saved();
        config.profiles.at(account).storage = "keychain";
        ASSERT_TRUE(save_config(config));
        test::FakeKeyring keyring;
        std::vector<std::string> saved_storage;
        Result<SignIn> signed_in = record_watching("acme", c, keyring, saved_storage);
        ASSERT_TRUE(signed_in) << c.name << ": " << signed_in.error().message;
        EXPECT_EQ(saved_storage, (std::vector<std::string>{"keychain", "keychain"})) << c.name;
        EXPECT_EQ(signed_in->previous_key_left, c.failure) << c.name;
        EXPECT_EQ(saved().profiles.at(account).storage, "file") << c.name;
        EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{account, "qiv_new"}})) << c.name;
        EXPECT_EQ(keyring.secret_of(account), c.failure ? std::optional<std::string>("qiv_old") : std::nullopt)
            << c.name;

        testing::internal::CaptureStderr();
        JsonValue result = JsonValue::object();
        note_previous_key(output, *signed_in, result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.failure ? "The previous key of " + account + " may remain in the system keyring; remove it there.\n"
                         : "")
            << c.name;
        // Where notes are not shown, the result names the account.
        const JsonValue left = c.failure ? JsonValue{{"keys_left_in_keyring", {account}}} : JsonValue::object();
        EXPECT_EQ(result, left) << c.name;
    }
}

// The last write of a sign-in (the profile's storage, once the keyring
// refused the key and it went to the file) undoes the sign-in when it fails,
// like a failure to store the key: no key stays in the file without its
// profile.
TEST_F(RecordTest, ALastWriteThatFailsUndoesTheSignIn) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    ScopedEnv keychain("QIV_NO_KEYCHAIN", std::nullopt);
    sign_in("beta", "qiv_beta");
    const fs::path config_file = config_dir() / "config.json";
    const std::string config_before = test::read_file(config_file).value_or("");
    const std::string keys_before = test::read_file(*credentials_path()).value_or("");
    ASSERT_LT(keys_before.size(), config_before.size());
    test::FakeKeyring keyring;
    keyring.collection_locked = true;  // answers, but takes no new entry

    // Before the last write, no file may grow past the configuration's size
    // before the sign-in: that write, which adds the profile, fails.
    int pauses = 0;
    Result<SignIn> refused = record_on_a_filling_disk(record_for("acme", "Acme"), [&](int pause) {
        pauses = pause;
        return pause == 2 ? std::optional<rlim_t>(config_before.size()) : std::nullopt;
    });

    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(refused, fail(CliError::local("cannot write " + config_file.string() + ": File too large")));
    EXPECT_EQ(test::read_file(config_file), config_before);
    EXPECT_EQ(test::read_file(*credentials_path()), keys_before);
    EXPECT_TRUE(keyring.entries.empty());
}

// A sign-in that fails, whatever write fails, leaves the previous profile
// working with its previous key: the keyring is changed only once every
// file write has landed, so its entry is where it was.
TEST_F(RecordTest, AFailedSignInKeepsThePreviousKey) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    const std::string account = host_of(server.url()) + "/acme";
    const fs::path config_file = config_dir() / "config.json";
    struct Case {
        const char* name;
        bool with_file;         // QIV_NO_KEYCHAIN
        bool takes_new_entries; // the keyring takes the key
        bool keys_folder;       // credentials.json is a folder (else the last config.json write fails)
    };
    const std::vector<Case> cases = {
        {"file sign-in, credentials.json a folder", true, true, true},
        {"keychain sign-in, credentials.json a folder", false, true, true},
        {"file sign-in, config.json cannot grow", true, true, false},
        {"keychain refused, config.json cannot grow", false, false, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(*credentials_path());
        sign_in("acme", std::nullopt);
        Config config = saved();
        config.profiles.at(account).storage = "keychain";
        ASSERT_TRUE(save_config(config));
        fs::remove(*credentials_path());
        const Config before = saved();
        const std::string config_before = test::read_file(config_file).value_or("");
        ScopedEnv keychain("QIV_NO_KEYCHAIN", c.with_file ? std::optional<std::string>("1") : std::nullopt);
        test::FakeKeyring keyring;
        keyring.entries[account] = {"qiv_old", false};
        keyring.collection_locked = !c.takes_new_entries;
        if (c.keys_folder) fs::create_directories(*credentials_path() / "in-the-way");

        // The last write adds a long name to the profile: past the size of
        // the configuration before the sign-in, it fails.
        Json record = record_for("acme", "Acme");
        record["workspace"]["name"] = std::string(1000, 'A');
        Result<SignIn> refused = record_on_a_filling_disk(record, [&](int pause) {
            if (c.keys_folder || pause != 2) return std::optional<rlim_t>();
            return std::optional<rlim_t>(config_before.size() + 16);
        });

        EXPECT_FALSE(refused) << c.name;
        EXPECT_EQ(saved(), before) << c.name;
        EXPECT_EQ(keyring.secret_of(account), "qiv_old") << c.name;
        EXPECT_EQ(load_api_key(saved().profiles.at(account)), "qiv_old") << c.name;
    }
}

// A keychain sign-in reads credentials.json to take the account's older key
// out of it; when it cannot (a folder in its place), it fails saying that
// nothing was changed, and that the previous key is kept when it replaces a
// profile: that key still works.
TEST_F(RecordTest, AKeychainSignInThatCannotReadTheKeyFileSaysWhatIsKept) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    ScopedEnv keychain("QIV_NO_KEYCHAIN", std::nullopt);
    const std::string account = host_of(server.url()) + "/acme";
    const std::string unreadable =
        "cannot read " + credentials_path()->string() + ": Is a directory; nothing was changed";
    struct Case {
        const char* name;
        bool replaces;  // a keychain profile of the account is there
        std::string error;
    };
    const std::vector<Case> cases = {
        {"over a keychain profile", true, unreadable + " and the previous key is kept"},
        {"a new profile", false, unreadable},
    };
    for (const Case& c : cases) {
        fs::remove_all(*credentials_path());
        fs::remove(config_dir() / "config.json");
        test::FakeKeyring keyring;
        if (c.replaces) {
            sign_in("acme", std::nullopt);
            Config config = saved();
            config.profiles.at(account).storage = "keychain";
            ASSERT_TRUE(save_config(config));
            keyring.entries[account] = {"qiv_old", false};
        }
        const Config before = saved();
        fs::create_directories(*credentials_path() / "in-the-way");

        Result<SignIn> refused = record_login(fresh_store(), server.url(), "qiv_new", record_for("acme", "Acme"));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), CliError::local(c.error)) << c.name << ": " << refused.error().message;
        EXPECT_EQ(saved(), before) << c.name;
        EXPECT_EQ(keyring.secret_of(account), c.replaces ? std::optional<std::string>("qiv_old") : std::nullopt)
            << c.name;
        if (c.replaces) {
            EXPECT_EQ(load_api_key(saved().profiles.at(account)), "qiv_old") << c.name;
        }
    }
}

// A sign-in whose undo fails too (the disk has filled meanwhile) names both
// failures: the write that failed and the configuration it could not put
// back.
TEST_F(RecordTest, AnUndoThatFailsTooIsNamed) {
    sign_in("beta", "qiv_beta");
    const fs::path config_file = config_dir() / "config.json";
    Result<SignIn> refused =
        record_on_a_filling_disk(record_for("acme", "Acme"), [](int) { return std::optional<rlim_t>(8); });
    EXPECT_EQ(refused, fail(CliError::local("cannot write " + credentials_path()->string() +
                                            ": File too large; undoing the change failed too: cannot write " +
                                            config_file.string() + ": File too large")));
}

// ---- the whole command, device flow and key sign-in ----

class LoginTest : public test::SignedInTest {
protected:
    LoginTest() { cli.no_input = true; }

    Result<JsonValue> login(LoginArgs args, Output out = {}) {
        testing::internal::CaptureStderr();
        Result<JsonValue> result = login_command(cli, args, out, fresh_store(), fake.clock());
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    LoginArgs to_server() const { return LoginArgs{.remote = server.url()}; }

    FakeClock fake;
    std::string err;
    ScopedEnv device{"QIV_DEVICE_NAME", "test-box"};
};

TEST_F(LoginTest, DeviceFlowSignsIn) {
    const std::string host = host_of(server.url());
    Result<JsonValue> result = login(to_server());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"profile", host + "/acme"}, {"workspace", "Acme Robotics"}, {"member", "Test User"},
                             {"role", "OWNER"},          {"scope", "WRITE"},             {"expires_at", ""},
                             {"storage", "file"}}));
    EXPECT_EQ(err, "Added remote `127` \xE2\x86\x92 " + server.url() +
                       ".\n"
                       "First, copy your one-time code: WXYZ-1234\n"
                       "Then approve this device at: " + server.url() + "/activate?code=WXYZ-1234\n"
                       "Waiting for approval\xE2\x80\xA6\n"
                       "Logged in to Acme Robotics as Test User (owner, read & write).\n"
                       "Key saved to " + credentials_path()->string() + " (no system keychain here).\n");
    EXPECT_EQ(server.requests_to(device_path)[0].json()["device_name"], "test-box");
    EXPECT_EQ(server.requests_to(token_path)[0].json(), (Json{{"device_code", "device-code-1"}}));
    EXPECT_EQ(read_credentials().at(host + "/acme"), FakeServer::default_api_key());
    EXPECT_EQ(saved().current, host + "/acme");
}

TEST_F(LoginTest, CodeLinesInJsonModeAndWithQuiet) {
    Result<JsonValue> result = login(to_server(), Output{.json = true, .quiet = false});
    ASSERT_TRUE(result);
    EXPECT_EQ(err, "{\"action\":\"approve_in_browser\",\"expires_in\":600,\"url\":\"" + server.url() +
                       "/activate?code=WXYZ-1234\",\"user_code\":\"WXYZ-1234\"}\n");

    result = login(to_server(), Output{.json = false, .quiet = true});
    ASSERT_TRUE(result);
    EXPECT_EQ(err, "First, copy your one-time code: WXYZ-1234\nThen approve this device at: " + server.url() +
                       "/activate?code=WXYZ-1234\n");
}

TEST_F(LoginTest, TheServerIsChosenAndCheckedAnew) {
    // REMOTE wins over --remote; a fresh cached document is fetched again.
    FakeServer other;
    cli.remote = other.url();
    ASSERT_TRUE(login(to_server()));
    ASSERT_TRUE(login(to_server()));
    EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 2u);
    EXPECT_TRUE(other.requests().empty());
    // The remote was added once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;

    // Without REMOTE: --remote, then the context.
    ASSERT_TRUE(login(LoginArgs{}));
    EXPECT_EQ(other.requests_to(token_path).size(), 1u);
    cli.remote.reset();
    // A workspace not signed in yet is the one being signed in to: the rest
    // of the context (the current profile, on `other`) picks the server. A
    // signed-in workspace still picks its own.
    for (const char* workspace : {"nowhere", "127/nowhere"}) {
        cli.workspace = workspace;
        Result<JsonValue> unknown = login(LoginArgs{});
        ASSERT_TRUE(unknown) << workspace << ": " << unknown.error().message;
    }
    EXPECT_EQ(other.requests_to(token_path).size(), 3u);
    cli.workspace = "127/acme";
    ASSERT_TRUE(login(LoginArgs{}));
    EXPECT_EQ(server.requests_to(token_path).size(), 3u);
    EXPECT_EQ(other.requests_to(token_path).size(), 3u);

    Result<JsonValue> no_remote = login(LoginArgs{.remote = "prod"});
    ASSERT_FALSE(no_remote);
    EXPECT_EQ(no_remote.error().message, "no remote named `prod`");
}

TEST_F(LoginTest, TheAddedRemoteStaysWhenTheStartFails) {
    server.on("POST", device_path, Answer::json(Json::object(), 202));
    Result<JsonValue> result = login(to_server());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "login could not start (HTTP 202)");
    EXPECT_EQ(result.error().exit_code, 8);
    EXPECT_TRUE(find_remote_by_url(saved(), server.url()));
    EXPECT_TRUE(err.starts_with("Added remote `127`")) << err;
}

TEST_F(LoginTest, AStartWithoutCodeFailsAtOnce) {
    for (const Answer& answer : {Answer::json(Json{{"user_code", "U"}, {"interval", 0}}), Answer::text("<html>")}) {
        server.clear();
        server.on("POST", device_path, answer);
        Result<JsonValue> result = login(to_server());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CliError::unavailable("login could not start (the server sent no code)"));
        EXPECT_TRUE(server.requests_to(token_path).empty());
        EXPECT_TRUE(fake.pauses.empty());
        EXPECT_EQ(err.find("one-time code"), std::string::npos) << err;
    }
}

// A server may send codes of any size: none of a code past the bound of a
// server text reaches the terminal.
TEST_F(LoginTest, AnOverlongCodeIsNeitherShownNorPolled) {
    Json start = server.default_device_start();
    start["user_code"] = std::string(3'000'000, 'W');
    server.on("POST", device_path, Answer::json(start));
    Result<JsonValue> result = login(to_server());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CliError::unavailable("login could not start (`user_code` is too long)").not_retryable());
    EXPECT_EQ(err.find("one-time code"), std::string::npos);
    EXPECT_LT(err.size(), 1024u);
    EXPECT_TRUE(server.requests_to(token_path).empty());
    EXPECT_TRUE(saved().profiles.empty());
}

TEST_F(LoginTest, AnApprovalWithoutUsableKeyStoresNothing) {
    Json no_key = server.default_device_approval();
    no_key.erase("api_key");
    Json forged = server.default_device_approval();
    forged["api_key"] = "qiv_k\r\nX-Injected: 1";
    Json no_slug = server.default_device_approval();
    no_slug["key"]["workspace"].erase("slug");
    // Kept, such a key would fail every later command and outgrow the
    // credentials file that every later sign-in rewrites.
    Json huge = server.default_device_approval();
    huge["api_key"] = "qiv_" + std::string(16'000'000, 'k');
    // The sign-in the hint names asks the same server again.
    const CliError incomplete_here =
        CliError::unauthenticated("the login could not be completed")
            .with_hint("run `qiv login " + server.url() + "` again; if a key was created, revoke it in Settings");
    for (const Json& approval : {no_key, forged, no_slug, huge}) {
        server.on("POST", token_path, Answer::json(approval));
        Result<JsonValue> result = login(to_server());
        ASSERT_FALSE(result) << approval.dump();
        EXPECT_EQ(result.error(), incomplete_here);
        EXPECT_EQ(result.error().exit_code, 3);
        EXPECT_TRUE(saved().profiles.empty());
        EXPECT_FALSE(fs::exists(*credentials_path()));
    }
}

TEST_F(LoginTest, KeySignIn) {
    const std::string host = host_of(server.url());
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_old", record_for("old", "Old")));
    const Config before = saved();

    // A key the server rejects stores nothing.
    server.on_tool("workspace_get", ToolAnswer::raw(Answer::json(Json::object(), 401)));
    HttpClient http = test::test_client(nullptr);
    testing::internal::CaptureStderr();
    Result<JsonValue> rejected =
        login_with_token(fresh_store(), http, server.url(), server.url() + "/mcp", output, std::string("qiv_new\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().exit_code, 3);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(read_credentials().size(), 1u);

    // A key that breaks the key rule is never sent.
    server.clear();
    Result<JsonValue> forged = login_with_token(fresh_store(), http, server.url(), server.url() + "/mcp", output,
                                                std::string("qiv_new\r\nX-Injected: 1"));
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().exit_code, 2);
    EXPECT_TRUE(server.requests().empty());

    server.on_tool("workspace_get", ToolAnswer::structured(FakeServer::default_workspace_get()));
    testing::internal::CaptureStderr();
    Result<JsonValue> result = login_with_token(fresh_store(), http, server.url(), server.url() + "/mcp", output,
                                                std::string("  qiv_new_key_0123456789\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Logged in to Acme Robotics as Test User (owner).\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"profile", host + "/acme"}, {"workspace", "Acme Robotics"}, {"role", "OWNER"},
                             {"scope", "WRITE"},          {"storage", "file"}}));
    const auto calls = server.tool_calls("workspace_get");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer qiv_new_key_0123456789");
    EXPECT_EQ(calls[0].tool_arguments(), Json::object());
    const Profile profile = saved().profiles.at(host + "/acme");
    EXPECT_EQ(profile.key_prefix, "new_key_");
    EXPECT_EQ(profile.key_id, "key-1");
    EXPECT_EQ(profile.expires_at, "");
    EXPECT_EQ(read_credentials().at(host + "/acme"), "qiv_new_key_0123456789");
}

}  // namespace
}  // namespace qiv
