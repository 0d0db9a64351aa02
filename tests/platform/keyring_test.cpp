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

// `call()`, which must end before the time limit of one call to the keyring
// (three seconds) would: it did not wait for an answer that never came.
template <typename F>
auto before_the_call_limit(F call) {
    const auto start = Clock::now();
    auto result = call();
    EXPECT_LT(Clock::now() - start, 2900ms);
    return result;
}

TEST(Keyring, FailsAtOnceWithoutASessionBus) {
    test::TempDir tmp;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().string());
    std::ofstream(tmp.path() / "bus") << "not a socket";
    EXPECT_FALSE(session_bus_known());

    EXPECT_FALSE(before_the_call_limit([] { return keyring_write("qiv.example.com/acme", "qiv_secret"); }));
    // A lookup that could not be made is no missing entry.
    EXPECT_EQ(before_the_call_limit([] { return keyring_read("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
    EXPECT_EQ(before_the_call_limit([] { return keyring_holds("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
    // So is a removal: the entry may be there.
    EXPECT_EQ(before_the_call_limit([] { return keyring_delete("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
}

TEST(Keyring, ALookupOnABusNobodyListensOnFails) {
    test::TempDir tmp;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string());
    EXPECT_TRUE(session_bus_known());
    EXPECT_EQ(before_the_call_limit([] { return keyring_read("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
    EXPECT_FALSE(before_the_call_limit([] { return keyring_write("qiv.example.com/acme", "qiv_secret"); }));
    EXPECT_EQ(before_the_call_limit([] { return keyring_delete("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
}

TEST(Keyring, WritesReadsAndDeletesOnARealSecretService) {
    test::expect_passes_on_private_bus("DISABLED_KeyringOnPrivateBus.RealService", true, 1);
}

TEST(Keyring, TellsALockedEntryFromAMissingOne) {
    test::expect_passes_on_private_bus("DISABLED_KeyringOnPrivateBus.LockedCollection", true, 1);
}

TEST(Keyring, ALookupTheServiceRefusesFails) {
    test::expect_passes_on_private_bus("DISABLED_KeyringOnPrivateBus.RefusingService", false, 1);
}

TEST(Keyring, GivesUpOnAServiceThatNeverAnswers) {
    test::expect_passes_on_private_bus("DISABLED_KeyringOnPrivateBus.SilentService", false, 1);
}

// Run only on a private bus by the tests above.
TEST(DISABLED_KeyringOnPrivateBus, RealService) {
    ASSERT_TRUE(session_bus_known());
    const std::string account = "qiv.example.com/acme";
    EXPECT_EQ(keyring_read(account), std::nullopt);
    EXPECT_EQ(keyring_holds(account), false);
    EXPECT_EQ(keyring_delete(account), false);

    ASSERT_TRUE(keyring_write(account, "qiv_first"));
    EXPECT_EQ(keyring_holds(account), true);
    ASSERT_TRUE(keyring_write("127.0.0.1:8080/acme", "qiv_other"));
    EXPECT_EQ(keyring_read(account), "qiv_first");
    // Writing again replaces the entry of the account.
    ASSERT_TRUE(keyring_write(account, "qiv_second \xC3\xA9"));
    EXPECT_EQ(keyring_read(account), "qiv_second \xC3\xA9");
    EXPECT_EQ(keyring_read("127.0.0.1:8080/acme"), "qiv_other");

    EXPECT_EQ(keyring_delete(account), true);
    EXPECT_EQ(keyring_read(account), std::nullopt);
    EXPECT_EQ(keyring_delete(account), false);
    EXPECT_EQ(keyring_read("127.0.0.1:8080/acme"), "qiv_other");

    // Texts the bus cannot carry are refused without a call.
    EXPECT_FALSE(keyring_write(account, std::string("a\0b", 3)));
    EXPECT_FALSE(keyring_write(account, "\xFF"));
    EXPECT_FALSE(keyring_write("\xFF", "key"));
    EXPECT_EQ(keyring_read("\xFF"), std::nullopt);
    EXPECT_EQ(keyring_delete("\xFF"), false);
}

// A locked entry is neither read, nor removed, nor taken for a missing one;
// no unlock prompt is waited for. A locked collection takes no new entry.
TEST(DISABLED_KeyringOnPrivateBus, LockedCollection) {
    const std::string account = "qiv.example.com/acme";
    ASSERT_TRUE(keyring_write(account, "qiv_locked_key"));
    ASSERT_NO_FATAL_FAILURE(test::lock_keyring());

    const auto locked = std::unexpected(KeyringFailure::locked);
    EXPECT_EQ(before_the_call_limit([&] { return keyring_read(account); }), locked);
    EXPECT_EQ(before_the_call_limit([&] { return keyring_holds(account); }), locked);
    EXPECT_EQ(before_the_call_limit([&] { return keyring_delete(account); }), locked);
    EXPECT_EQ(before_the_call_limit([&] { return keyring_holds(account); }), locked) << "still there";
    EXPECT_EQ(before_the_call_limit([] { return keyring_read("qiv.example.com/other"); }), std::nullopt);
    EXPECT_EQ(before_the_call_limit([] { return keyring_holds("qiv.example.com/other"); }), false);
    EXPECT_EQ(before_the_call_limit([] { return keyring_delete("qiv.example.com/other"); }), false);
    EXPECT_FALSE(before_the_call_limit([] { return keyring_write("qiv.example.com/other", "qiv_new"); }));
}

// Drops every method call addressed to the connection, so callers wait.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// Answers every method call addressed to the connection with an error.
GDBusMessage* refuse_calls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        GDBusMessage* refusal =
            g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.AccessDenied", "refused");
        g_dbus_connection_send_message(connection, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(refusal);
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// Takes the Secret Service's name on the private bus with a connection whose
// incoming calls go through `filter`; null (after a test failure) when it
// cannot.
GDBusConnection* stand_in_secret_service(GDBusMessageFilterFunction filter) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(address, nullptr);
    if (address == nullptr) return nullptr;
    GDBusConnection* service = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(service, nullptr);
    if (service == nullptr) return nullptr;
    g_dbus_connection_add_filter(service, filter, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        service, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    EXPECT_NE(reply, nullptr);
    if (reply == nullptr) return nullptr;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    EXPECT_EQ(answer, 1u);  // primary owner
    return answer == 1u ? service : nullptr;
}

TEST(DISABLED_KeyringOnPrivateBus, RefusingService) {
    ASSERT_NE(stand_in_secret_service(refuse_calls), nullptr);
    // Refused, not timed out.
    EXPECT_EQ(before_the_call_limit([] { return keyring_read("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
    EXPECT_EQ(before_the_call_limit([] { return keyring_holds("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
    EXPECT_FALSE(before_the_call_limit([] { return keyring_write("qiv.example.com/acme", "qiv_secret"); }));
    EXPECT_EQ(before_the_call_limit([] { return keyring_delete("qiv.example.com/acme"); }),
              std::unexpected(KeyringFailure::unreachable));
}

// A service that never answers is waited for once in a run: the first call
// gives up after its time, and every later one fails at once.
TEST(DISABLED_KeyringOnPrivateBus, SilentService) {
    ASSERT_NE(stand_in_secret_service(swallow_calls), nullptr);

    auto start = Clock::now();
    EXPECT_FALSE(keyring_write("qiv.example.com/acme", "qiv_secret"));
    auto took = Clock::now() - start;
    // Given up at the limit of three seconds, not long after.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 10s);

    start = Clock::now();
    const auto unreachable = std::unexpected(KeyringFailure::unreachable);
    for (const char* account : {"qiv.example.com/acme", "qiv.example.com/beta"}) {
        EXPECT_EQ(keyring_read(account), unreachable) << account;
        EXPECT_EQ(keyring_holds(account), unreachable) << account;
        EXPECT_EQ(keyring_delete(account), unreachable) << account;
        EXPECT_FALSE(keyring_write(account, "qiv_secret")) << account;
    }
    // None of the eight waited for the three seconds of a call.
    took = Clock::now() - start;
    EXPECT_LT(took, 2900ms);
}

}  // namespace
}  // namespace qiv
