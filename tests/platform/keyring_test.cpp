#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "platform/keyring.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::ScopedEnv;

TEST(Keyring, FailsAtOnceWithoutASessionBus) {
    test::TempDir tmp;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().string());
    std::ofstream(tmp.path() / "bus") << "not a socket";
    EXPECT_FALSE(session_bus_known());

    const auto start = Clock::now();
    EXPECT_FALSE(keyring_write("qiv.example.com/acme", "qiv_secret"));
    EXPECT_EQ(keyring_read("qiv.example.com/acme"), std::nullopt);
    EXPECT_FALSE(keyring_delete("qiv.example.com/acme"));
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(Keyring, WritesReadsAndDeletesOnARealSecretService) {
    if (!test::private_bus_tools_present()) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
    test::TempDir tmp;
    const auto run = test::run_on_private_bus(tmp.path(), "DISABLED_KeyringOnPrivateBus.RealService", true);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

TEST(Keyring, GivesUpOnAServiceThatNeverAnswers) {
    if (!test::private_bus_tools_present()) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
    test::TempDir tmp;
    const auto run = test::run_on_private_bus(tmp.path(), "DISABLED_KeyringOnPrivateBus.SilentService", false);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

// Run only on a private bus by the tests above.
TEST(DISABLED_KeyringOnPrivateBus, RealService) {
    ASSERT_TRUE(session_bus_known());
    const std::string account = "qiv.example.com/acme";
    EXPECT_EQ(keyring_read(account), std::nullopt);
    EXPECT_FALSE(keyring_delete(account));

    ASSERT_TRUE(keyring_write(account, "qiv_first"));
    ASSERT_TRUE(keyring_write("127.0.0.1:8080/acme", "qiv_other"));
    EXPECT_EQ(keyring_read(account), "qiv_first");
    // Writing again replaces the entry of the account.
    ASSERT_TRUE(keyring_write(account, "qiv_second \xC3\xA9"));
    EXPECT_EQ(keyring_read(account), "qiv_second \xC3\xA9");
    EXPECT_EQ(keyring_read("127.0.0.1:8080/acme"), "qiv_other");

    EXPECT_TRUE(keyring_delete(account));
    EXPECT_EQ(keyring_read(account), std::nullopt);
    EXPECT_FALSE(keyring_delete(account));
    EXPECT_EQ(keyring_read("127.0.0.1:8080/acme"), "qiv_other");

    // Texts the bus cannot carry are refused without a call.
    EXPECT_FALSE(keyring_write(account, std::string("a\0b", 3)));
    EXPECT_FALSE(keyring_write(account, "\xFF"));
    EXPECT_FALSE(keyring_write("\xFF", "key"));
    EXPECT_EQ(keyring_read("\xFF"), std::nullopt);
}

// Drops every method call addressed to the connection, so callers wait.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

TEST(DISABLED_KeyringOnPrivateBus, SilentService) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr);
    GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(silent, nullptr);
    g_dbus_connection_add_filter(silent, swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    ASSERT_NE(reply, nullptr);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    ASSERT_EQ(answer, 1u);  // primary owner

    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        const bool written = round == 0 ? keyring_write("qiv.example.com/acme", "qiv_secret")
                                        : keyring_read("qiv.example.com/acme").has_value();
        const auto took = Clock::now() - start;
        EXPECT_FALSE(written);
        EXPECT_GE(took, 2900ms);
        EXPECT_LT(took, 5s);
    }
}

}  // namespace
}  // namespace qiv
