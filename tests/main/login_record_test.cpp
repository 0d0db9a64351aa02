// `login` in process: the record a sign-in leaves in config.json and where
// its key goes, the file or the keyring, in the order of its writes and with
// their undo.
#include "main/login.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <optional>

#include "api/api_test_util.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "main/login_test_util.hpp"
#include "platform/icu_api.hpp"
#include "support/e2e.hpp"
#include "support/fake_keyring.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using test::incomplete;
using test::Json;
using test::record_for;
using test::ScopedEnv;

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
        Result<SignIn> signed_in =
            record_login(fresh_store(), server.url(), "qiv_new", record_for(slug, "Acme"), plain_login());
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
        Result<SignIn> signed_in = record_login(fresh_store(), server.url(), "qiv_new", record, plain_login());
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        ::signal(SIGXFSZ, previous);
        sign_in_settings().between_writes = nullptr;
        return signed_in;
    }
};

TEST_F(RecordTest, FirstSecondAndRepeatedSignIn) {
    const std::string host = host_of(server.url());
    Result<SignIn> first =
        record_login(fresh_store(), server.url(), "qiv_k1", record_for("acme", "Acme"), plain_login());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->profile.workspace_id, "w-acme");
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

    Result<SignIn> second =
        record_login(fresh_store(), server.url(), "qiv_k2", record_for("beta", "Beta"), plain_login());
    ASSERT_TRUE(second);
    config = saved();
    EXPECT_EQ(config.profiles.size(), 2u);
    EXPECT_EQ(config.current, host + "/beta");
    EXPECT_EQ(config.remotes.at(remote).last_profile, host + "/beta");

    Result<SignIn> again =
        record_login(fresh_store(), server.url(), "qiv_k3", record_for("acme", "Acme 2"), plain_login());
    ASSERT_TRUE(again);
    config = saved();
    EXPECT_EQ(config.profiles.size(), 2u);
    EXPECT_EQ(config.profiles.at(host + "/acme").workspace_name, "Acme 2");
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{host + "/acme", "qiv_k3"}, {host + "/beta", "qiv_k2"}}));
}

TEST_F(RecordTest, AnEmptyDefaultRemoteIsFilled) {
    // After the default remote was removed.
    Config config;
    config.remotes["local"] = Remote{server.url(), std::nullopt};
    ASSERT_TRUE(save_config(config));

    Result<SignIn> signed_in =
        record_login(fresh_store(), server.url(), "qiv_k", record_for("acme", "Acme"), plain_login());
    ASSERT_TRUE(signed_in);
    config = saved();
    EXPECT_EQ(config.current, host_of(server.url()) + "/acme");
    EXPECT_EQ(config.default_remote, "local");
    EXPECT_EQ(config.remotes.at("local").last_profile, host_of(server.url()) + "/acme");
}

// A workspace no profile may be kept for stores nothing, and the error names
// the server that gave it: a slug or workspace id that is missing or empty,
// that holds "/" (a slug "base/acme" on http://H would be named as http://H/
// base's "acme"), or that holds a character that can't be typed as shown.
TEST_F(RecordTest, AWorkspaceThatCantBeNamedStoresNothing) {
    struct Case {
        std::vector<std::string> member;
        Json value;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {{"workspace", "slug"}, "", "slug that " + server.url() + " gave is empty"},
        {{"workspace", "slug"}, nullptr, "slug that " + server.url() + " gave is empty"},
        {{"workspace", "slug"}, "base/acme", "slug that " + server.url() + " gave holds `/`"},
        {{"workspace", "slug"}, "a\x1b" "b", "slug that " + server.url() + " gave holds a character that can't be typed"},
        {{"workspace", "slug"}, "acme\u200b", "slug that " + server.url() + " gave holds a character that can't be typed"},
        {{"workspace", "slug"}, "t\nx", "slug that " + server.url() + " gave holds a character that can't be typed"},
        {{"workspace", "id"}, "", "id that " + server.url() + " gave is empty"},
        {{"workspace", "id"}, 9, "id that " + server.url() + " gave is empty"},
        {{"workspace", "id"}, "w/1", "id that " + server.url() + " gave holds `/`"},
        {{"workspace", "id"}, "w\u00a0" "1", "id that " + server.url() + " gave holds a character that can't be typed"},
    };
    for (const Case& c : cases) {
        Json record = record_for("acme", "Acme");
        record[c.member[0]][c.member[1]] = c.value;
        Result<SignIn> refused = record_login(fresh_store(), server.url(), "qiv_k", record, plain_login());
        ASSERT_FALSE(refused) << c.fault;
        EXPECT_EQ(refused.error(),
                  CliError::unauthenticated("the login could not be completed: the workspace " + c.fault))
            << c.value.dump();
        EXPECT_TRUE(saved().profiles.empty()) << c.fault;
        EXPECT_FALSE(fs::exists(credentials_path().value())) << c.fault;
    }
    EXPECT_EQ(record_login(fresh_store(), server.url(), "qiv_k", nullptr, plain_login()).error(),
              CliError::unauthenticated("the login could not be completed: the workspace slug that " + server.url() +
                                        " gave is empty"));
    // Not ASCII, but typed as shown.
    Json record = record_for("caf\u00e9", "Caf\u00e9");
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k", record, plain_login()));
    EXPECT_EQ(saved().current, host_of(server.url()) + "/caf\u00e9");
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
            record_login(fresh_store(), server.url(), "qiv_k", with_length(max_server_text_bytes + 1), plain_login());
        ASSERT_FALSE(refused) << member.back();
        EXPECT_EQ(refused.error(), incomplete) << member.back();
        EXPECT_TRUE(saved().profiles.empty()) << member.back();
        EXPECT_FALSE(fs::exists(credentials_path().value())) << member.back();
    }
    // The bound itself is kept.
    Json record = record_for("acme", std::string(max_server_text_bytes, 'w'));
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k", record, plain_login()));
    EXPECT_EQ(saved().profiles.begin()->second.workspace_name.size(), max_server_text_bytes);
}

// The note that reports a sign-in lower-cases the role; where that cannot be
// done, the sign-in fails before anything is stored rather than after.
TEST_F(RecordTest, ARoleThatCannotBeReportedStoresNothing) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    Json record = record_for("acme", "Acme");
    record["role"] = "\xC3\x89" "DITEUR";
    Result<SignIn> refused = record_login(fresh_store(), server.url(), "qiv_k", record, plain_login());
    EXPECT_EQ(refused, std::unexpected(CliError::local(
                           "can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")
                                           .with_hint("install it with: apt install libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM))));
    EXPECT_TRUE(saved().profiles.empty());
    EXPECT_FALSE(fs::exists(credentials_path().value()));
    // An ASCII role needs no ICU.
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k", record_for("acme", "Acme"), plain_login()));
    record["role"] = "ORG_ADMIN";
    Result<SignIn> admin = record_login(fresh_store(), server.url(), "qiv_k", record, plain_login());
    ASSERT_TRUE(admin);
    EXPECT_EQ(sign_in_message(*admin, SignInRoad::browser), "Logged in to Acme as Ada (org admin, read & write).");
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
        Result<SignIn> signed_in = record_login(fresh_store(), server.url(), "qiv_k", record, plain_login());
        ASSERT_TRUE(signed_in) << c.role;
        EXPECT_EQ(sign_in_message(*signed_in, SignInRoad::browser), "Logged in to Acme as Ada (" + c.words + ").");
    }
}

TEST_F(RecordTest, NothingIsSavedWhenTheKeyCannotBeStored) {
    fs::create_directories(*credentials_path() / "in-the-way");
    Result<SignIn> profile =
        record_login(fresh_store(), server.url(), "qiv_k", record_for("acme", "Acme"), plain_login());
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().code, "LOCAL");
    EXPECT_TRUE(saved().profiles.empty());
}

// The profile is saved before its key; when the key then cannot be stored,
// the configuration is written back as it was.
TEST_F(RecordTest, AKeyThatCannotBeStoredUndoesTheProfile) {
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_k1", record_for("acme", "Acme"), plain_login()));
    const Config before = saved();
    fs::remove(*credentials_path());
    fs::create_directories(*credentials_path() / "in-the-way");
    const std::string beta = host_of(server.url()) + "/beta";
    bool profile_first = false;
    sign_in_settings().between_writes = [&] {
        const Config now = saved();
        profile_first = now.profiles.contains(beta) && now.current == beta;
    };
    Result<SignIn> refused =
        record_login(fresh_store(), server.url(), "qiv_k2", record_for("beta", "Beta"), plain_login());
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

        Result<SignIn> refused =
            record_login(fresh_store(), server.url(), "qiv_new", record_for("acme", "Acme"), plain_login());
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

}  // namespace
}  // namespace qiv
