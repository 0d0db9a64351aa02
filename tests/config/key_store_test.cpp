#include "support/key_changes.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "config/key_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/keyring.hpp"
#include "platform/process.hpp"
#include "support/e2e.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Keys = std::map<std::string, std::string>;

using test::ScopedEnv;

Profile profile(std::string host, std::string slug, std::string storage) {
    Profile p;
    p.host = std::move(host);
    p.workspace_slug = std::move(slug);
    p.storage = std::move(storage);
    return p;
}

std::string read_file(const fs::path& path) { return test::read_file(path).value_or(""); }
using test::write_file;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(KeyAccount, IsTheHostTextASlashAndTheSlug) {
    EXPECT_EQ(key_account(profile("https://qiv.example.com", "acme", "file")), "qiv.example.com/acme");
    EXPECT_EQ(key_account(profile("http://127.0.0.1:8080", "a-b", "file")), "127.0.0.1:8080/a-b");
}

// Runs without any session bus, so the credential store is unreachable and
// every key goes to credentials.json.
class KeyStoreWithoutBus : public ::testing::Test {
protected:
    test::TempDir tmp_;
    ScopedEnv config_dir_{"QIV_CONFIG_DIR", (tmp_.path() / "qiv").string()};
    ScopedEnv home_{"HOME", (tmp_.path() / "home").string()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnv display_{"DISPLAY", std::nullopt};
    ScopedEnv no_keychain_{"QIV_NO_KEYCHAIN", std::nullopt};
    fs::path file_ = tmp_.path() / "qiv" / "credentials.json";
};

// A key goes into the Authorization header: one printable token only.
TEST(ApiKeyRule, OnePrintableToken) {
    struct Case {
        const char* what;
        std::string key;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"plain", "qiv_abc123", true},
        {"punctuation and non-ASCII", "qiv-a.b~c/d+e=\"f\"\xC3\xA9", true},
        {"empty", "", false},
        {"blank inside", "qiv ab", false},
        {"tab", "qiv\tab", false},
        {"CR LF", "qiv_ab\r\nX-Injected: 1", false},
        {"line feed", "qiv_ab\nX", false},
        {"NUL", std::string("qiv\0ab", 6), false},
        {"escape", "qiv\x1b[0m", false},
        {"DEL", "qiv\x7f", false},
        {"C1 (NEL)", "qiv\xC2\x85", false},
        {"C1 (CSI)", "qiv\xC2\x9B", false},
        {"no-break space", "qiv\xC2\xA0x", false},
        {"line separator", "qiv\xE2\x80\xA8x", false},
        {"ideographic space", "qiv\xE3\x80\x80x", false},
        {"invalid UTF-8", "qiv\xFFx", false},
        {"lone C1 byte", "qiv\x9Bx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_api_key(c.key), c.valid) << c.what;
}

TEST_F(KeyStoreWithoutBus, StoreFallsBackToAnOwnerOnlyFileAtOnce) {
    EXPECT_EQ(credentials_path(), file_);
    const auto start = std::chrono::steady_clock::now();
    auto stored = test::store_key("qiv.example.com/acme", "qiv_k1");
    // Before a call to a keyring would have given up (three seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(*stored, "file");
    EXPECT_EQ(read_file(file_), "{\n  \"qiv.example.com/acme\": \"qiv_k1\"\n}");
    EXPECT_EQ(mode_of(file_), 0600u);

    // A second account joins in byte order; a new key replaces the old one.
    ASSERT_TRUE(test::store_key("a.example.com/zeta", "qiv_z").has_value());
    ASSERT_EQ(test::store_key("qiv.example.com/acme", "qiv_k2"), "file");
    EXPECT_EQ(read_file(file_),
              "{\n  \"a.example.com/zeta\": \"qiv_z\",\n  \"qiv.example.com/acme\": \"qiv_k2\"\n}");
    EXPECT_EQ(read_credentials(), (Keys{{"a.example.com/zeta", "qiv_z"}, {"qiv.example.com/acme", "qiv_k2"}}));
}

TEST_F(KeyStoreWithoutBus, WidensNoExistingFilesMode) {
    write_file(file_, "{\"x/y\": \"old\"}");
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    ASSERT_EQ(test::store_key("x/z", "new"), "file");
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(read_credentials(), (Keys{{"x/y", "old"}, {"x/z", "new"}}));
}

TEST_F(KeyStoreWithoutBus, NoKeychainSwitchWithEmptyValueWritesTheFile) {
    ScopedEnv off("QIV_NO_KEYCHAIN", "");
    EXPECT_EQ(test::store_key("qiv.example.com/acme", "qiv_k1"), "file");
    EXPECT_EQ(read_credentials(), (Keys{{"qiv.example.com/acme", "qiv_k1"}}));
}

TEST_F(KeyStoreWithoutBus, LoadReadsTheFileUnlessStorageIsKeychain) {
    write_file(file_, "{\"qiv.example.com/acme\": \"qiv_k1\"}");
    for (const char* storage : {"file", "", "Keychain", "anything"}) {
        EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "acme", storage)), "qiv_k1") << storage;
    }
    // A keychain profile whose key is in the file (its sign-in was stopped
    // before it could say that the keyring refused the key) reads it there.
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "acme", "keychain")), "qiv_k1");
    // Else it never falls back to the file: without a session bus its
    // keyring cannot be read, which is no missing key.
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "beta", "keychain")),
              fail(CliError::local("the system keyring could not be read")
                       .with_hint("start the system keyring and try again, or set QIV_API_KEY")));
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "other", "file")), std::nullopt);
    fs::remove(file_);
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "acme", "file")), std::nullopt);
}

// Only a missing file or member is a missing key; a file that cannot be read
// or is no map of texts is an error naming it.
TEST_F(KeyStoreWithoutBus, LoadTellsAFileThatCannotBeRead) {
    const Profile acme = profile("https://qiv.example.com", "acme", "file");
    struct Case {
        const char* name;
        std::string text;  // a folder in the file's place when empty
        std::string message;
    };
    const std::vector<Case> cases = {
        {"cut short", "{\"qiv.example.com/acme\": \"qiv_k1\"", file_.string() + " is not valid: "},
        {"not a map of texts", "{\"qiv.example.com/acme\": 5}", file_.string() + " is not valid: "},
        {"not UTF-8", "{\"qiv.example.com/acme\": \"k\xFF\"}", file_.string() + " is not valid: "},
        {"a folder", "", "cannot read " + file_.string() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        fs::remove_all(file_);
        if (c.text.empty()) {
            fs::create_directories(file_);
        } else {
            write_file(file_, c.text);
        }
        const auto key = load_api_key(acme);
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().code, "LOCAL") << c.name;
        EXPECT_TRUE(key.error().message.as_sent().starts_with(c.message)) << c.name << ": " << key.error().message;
    }
}

TEST_F(KeyStoreWithoutBus, NoFolderForTheConfigurationIsAnError) {
    ScopedEnv config_dir("QIV_CONFIG_DIR", "");
    ScopedEnv home("HOME", "");
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv user_profile("USERPROFILE", std::nullopt);
    const CliError no_folder = CliError::local("no folder for the configuration: set HOME or QIV_CONFIG_DIR");
    EXPECT_EQ(credentials_path(), fail(no_folder));
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "acme", "file")), fail(no_folder));
    EXPECT_EQ(test::store_key("qiv.example.com/acme", "qiv_k1"), fail(no_folder));
    EXPECT_EQ(test::delete_key("qiv.example.com/acme"), fail(no_folder));
    EXPECT_EQ(read_credentials(), Keys{});
}

TEST_F(KeyStoreWithoutBus, DeleteRewritesTheFileOnlyWhenItHeldTheAccount) {
    ASSERT_TRUE(test::delete_key("qiv.example.com/acme").has_value());
    EXPECT_FALSE(fs::exists(file_));  // a missing file stays missing

    write_file(file_, "{\n  \"a/x\": \"k1\",\n  \"b/y\": \"k2\"\n}");
    const auto stamp = fs::last_write_time(file_);
    ASSERT_TRUE(test::delete_key("c/z").has_value());
    EXPECT_EQ(fs::last_write_time(file_), stamp);

    ASSERT_TRUE(test::delete_key("a/x").has_value());
    EXPECT_EQ(read_file(file_), "{\n  \"b/y\": \"k2\"\n}");
    EXPECT_EQ(mode_of(file_), 0600u);
    ASSERT_TRUE(test::delete_key("b/y").has_value());
    EXPECT_EQ(read_file(file_), "{}");
}

// A key kept in the keyring stays there while the keyring cannot be
// reached: its removal keeps everything rather than leave a key no profile
// names, or goes on when asked to and says so. The keyring of a file key is
// only tidied, as far as it can be.
TEST_F(KeyStoreWithoutBus, RemovingAKeychainKeyNeedsTheKeyring) {
    const std::string nowhere = "unix:path=" + (tmp_.path() / "no-bus").string();
    const std::string held = "{\n  \"a/x\": \"k1\"\n}";
    const CliError unreachable =
        CliError::local("the system keyring could not be read").with_hint("try again once the system keyring is running");
    using Left = std::vector<std::string>;
    for (const std::optional<std::string>& bus : {std::optional<std::string>(), std::optional<std::string>(nowhere)}) {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus);
        write_file(file_, held);
        EXPECT_EQ(test::delete_key("b/y", "keychain"), fail(unreachable)) << bus.value_or("no bus");
        EXPECT_EQ(test::delete_key("b/y", "keychain", OnKeyringFailure::go_on), Left{"b/y"});
        EXPECT_EQ(read_file(file_), held);

        // A keychain profile whose key is in the file has it removed there.
        for (const char* storage : {"keychain", "file", "", "Keychain"}) {
            EXPECT_EQ(test::delete_key("a/x", storage), Left{}) << storage;
            EXPECT_EQ(read_file(file_), "{}") << storage;
            write_file(file_, held);
        }
    }
}

TEST_F(KeyStoreWithoutBus, ReadCredentialsGivesAnEmptyMapForAnythingButAnObjectOfTexts) {
    const std::string cases[] = {
        "",
        "[]",
        "[\"a/x\", \"k\"]",
        "{\"a/x\": 5}",
        "{\"a/x\": null}",
        "{\"a/x\": \"k\", \"b/y\": {}}",
        "{\"a/x\": \"k\"",
        "{\"a/x\": \"k\"} x",
        "\xEF\xBB\xBF{\"a/x\": \"k\"}",
        "{\"a/x\": \"k\xFF\"}",
        "\"text\"",
    };
    for (const std::string& text : cases) {
        write_file(file_, text);
        EXPECT_EQ(read_credentials(), Keys{}) << text;
    }
    write_file(file_, " {\"a/x\": \"k1\", \"a/x\": \"k2\", \"b/y\": \"\"} \n");
    EXPECT_EQ(read_credentials(), (Keys{{"a/x", "k2"}, {"b/y", ""}}));
    fs::remove(file_);
    EXPECT_EQ(read_credentials(), Keys{});
    fs::create_directories(file_);  // a folder in its place cannot be read
    EXPECT_EQ(read_credentials(), Keys{});
}

TEST_F(KeyStoreWithoutBus, StoringOverADamagedFileKeepsItAsBackup) {
    const std::string damaged = "{\"a/x\": \"k1\", \"b/y\": \"k2\",";  // cut short
    write_file(file_, damaged);
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path backup = tmp_.path() / "qiv" / "credentials.json.bak";

    // Deleting cannot tell whether the file holds the key: it fails and
    // leaves the file alone.
    auto deleted = test::delete_key("a/x");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().code, "LOCAL");
    EXPECT_TRUE(deleted.error().message.as_sent().starts_with(file_.string() + " is not valid: ")) << deleted.error().message;
    EXPECT_TRUE(deleted.error().message.as_sent().ends_with("; the key was not removed")) << deleted.error().message;
    EXPECT_EQ(read_file(file_), damaged);
    EXPECT_FALSE(fs::exists(backup));

    ASSERT_EQ(test::store_key("c/z", "k3"), "file");
    EXPECT_EQ(read_file(backup), damaged);
    EXPECT_EQ(mode_of(backup), 0600u);
    EXPECT_EQ(read_credentials(), (Keys{{"c/z", "k3"}}));

    // A readable file is never moved aside.
    ASSERT_EQ(test::store_key("d/w", "k4"), "file");
    EXPECT_EQ(read_file(backup), damaged);
    EXPECT_EQ(read_credentials(), (Keys{{"c/z", "k3"}, {"d/w", "k4"}}));
}

TEST_F(KeyStoreWithoutBus, AFileThatCannotBeWrittenIsALocalError) {
    // No folder, no lock: the change stops before anything is written.
    write_file(tmp_.path() / "qiv", "a file where the folder should be");
    auto stored = test::store_key("a/x", "qiv_secret_value");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().code, "LOCAL");
    EXPECT_EQ(stored.error().exit_code, 1);
    const std::string lock = (tmp_.path() / "qiv" / "config.lock").string();
    EXPECT_TRUE(stored.error().message.as_sent().starts_with("cannot lock " + lock + ": ")) << stored.error().message;
    EXPECT_EQ(stored.error().message.as_sent().find("qiv_secret_value"), std::string::npos);

    // A folder in the file's place is not moved aside.
    fs::remove(tmp_.path() / "qiv");
    fs::create_directories(file_ / "inner");
    stored = test::store_key("a/x", "qiv_secret_value");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().code, "LOCAL");
    EXPECT_TRUE(fs::is_directory(file_ / "inner"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "qiv" / "credentials.json.bak"));
}

TEST(KeyStoreWithKeyring, StoresLoadsAndDeletesThroughTheSecretService) {
    test::expect_passes_on_private_bus("DISABLED_KeyStoreOnPrivateKeyring.*", true, 4);
}

// Run only on a private keyring by the test above.
TEST(DISABLED_KeyStoreOnPrivateKeyring, KeysStayOutOfTheFile) {
    ASSERT_TRUE(session_bus_known());
    const fs::path file = *credentials_path();
    const Profile acme = profile("https://qiv.example.com", "acme", "keychain");
    const std::string account = key_account(acme);

    ASSERT_EQ(test::store_key(account, "qiv_k1"), "keychain");
    EXPECT_EQ(load_api_key(acme), "qiv_k1");
    EXPECT_EQ(keyring_read(account), "qiv_k1");
    ASSERT_EQ(test::store_key(account, "qiv_k2"), "keychain");
    EXPECT_EQ(load_api_key(acme), "qiv_k2");
    EXPECT_FALSE(fs::exists(file));

    // A file profile does not look in the keyring.
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "acme", "file")), std::nullopt);

    ASSERT_TRUE(test::delete_key(account).has_value());
    EXPECT_EQ(load_api_key(acme), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
}

TEST(DISABLED_KeyStoreOnPrivateKeyring, SwitchAndRemovedEntries) {
    const Profile beta = profile("http://127.0.0.1:9", "beta", "file");
    const std::string account = key_account(beta);
    {
        ScopedEnv off("QIV_NO_KEYCHAIN", "1");
        ASSERT_EQ(test::store_key(account, "qiv_file_key"), "file");
        EXPECT_EQ(keyring_read(account), std::nullopt);
        EXPECT_EQ(load_api_key(beta), "qiv_file_key");
        // The switch does not keep deletion away from the keyring.
        ASSERT_TRUE(keyring_write(account, "qiv_stale"));
        ASSERT_TRUE(test::delete_key(account).has_value());
        EXPECT_EQ(keyring_read(account), std::nullopt);
        EXPECT_EQ(read_credentials(), Keys{});
    }

    // A keychain profile whose entry was removed by hand has no key; one
    // whose key is in the file reads it there, before the keyring.
    Profile gamma = profile("https://qiv.example.com", "gamma", "keychain");
    ASSERT_EQ(test::store_key(key_account(gamma), "qiv_in_keyring"), "keychain");
    ASSERT_EQ(keyring_delete(key_account(gamma)), true);
    EXPECT_EQ(load_api_key(gamma), std::nullopt);
    ASSERT_EQ(test::store_key(key_account(gamma), "qiv_in_keyring"), "keychain");
    {
        ScopedEnv off("QIV_NO_KEYCHAIN", "");
        ASSERT_EQ(test::store_key(key_account(gamma), "qiv_in_file"), "file");
    }
    EXPECT_EQ(load_api_key(gamma), "qiv_in_file");
    gamma.storage = "file";
    EXPECT_EQ(load_api_key(gamma), "qiv_in_file");
    ASSERT_EQ(keyring_delete(key_account(gamma)), true);
}

// A keyring that answers has nothing to fail on: an entry that is not there
// is deleted all the same.
TEST(DISABLED_KeyStoreOnPrivateKeyring, DeletingAnAbsentEntrySucceeds) {
    const std::string account = "qiv.example.com/epsilon";
    ASSERT_EQ(keyring_read(account), std::nullopt);
    EXPECT_TRUE(test::delete_key(account, "keychain").has_value());
    ASSERT_EQ(test::store_key(account, "qiv_e"), "keychain");
    EXPECT_TRUE(test::delete_key(account, "keychain").has_value());
    EXPECT_EQ(keyring_read(account), std::nullopt);
}

// A key stored in the keyring takes the account's older key out of the file,
// where it would stay in plain text; the other accounts' keys stay.
TEST(DISABLED_KeyStoreOnPrivateKeyring, TheKeyringTakesTheKeyOutOfTheFile) {
    const fs::path file = *credentials_path();
    fs::remove(file);  // what the tests before this one left
    const std::string account = "qiv.example.com/delta";
    {
        ScopedEnv off("QIV_NO_KEYCHAIN", "1");
        ASSERT_EQ(test::store_key(account, "qiv_plain"), "file");
        ASSERT_EQ(test::store_key("qiv.example.com/other", "qiv_other"), "file");
    }
    ASSERT_EQ(test::store_key(account, "qiv_ring"), "keychain");
    EXPECT_EQ(keyring_read(account), "qiv_ring");
    EXPECT_EQ(read_file(file), "{\n  \"qiv.example.com/other\": \"qiv_other\"\n}");
    EXPECT_EQ(mode_of(file), 0600u);

    // A file that does not hold the account is not rewritten.
    const auto stamp = fs::last_write_time(file);
    ASSERT_EQ(test::store_key("qiv.example.com/third", "qiv_3"), "keychain");
    EXPECT_EQ(fs::last_write_time(file), stamp);

    // A file that cannot be read may hold the older key: the sign-in fails
    // naming it, and the file is left as it was.
    const std::string damaged = "{\"qiv.example.com/delta\": \"qiv_plain\",";
    write_file(file, damaged);
    auto stored = test::store_key(account, "qiv_ring2");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, "LOCAL");
    EXPECT_TRUE(stored.error().message.as_sent().starts_with(file.string() + " is not valid: ")) << stored.error().message;
    EXPECT_EQ(read_file(file), damaged);
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    fs::remove(file);
    fs::create_directories(file);
    stored = test::store_key(account, "qiv_ring3");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "cannot read " + file.string() + ": Is a directory; nothing was changed");
    fs::remove(file);

    // A keyring that answers without the entry: no key, no error.
    ASSERT_EQ(keyring_delete(account), true);
    EXPECT_EQ(load_api_key(profile("https://qiv.example.com", "delta", "keychain")), std::nullopt);
}

}  // namespace
}  // namespace qiv
