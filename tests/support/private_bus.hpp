// Runs tests of the current binary on a private D-Bus session bus, optionally
// with an unlocked keyring daemon serving the Secret Service there, which the
// tests may lock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "support/scoped_env.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {

namespace fs = std::filesystem;

// Runs the disabled tests matching `filter` of this very binary on a private
// session bus (dbus-run-session), with HOME and the XDG folders in `tmp`.
// With `with_keyring` a keyring daemon, unlocked with a test password, serves
// the Secret Service there.
inline RunResult run_on_private_bus(const fs::path& tmp, const std::string& filter, bool with_keyring) {
    for (const char* dir : {"home", "run", "data", "config", "cache", "qiv"}) {
        fs::create_directories(tmp / dir);
    }
    fs::permissions(tmp / "run", fs::perms::owner_all);
    const std::string script =
        "if [ \"$1\" = keyring ]; then"
        " printf %s qiv-test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 90;"
        " gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 91;"
        " fi;"
        " exec \"$2\" --gtest_also_run_disabled_tests --gtest_filter=\"$3\"";
    RunOptions options;
    // Within the time the test runner gives the calling test.
    options.timeout = std::chrono::seconds(110);
    options.cwd = tmp.string();
    options.env = {
        {"HOME", (tmp / "home").string()},
        {"XDG_RUNTIME_DIR", (tmp / "run").string()},
        {"XDG_DATA_HOME", (tmp / "data").string()},
        {"XDG_CONFIG_HOME", (tmp / "config").string()},
        {"XDG_CACHE_HOME", (tmp / "cache").string()},
        {"QIV_CONFIG_DIR", (tmp / "qiv").string()},
        {"DISPLAY", std::nullopt},
        {"QIV_NO_KEYCHAIN", std::nullopt},
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    return run_program(*find_program("dbus-run-session"),
                       {"--", "sh", "-c", script, "sh", with_keyring ? "keyring" : "none", self, filter}, options);
}

inline bool private_bus_tools_present() {
    return find_program("dbus-run-session") && find_program("gnome-keyring-daemon") && find_program("gdbus");
}

// Locks the keyring daemon's default collection through the Secret Service,
// as a screen lock does: its entries stay, and nothing can unlock them here,
// where no unlock prompt can be shown. New entries cannot be made either.
inline void lock_keyring() {
    RunOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = get_env("DBUS_SESSION_BUS_ADDRESS");
    const RunResult locked = run_program(
        *find_program("gdbus"),
        {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
         "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/aliases/default']"},
        options);
    ASSERT_EQ(locked.exit_code, 0) << locked.out << locked.err;
}

// Runs a shell script on the private bus of the running test, with its
// environment (the keyring daemon's folders among it).
inline RunResult run_on_bus(const std::string& script) {
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "HOME", "PATH", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                             "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        options.env[name] = get_env(name);
    }
    return run_program("/bin/sh", {"-c", script}, options);
}

// Restarts the keyring daemon over its keyring folder: with `unlocked` its
// login keyring is unlocked with the test password, else it stays locked on
// disk as it was left, as after a start without a password (over SSH, or
// after an automatic desktop login). Without keyring files there is no login
// keyring at all, and so no default collection.
inline void restart_keyring(bool unlocked) {
    const std::string owner =
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.";
    const std::string script =
        "pid=$(" + owner + "GetConnectionUnixProcessID org.freedesktop.secrets | tr -cd '0-9 ' | awk '{print $2}');"
        " [ -n \"$pid\" ] && kill \"$pid\";"
        " i=0; while " + owner + "NameHasOwner org.freedesktop.secrets | grep -q true; do"
        "  i=$((i+1)); [ $i -gt 600 ] && exit 92; sleep 0.05; done;" +
        (unlocked ? " printf %s qiv-test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 90;"
                  : "") +
        " gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 91";
    const RunResult restarted = run_on_bus(script);
    ASSERT_EQ(restarted.exit_code, 0) << restarted.out << restarted.err;
}

// Runs the disabled tests matching `filter` on a private bus, in a folder of
// their own, and expects all `count` of them to pass. Skips the calling test
// when the tools are missing.
inline void expect_passes_on_private_bus(const std::string& filter, bool with_keyring, int count) {
    if (!private_bus_tools_present()) GTEST_SKIP() << "dbus-run-session, gnome-keyring-daemon or gdbus missing";
    TempDir tmp;
    const RunResult run = run_on_private_bus(tmp.path(), filter, with_keyring);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string passed = "[  PASSED  ] " + std::to_string(count) + (count == 1 ? " test" : " tests");
    EXPECT_NE(run.out.find(passed), std::string::npos) << run.out << run.err;
}

// Tests that each run one disabled test on a private bus of its own, named
// after it; the test name is the parameter:
//   class LoginOnKeyring : public RunsOnPrivateBus {};
//   TEST_P(LoginOnKeyring, Passes) {
//       expect_passes_on_private_bus("DISABLED_LoginOnPrivateKeyring." + GetParam(), true, 1);
//   }
//   INSTANTIATE_TEST_SUITE_P(Each, LoginOnKeyring, ::testing::Values("SignsIn", "SignsOut"),
//                            RunsOnPrivateBus::name_of);
class RunsOnPrivateBus : public ::testing::TestWithParam<std::string> {
public:
    static std::string name_of(const ::testing::TestParamInfo<std::string>& info) { return info.param; }
};

}  // namespace qiv::test
