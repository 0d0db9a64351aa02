#include "config/config_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"
#include "config/records_json.hpp"
#include "config_test_util.hpp"
#include "support/children.hpp"
#include "support/e2e.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EnvGuard;
using test::TempDir;

using test::read_all;
using test::write_all;

Discovery discovery_of(const std::string& server) {
    Discovery d;
    d.api_url = server;
    d.mcp_url = server + "/mcp";
    return d;
}

class ConfigStoreTest : public ::testing::Test {
protected:
    EnvGuard env{"QIV_CONFIG_DIR", "QIV_NO_KEYCHAIN"};
    TempDir tmp{"qiv-store"};
    fs::path dir() const { return tmp.path() / "cfg"; }
    void SetUp() override {
        EnvGuard::set("QIV_CONFIG_DIR", dir().string());
        EnvGuard::set("QIV_NO_KEYCHAIN", "1");
    }

    // Adds the discovery entry of `server` in one change.
    static Result<void> add_entry(ConfigStore& store, const std::string& server) {
        return store.change([&](ConfigEdit& edit) -> Result<void> {
            edit.config.discovery[server] = discovery_of(server);
            return {};
        });
    }
};

// Processes that each make their own changes at the same time: at the end
// every change is there.
TEST_F(ConfigStoreTest, ChangesOfManyProcessesAreAllKept) {
    constexpr int children = 6;
    constexpr int changes = 15;
    test::run_children(children, [](int child) {
        // Each change is made by a run of its own, which loaded the file
        // before the others changed it.
        for (int i = 0; i < changes; ++i) {
            ConfigStore store;
            if (!store.load()) return 2;
            const std::string server = "https://c" + std::to_string(child) + "-" + std::to_string(i);
            if (!add_entry(store, server)) return 3;
            auto mine = store.load();
            if (!mine || !(*mine)->discovery.contains(server)) return 4;
        }
        return 0;
    });
    auto last = load_config();
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->discovery.size(), static_cast<std::size_t>(children * changes));
}

TEST_F(ConfigStoreTest, LoadsOnceAndFollowsItsOwnChanges) {
    Config first;
    first.current = "a";
    ASSERT_TRUE(save_config(first));
    ConfigStore store;
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->current, "a");

    // Another run changes the file: this run keeps what it read ...
    Config other = first;
    other.current = "b";
    ASSERT_TRUE(save_config(other));
    EXPECT_EQ((*store.load())->current, "a");

    // ... but a change starts from the file as it is now.
    ASSERT_TRUE(add_entry(store, "https://x"));
    const Config* now = *store.load();
    EXPECT_EQ(now->current, "b");
    EXPECT_TRUE(now->discovery.contains("https://x"));
    EXPECT_EQ(*load_config(), *now);
}

TEST_F(ConfigStoreTest, AFailedChangeWritesNothing) {
    Config c;
    c.current = "a";
    ASSERT_TRUE(save_config(c));
    const std::string before = read_all(dir() / "config.json");
    ConfigStore store;
    auto failed = store.change([](ConfigEdit& edit) -> Result<void> {
        edit.config.current = "changed";
        return fail(CliError::usage("no"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no");
    EXPECT_EQ(read_all(dir() / "config.json"), before);
    EXPECT_EQ((*store.load())->current, "a");

    // A change that changes nothing writes nothing either.
    fs::remove(dir() / "config.json");
    ASSERT_TRUE(store.change([](ConfigEdit&) -> Result<void> { return {}; }));
    EXPECT_FALSE(fs::exists(dir() / "config.json"));
}

// A checked change checks the run's configuration first, without locking,
// then again what it reads under the lock.
TEST_F(ConfigStoreTest, ACheckedChangeChecksBeforeLockingAndAgainUnderTheLock) {
    auto current_is_a = [](const Config& config) -> Result<void> {
        if (config.current != "a") return fail(CliError::usage("not a"));
        return {};
    };
    int applied = 0;
    auto apply = [&](ConfigEdit& edit) -> Result<void> {
        ++applied;
        edit.config.default_remote = "r";
        return {};
    };

    ConfigStore refused;
    Result<void> first = refused.checked_change(current_is_a, apply);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "not a");
    EXPECT_FALSE(fs::exists(dir())) << "neither locked nor written";

    Config c;
    c.current = "a";
    ASSERT_TRUE(save_config(c));
    ConfigStore store;
    ASSERT_TRUE(store.load());
    // Another run changes the file after this one read it.
    c.current = "b";
    ASSERT_TRUE(save_config(c));
    Result<void> second = store.checked_change(current_is_a, apply);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "not a");
    EXPECT_EQ(applied, 0);

    c.current = "a";
    ASSERT_TRUE(save_config(c));
    ASSERT_TRUE(store.checked_change(current_is_a, apply));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(load_config()->default_remote, "r");
}

// A file that reading would refuse is never written: every later command
// would fail on it.
TEST_F(ConfigStoreTest, ASaveOverTheReadLimitFailsAndKeepsTheFile) {
    const std::string huge(max_config_file_bytes, 'x');
    ConfigStore store;
    ASSERT_TRUE(add_entry(store, "https://kept"));
    const fs::path config = dir() / "config.json";
    const std::string before = read_all(config);
    auto grown = store.change([&](ConfigEdit& edit) -> Result<void> {
        edit.config.discovery["https://big"] = discovery_of("https://big");
        edit.config.discovery["https://big"].activate_url = huge;
        return {};
    });
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error(), CliError::local("cannot write " + config.string() + ": the file would be too large"));
    EXPECT_EQ(read_all(config), before);
    EXPECT_FALSE((*store.load())->discovery.contains("https://big"));

    // credentials.json likewise.
    const fs::path credentials = dir() / "credentials.json";
    auto store_key = [&](const std::string& account, const std::string& key) {
        return store.change([&](ConfigEdit& edit) -> Result<void> {
            std::optional<KeyringFailure> left;
            Result<StoredKey> stored = store_api_key(edit, account, key, key_storage::file, "", left);
            if (!stored) return fail(std::move(stored.error()));
            return {};
        });
    };
    ASSERT_TRUE(store_key("q.example/acme", "qiv_k"));
    const std::string keys_before = read_all(credentials);
    auto stored = store_key("q.example/big", "qiv_" + huge);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(),
              CliError::local("cannot write " + credentials.string() + ": the file would be too large"));
    EXPECT_EQ(read_all(credentials), keys_before);
    EXPECT_EQ(read_all(config), before);

    // Just within the limit is written and read back.
    const std::string without = serialize_config(*load_config());  // "current": null
    ASSERT_TRUE(store.change([&](ConfigEdit& edit) -> Result<void> {
        edit.config.current = std::string(max_config_file_bytes - without.size() + 2, 'c');
        return {};
    }));
    EXPECT_EQ(fs::file_size(config), max_config_file_bytes);
    EXPECT_TRUE(load_config());
}

TEST_F(ConfigStoreTest, BrokenFileStopsTheChange) {
    fs::create_directories(dir());
    write_all(dir() / "config.json", "{broken");
    ConfigStore store;
    bool applied = false;
    auto r = store.change([&](ConfigEdit&) -> Result<void> {
        applied = true;
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.as_sent().starts_with((dir() / "config.json").string() + " is not valid: "))
        << r.error().message;
    EXPECT_FALSE(applied);
    EXPECT_EQ(read_all(dir() / "config.json"), "{broken");
}

// The lock is held while the change function runs.
TEST_F(ConfigStoreTest, ChangesHoldTheLock) {
    ConfigStore store;
    int other_could_lock = -1;
    ASSERT_TRUE(store.change([&](ConfigEdit&) -> Result<void> {
        const int fd = ::open(config_lock_path()->c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // flock locks belong to the open file: a second open of the file
        // stands for another run.
        other_could_lock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        ::close(fd);
        return {};
    }));
    EXPECT_EQ(other_could_lock, 0);
    const int fd = ::open(config_lock_path()->c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "released after the change";
    ::close(fd);
}

// Another run in the middle of its change (stopped there with Ctrl-Z, say)
// holds the lock: a change waits a while, saying so once, then gives up
// having changed nothing; a refresh of a cache does not wait at all.
TEST_F(ConfigStoreTest, AHeldLockIsWaitedForAWhileAndForACacheNotAtAll) {
    struct RestoreWait {
        std::chrono::milliseconds saved = config_store_settings().lock_wait;
        ~RestoreWait() { config_store_settings().lock_wait = saved; }
    } restore;
    EXPECT_EQ(ConfigStoreSettings().lock_wait, 30s);

    Config first;
    first.current = "a";
    ASSERT_TRUE(save_config(first));
    const std::string before = read_all(dir() / "config.json");
    const fs::path lock = *config_lock_path();
    write_all(lock, "");
    std::optional<test::HeldLock> held(std::in_place, lock);

    bool applied = false;
    const ConfigChange apply = [&](ConfigEdit& edit) -> Result<void> {
        applied = true;
        edit.config.current = "b";
        return {};
    };
    const ConfigCheck check = [](const Config&) -> Result<void> { return {}; };
    const CliError busy =
        CliError::local("another qiv command is still changing the configuration; nothing was changed");
    struct Case {
        const char* name;
        std::chrono::milliseconds limit;
        std::function<Result<void>(ConfigStore&)> make;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"change", 300ms, [&](ConfigStore& store) { return store.change(apply); }, true},
        {"change_then", 300ms, [&](ConfigStore& store) { return store.change_then(apply, apply); }, true},
        {"checked_change", 300ms, [&](ConfigStore& store) { return store.checked_change(check, apply); }, true},
        {"refresh", 10s, [&](ConfigStore& store) { return store.refresh(apply); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_store_settings().lock_wait = c.limit;
        ConfigStore store;
        int notes = 0;
        store.on_lock_wait([&] { ++notes; });
        applied = false;
        const auto start = std::chrono::steady_clock::now();
        const Result<void> r = c.make(store);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), busy);
        EXPECT_FALSE(applied);
        EXPECT_EQ(read_all(dir() / "config.json"), before);
        EXPECT_EQ(notes, c.waits ? 1 : 0);
        if (c.waits) {
            EXPECT_GE(took, c.limit);
        } else {
            // Well before its ten seconds of waiting.
            EXPECT_LT(took, 5s);
        }
    }

    // Once the other run is done, the waiting change goes on.
    config_store_settings().lock_wait = 10s;
    ConfigStore store;
    int notes = 0;
    store.on_lock_wait([&] { ++notes; });
    std::thread other_run([&] {
        std::this_thread::sleep_for(200ms);
        held.reset();
    });
    const Result<void> waited = store.change(apply);
    other_run.join();
    ASSERT_TRUE(waited) << waited.error().message;
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(load_config()->current, "b");
    // With the lock free, a refresh is a change like any other.
    ASSERT_TRUE(store.refresh([](ConfigEdit& edit) -> Result<void> {
        edit.config.current = "c";
        return {};
    }));
    EXPECT_EQ(load_config()->current, "c");
    EXPECT_EQ(notes, 1);
}

// The waits of one run share one bound: the first wait starts it, every
// later one gets what is left of it, and the note is given once.
TEST_F(ConfigStoreTest, TheWaitsOfARunShareOneBound) {
    struct RestoreWait {
        std::chrono::milliseconds saved = config_store_settings().lock_wait;
        ~RestoreWait() { config_store_settings().lock_wait = saved; }
    } restore;
    // Long enough that a fresh wait for the second change (nine seconds in
    // all) is told from what is left of the first (six), also on a busy
    // machine.
    config_store_settings().lock_wait = 6s;
    ASSERT_TRUE(save_config(Config{}));
    const fs::path lock = *config_lock_path();
    write_all(lock, "");
    const ConfigChange apply = [](ConfigEdit& edit) -> Result<void> {
        edit.config.current = edit.config.current == "a" ? "b" : "a";
        return {};
    };
    ConfigStore store;
    int notes = 0;
    store.on_lock_wait([&] { ++notes; });

    // The first wait ends when the other run lets go, well within the bound.
    std::optional<test::HeldLock> held(std::in_place, lock);
    std::thread other_run([&] {
        std::this_thread::sleep_for(3s);
        held.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    const Result<void> first = store.change(apply);
    other_run.join();
    ASSERT_TRUE(first) << first.error().message;

    // The next one waits only for what is left, and says nothing more.
    held.emplace(lock);
    const Result<void> second = store.change(apply);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second, fail(CliError::local(
                          "another qiv command is still changing the configuration; nothing was changed")));
    EXPECT_GE(took, 6s);
    EXPECT_LT(took, 7500ms);
    // Once the bound has passed, a held lock fails a change at once, and a
    // free one is taken.
    const auto late = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.change(apply));
    EXPECT_LT(std::chrono::steady_clock::now() - late, 3s);
    held.reset();
    EXPECT_TRUE(store.change(apply));
    EXPECT_EQ(notes, 1);
}

// Temporary files that killed writers left behind go at the next change;
// nothing else does.
TEST_F(ConfigStoreTest, LeftoversOfKilledWritersAreRemoved) {
    fs::create_directories(dir());
    const std::vector<std::string> leftovers = {"config.json.4242.0.tmp", "credentials.json.17.3.tmp"};
    const std::vector<std::string> others = {"config.json.x.tmp", "config.json.1.tmp", "other.json.1.2.tmp",
                                             "config.json.bak", "config.tmp"};
    for (const auto& name : leftovers) write_all(dir() / name, "half");
    for (const auto& name : others) write_all(dir() / name, "keep");
    ConfigStore store;
    ASSERT_TRUE(add_entry(store, "https://x"));
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir() / name)) << name;
}

bool stopping_signals_blocked() {
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    return ::sigismember(&mask, SIGINT) == 1 && ::sigismember(&mask, SIGTERM) == 1 && ::sigismember(&mask, SIGHUP) == 1 &&
           ::sigismember(&mask, SIGQUIT) == 1;
}

// A discovery entry cached under an address with user information (by a
// release that took such addresses) goes at the next write of config.json,
// whatever that write changes: signing out of the address's profile or
// removing its remote writes no cache entry, and must not leave the
// password in the file either.
TEST_F(ConfigStoreTest, NoWriteKeepsADiscoveryEntryUnderUserInformation) {
    const std::vector<std::string> with_user = {"http://user:secret@127.0.0.1:8080", "http:///user:secret@a.b",
                                                "https://@a.b", "https://a@b@c.d/x", "HTTP://u@a.b"};
    const std::vector<std::string> kept = {"https://a.b", "https://a.b/users/@me", "http://[::1]:8080"};
    const std::vector<std::pair<std::string, ConfigChange>> changes = {
        {"current", [](ConfigEdit& edit) -> Result<void> {
             edit.config.current = "x/y";
             return {};
         }},
        {"remote removed", [](ConfigEdit& edit) -> Result<void> {
             edit.config.remotes.erase("old");
             return {};
         }},
        {"profile removed", [](ConfigEdit& edit) -> Result<void> {
             edit.config.profiles.clear();
             return {};
         }},
    };
    for (const auto& [name, change] : changes) {
        Config written;
        written.remotes["old"] = Remote{with_user.front(), std::nullopt};
        written.profiles["user:secret@127.0.0.1:8080/acme"].host = with_user.front();
        for (const std::vector<std::string>* urls : {&with_user, &kept}) {
            for (const std::string& url : *urls) written.discovery[url] = discovery_of(url);
        }
        write_all(dir() / "config.json", serialize_config(written));

        ConfigStore store;
        ASSERT_TRUE(store.change(change)) << name;
        const Result<Config> read = load_config();
        ASSERT_TRUE(read) << name;
        std::vector<std::string> cached;
        for (const auto& [url, entry] : read->discovery) cached.push_back(url);
        EXPECT_EQ(cached, (std::vector<std::string>{"http://[::1]:8080", "https://a.b", "https://a.b/users/@me"}))
            << name;
        EXPECT_EQ(read_all(dir() / "config.json").find("@b@c.d"), std::string::npos) << name;
    }
}

// Two writes in one change: config.json first, then the second write with
// the stopping signals held; when the second fails, config.json is put back.
TEST_F(ConfigStoreTest, ChangeThenWritesTheConfigurationFirstAndUndoesIt) {
    ConfigStore store;
    ASSERT_TRUE(add_entry(store, "https://a"));
    const std::string before = read_all(dir() / "config.json");
    ASSERT_FALSE(stopping_signals_blocked());

    bool first_written = false;
    bool held = false;
    auto make_current = [](ConfigEdit& edit) -> Result<void> {
        edit.config.current = "x/y";
        return {};
    };
    Result<void> failed = store.change_then(make_current, [&](ConfigEdit&) -> Result<void> {
        first_written = load_config()->current == "x/y";
        held = stopping_signals_blocked();
        return fail(CliError::local("no room"));
    });
    EXPECT_EQ(failed, fail(CliError::local("no room")));
    EXPECT_TRUE(first_written);
    EXPECT_TRUE(held);
    EXPECT_FALSE(stopping_signals_blocked());
    EXPECT_EQ(read_all(dir() / "config.json"), before);
    EXPECT_FALSE((*store.load())->current);

    // What the second step changes in the configuration is written as well.
    ASSERT_TRUE(store.change_then(make_current, [](ConfigEdit& edit) -> Result<void> {
        edit.config.default_remote = "r";
        return {};
    }));
    EXPECT_FALSE(stopping_signals_blocked());
    EXPECT_EQ(load_config()->current, "x/y");
    EXPECT_EQ(load_config()->default_remote, "r");
    EXPECT_EQ((*store.load())->default_remote, "r");
}

// The work a change leaves for once the lock is let go is done then, with
// the stopping signals still held. A signal that comes during a change
// whose output follows (a logout's) stays held after it, until the output
// is written; during any other change it acts when the change ends.
TEST_F(ConfigStoreTest, TheSignalsWaitForTheOutputOfAChangeThatTellsIt) {
    static int caught = 0;
    struct sigaction counting {};
    counting.sa_handler = [](int) { ++caught; };
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR2, &counting, &previous), 0);
    ConfigStore store;
    for (const bool output_follows : {false, true}) {
        SCOPED_TRACE(output_follows ? "output follows" : "no output follows");
        caught = 0;
        bool unlocked = false;
        bool held = false;
        ASSERT_TRUE(store.change([&](ConfigEdit& edit) -> Result<void> {
            edit.config.current = output_follows ? "x/y" : "x/z";
            if (output_follows) edit.output_follows();
            edit.after_unlock([&] {
                // Another open file takes the lock at once.
                const int fd = ::open(config_lock_path()->c_str(), O_RDWR | O_CLOEXEC);
                unlocked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                if (fd >= 0) ::close(fd);
                held = stopping_signals_blocked();
                ::raise(SIGUSR2);
            });
            return {};
        }));
        EXPECT_TRUE(unlocked);
        EXPECT_TRUE(held);
        EXPECT_EQ(caught, output_follows ? 0 : 1);
        EXPECT_EQ(stopping_signals_blocked(), output_follows);
        release_signals_held_for_output();
        EXPECT_EQ(caught, 1);
        EXPECT_FALSE(stopping_signals_blocked());
    }
    ::sigaction(SIGUSR2, &previous, nullptr);
}

// The check before work that cannot be taken back writes each file back
// with the bytes it read, members this release does not know and all; one
// that refuses writes nothing, and a config.json that is not there stays
// away.
TEST_F(ConfigStoreTest, TheCheckBeforeIrreversibleWorkWritesBackWhatItRead) {
    const fs::path config = dir() / "config.json";
    const fs::path keys = dir() / "credentials.json";
    const std::string acme = "q.example/acme";
    const std::string text = "{\"from_a_newer_release\": [1, 2],   \"current\": null}";
    write_all(config, text);
    write_all(keys, "{\"" + acme + "\": \"qiv_k\"}");
    ConfigStore store;
    ASSERT_TRUE(store.check_writable({acme}));
    EXPECT_EQ(read_all(config), text);

    write_all(keys, "{\"" + acme + "\": 7}");
    const auto written_at = fs::last_write_time(config);
    std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(store.check_writable({acme}));
    EXPECT_EQ(read_all(config), text);
    EXPECT_EQ(fs::last_write_time(config), written_at);

    fs::remove(config);
    ASSERT_TRUE(store.check_writable({}));
    EXPECT_FALSE(fs::exists(config));
}

// A change undone, because its second write or its last write of the
// configuration failed, puts credentials.json back as it was too: no key
// stays without the profile the change was to write.
TEST_F(ConfigStoreTest, AnUndoneChangePutsTheKeysBack) {
    const fs::path credentials = dir() / "credentials.json";
    auto add_profile = [](ConfigEdit& edit) -> Result<void> {
        edit.config.current = "q.example/acme";
        return {};
    };
    auto store_key = [](ConfigEdit& edit) -> Result<void> {
        std::optional<KeyringFailure> left;
        Result<StoredKey> stored = store_api_key(edit, "q.example/acme", "qiv_new", key_storage::file, "", left);
        if (!stored) return fail(stored.error());
        return {};
    };
    const std::string too_large(max_config_file_bytes, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> keys_before;  // no file when absent
        std::function<Result<void>(ConfigEdit&)> then;
    };
    const std::vector<Case> cases = {
        {"second write fails, no file before", std::nullopt,
         [&](ConfigEdit& edit) -> Result<void> {
             if (Result<void> stored = store_key(edit); !stored) return stored;
             return fail(CliError::local("no room"));
         }},
        {"last write fails, no file before", std::nullopt,
         [&](ConfigEdit& edit) -> Result<void> {
             if (Result<void> stored = store_key(edit); !stored) return stored;
             edit.config.profiles["q.example/acme"].workspace_name = too_large;
             return {};
         }},
        {"last write fails, a file before", "{\n  \"q.example/acme\": \"qiv_old\",\n  \"q.example/b\": \"qiv_b\"\n}",
         [&](ConfigEdit& edit) -> Result<void> {
             if (Result<void> stored = store_key(edit); !stored) return stored;
             edit.config.profiles["q.example/acme"].workspace_name = too_large;
             return {};
         }},
    };
    for (const Case& c : cases) {
        ConfigStore store;
        ASSERT_TRUE(add_entry(store, "https://a"));
        const std::string before = read_all(dir() / "config.json");
        fs::remove(credentials);
        if (c.keys_before) write_all(credentials, *c.keys_before);
        Result<void> undone = store.change_then(add_profile, c.then);
        ASSERT_FALSE(undone) << c.name;
        EXPECT_EQ(read_all(dir() / "config.json"), before) << c.name;
        if (c.keys_before) {
            EXPECT_EQ(read_all(credentials), *c.keys_before) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(credentials)) << c.name;
        }
        EXPECT_FALSE(stopping_signals_blocked()) << c.name;
    }
}

// An exception that leaves a change between two writes (memory running out,
// say) undoes it as an error would: both files are as they were, and the
// exception reaches the caller.
TEST_F(ConfigStoreTest, AnExceptionBetweenTwoWritesUndoesTheChange) {
    const fs::path credentials = dir() / "credentials.json";
    const std::string keys_before = "{\n  \"q.example/acme\": \"qiv_old\"\n}";
    auto store_key = [](ConfigEdit& edit) {
        std::optional<KeyringFailure> left;
        ASSERT_TRUE(store_api_key(edit, "q.example/acme", "qiv_new", key_storage::file, "", left));
    };
    auto add_profile = [](ConfigEdit& edit) -> Result<void> {
        edit.config.current = "q.example/acme";
        return {};
    };
    bool after_writes_done = false;
    struct Case {
        const char* name;
        std::function<void(ConfigStore&)> make;
    };
    const std::vector<Case> cases = {
        {"change: the keys written, then a throw",
         [&](ConfigStore& store) {
             (void)store.change([&](ConfigEdit& edit) -> Result<void> {
                 store_key(edit);
                 edit.after_writes([&] { after_writes_done = true; });
                 edit.config.current = "q.example/acme";
                 throw std::bad_alloc();
             });
         }},
        {"change_then: the configuration written, then a throw",
         [&](ConfigStore& store) {
             (void)store.change_then(add_profile, [](ConfigEdit&) -> Result<void> { throw std::bad_alloc(); });
         }},
        {"change_then: both written, then a throw",
         [&](ConfigStore& store) {
             (void)store.change_then(add_profile, [&](ConfigEdit& edit) -> Result<void> {
                 store_key(edit);
                 throw std::bad_alloc();
             });
         }},
    };
    for (const Case& c : cases) {
        ConfigStore store;
        ASSERT_TRUE(add_entry(store, "https://a"));
        const std::string before = read_all(dir() / "config.json");
        write_all(credentials, keys_before);
        EXPECT_THROW(c.make(store), std::bad_alloc) << c.name;
        EXPECT_EQ(read_all(dir() / "config.json"), before) << c.name;
        EXPECT_EQ(read_all(credentials), keys_before) << c.name;
        EXPECT_FALSE(stopping_signals_blocked()) << c.name;
        EXPECT_FALSE(after_writes_done) << c.name;
        // The lock went with the change.
        ASSERT_TRUE(add_entry(store, "https://b")) << c.name;
    }
}

// The check before a change that takes keys out of credentials.json writes
// that file anew when it holds one of them, and only then; after such a
// change failed, the check made again names the file that a retry would meet,
// or nothing: all is well now, or another run holds the lock.
TEST_F(ConfigStoreTest, TheCheckBeforeTakingKeysOutNamesTheFileAtFault) {
    const fs::path config = dir() / "config.json";
    const fs::path keys = dir() / "credentials.json";
    const std::string acme = "q.example/acme";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::optional<fs::path> at_fault;
    };
    const auto folder_at = [](const fs::path& file) {
        return [file] {
            fs::remove(file);
            fs::create_directories(file);
        };
    };
    std::optional<test::HeldLock> held;
    const std::vector<Case> cases = {
        {"both files as they should be", [] {}, std::nullopt},
        {"a folder in the place of credentials.json", folder_at(keys), keys},
        {"a folder in the place of config.json", folder_at(config), config},
        {"config.json not valid", [&] { write_all(config, "{"); }, config},
        {"the lock held by another run, which may mend it",
         [&] {
             folder_at(keys)();
             held.emplace(*config_lock_path());
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        ASSERT_TRUE(save_config(Config{}));
        write_all(keys, "{\"" + acme + "\": \"qiv_k\"}");
        ConfigStore store;
        const auto before = fs::last_write_time(keys);
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(store.check_writable({"q.example/other"}));
        EXPECT_EQ(fs::last_write_time(keys), before);
        ASSERT_TRUE(store.check_writable({acme}));
        EXPECT_NE(fs::last_write_time(keys), before);
        EXPECT_EQ(read_all(keys), "{\"" + acme + "\": \"qiv_k\"}");

        c.spoil();
        EXPECT_EQ(store.file_at_fault({acme}), c.at_fault);
        held.reset();
    }
    // A credentials.json that is no map of texts would stop the removal of
    // any key: the check before taking keys out refuses it, not the one
    // before a sign-in, which moves it aside.
    fs::remove_all(dir());
    ASSERT_TRUE(save_config(Config{}));
    write_all(keys, "{\"" + acme + "\": 7}");
    ConfigStore store;
    const Result<void> refused = store.check_writable({acme});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.as_sent().starts_with(keys.string() + " is not valid: ")) << refused.error().message;
    EXPECT_TRUE(refused.error().message.as_sent().ends_with("; the key was not removed")) << refused.error().message;
    EXPECT_TRUE(store.check_writable({}));
}

// Keys are stored and removed inside changes; a removal that cannot read the
// file fails the whole change.
TEST_F(ConfigStoreTest, KeysChangeWithTheConfiguration) {
    Profile p;
    p.host = "https://q.example";
    p.workspace_slug = "acme";
    p.storage = "file";
    ConfigStore store;
    ASSERT_TRUE(store.change([&](ConfigEdit& edit) -> Result<void> {
        std::optional<KeyringFailure> left;
        Result<StoredKey> stored = store_api_key(edit, key_account(p), "qiv_k", key_storage::file, "", left);
        if (!stored) return fail(stored.error());
        p.storage = stored->storage;
        edit.config.profiles[key_account(p)] = p;
        edit.config.current = key_account(p);
        return {};
    }));
    EXPECT_EQ(load_api_key(p), "qiv_k");
    EXPECT_EQ((*store.load())->current, "q.example/acme");

    write_all(dir() / "credentials.json", "[");
    auto removed = store.change([&](ConfigEdit& edit) -> Result<void> {
        std::vector<std::string> left;
        const KeyringWayOut no_way_out = [](const std::string&) { return std::string(); };
        return forget_profiles(edit, {key_account(p)}, KeyringAnswers(), OnKeyringFailure::keep, no_way_out, left);
    });
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message.as_sent().ends_with("; the key was not removed")) << removed.error().message;
    EXPECT_TRUE(load_config()->profiles.contains("q.example/acme"));
}

}  // namespace
}  // namespace qiv
