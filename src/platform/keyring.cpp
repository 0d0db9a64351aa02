#include "platform/keyring.hpp"

#include <sys/stat.h>

#include "platform/env.hpp"
#include "platform/keyring_api.hpp"

namespace qiv {
namespace {

// How long one keyring call may take before it is cancelled, and how long a
// cancelled call is then given to wind down.
constexpr guint call_timeout_ms = 3000;
constexpr guint cancel_grace_ms = 500;

// The loaded libraries; only called once usable() said they are there.
const KeyringApi& lib() { return **keyring_api(); }

const SecretSchema* schema() {
    static const SecretSchema s = {
        "qiv-cli",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// What a call gave: success (for a lookup or a removal: an answer, with or
// without an entry), for a lookup the secret found, for a removal whether an
// entry went. A call that never finished failed.
struct Outcome {
    bool ok = false;
    std::optional<std::string> secret;
    bool removed = false;
};

// One pending call. It is shared by the waiting caller and the completion
// callback; the last of the two to let go frees it. Both run on this thread.
struct Pending {
    int refs = 2;
    bool done = false;
    Outcome outcome;
};

void release(Pending* p) {
    if (--p->refs == 0) delete p;
}

// The context on which every keyring call of the process is driven; kept for
// the life of the process because the Secret Service connection is cached
// and its callbacks are bound to it.
GMainContext* keyring_context() {
    static GMainContext* ctx = lib().main_context_new();
    return ctx;
}

// Iterates the context until the call is done or `ms` milliseconds passed.
void iterate_until(GMainContext* ctx, const Pending* p, guint ms) {
    bool expired = false;
    GSource* timer = lib().timeout_source_new(ms);
    lib().source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    lib().source_attach(timer, ctx);
    while (!p->done && !expired) lib().main_context_iteration(ctx, TRUE);
    lib().source_destroy(timer);
    lib().source_unref(timer);
}

// Starts a call with `start` (which gets the cancellable and the pending
// record as callback data) and waits for it within the timeout; a call that
// overruns is cancelled, and counts as failed unless it completed anyway.
template <typename Start>
Outcome run_call(Start start) {
    auto* p = new Pending;
    GMainContext* ctx = keyring_context();
    lib().main_context_push_thread_default(ctx);
    GCancellable* cancel = lib().cancellable_new();
    start(cancel, p);
    iterate_until(ctx, p, call_timeout_ms);
    if (!p->done) {
        lib().cancellable_cancel(cancel);
        iterate_until(ctx, p, cancel_grace_ms);
    }
    lib().object_unref(cancel);
    lib().main_context_pop_thread_default(ctx);
    Outcome outcome = p->done ? std::move(p->outcome) : Outcome{};
    release(p);
    return outcome;
}

void drop_error(GError* error) {
    if (error != nullptr) lib().error_free(error);
}

// Records the end of a call and lets go of the callback's share of it.
void complete(gpointer data, Outcome outcome) {
    auto* p = static_cast<Pending*>(data);
    p->outcome = std::move(outcome);
    p->done = true;
    release(p);
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const bool ok = lib().password_store_finish(result, &error) != FALSE;
    drop_error(error);
    complete(data, Outcome{ok, std::nullopt, false});
}

// A lookup is answered when it ends without an error, whether or not it
// found an entry.
void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    gchar* secret = lib().password_lookup_finish(result, &error);
    const bool answered = error == nullptr;
    drop_error(error);
    std::optional<std::string> text;
    if (secret != nullptr) {
        text = std::string(secret);
        lib().password_free(secret);
        if (!is_valid_utf8(*text)) text.reset();
    }
    complete(data, Outcome{answered, std::move(text), false});
}

// A removal, like a lookup, is answered when it ends without an error,
// whether or not there was an entry to remove.
void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const bool removed = lib().password_clear_finish(result, &error) != FALSE;
    const bool answered = error == nullptr;
    drop_error(error);
    complete(data, Outcome{answered, std::nullopt, removed});
}

// Texts that cross the bus must be UTF-8 without NUL bytes.
bool bus_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

// The libraries are loaded only when there is a bus to talk to; when they
// cannot be loaded the keyring counts as unavailable.
bool reachable() { return session_bus_known() && keyring_api().has_value(); }

bool usable(std::string_view account) { return bus_text(account) && reachable(); }

}  // namespace

bool session_bus_known() {
    const std::optional<std::string> address = env_text("DBUS_SESSION_BUS_ADDRESS");
    if (address && !address->empty()) return true;
    const std::optional<std::string> runtime = env_text("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return false;
    const std::string socket = *runtime + "/bus";
    struct stat st {};
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool keyring_write(std::string_view account, std::string_view secret) {
    if (!usable(account) || !bus_text(secret)) return false;
    const std::string acc(account);
    const std::string key(secret);
    const std::string label = std::string(keyring_service) + " " + acc;
    const std::string service(keyring_service);
    return run_call([&](GCancellable* cancel, Pending* data) {
               lib().password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(), cancel,
                                     on_stored, data, "service", service.c_str(), "account", acc.c_str(), nullptr);
           })
        .ok;
}

std::expected<std::optional<std::string>, KeyringFailure> keyring_read(std::string_view account) {
    if (!bus_text(account)) return std::optional<std::string>();
    if (!reachable()) return std::unexpected(KeyringFailure{});
    const std::string acc(account);
    const std::string service(keyring_service);
    Outcome outcome = run_call([&](GCancellable* cancel, Pending* data) {
        lib().password_lookup(schema(), cancel, on_looked_up, data, "service", service.c_str(), "account", acc.c_str(),
                              nullptr);
    });
    if (!outcome.ok) return std::unexpected(KeyringFailure{});
    return std::move(outcome.secret);
}

std::expected<bool, KeyringFailure> keyring_delete(std::string_view account) {
    if (!bus_text(account)) return false;
    if (!reachable()) return std::unexpected(KeyringFailure{});
    const std::string acc(account);
    const std::string service(keyring_service);
    const Outcome outcome = run_call([&](GCancellable* cancel, Pending* data) {
        lib().password_clear(schema(), cancel, on_cleared, data, "service", service.c_str(), "account", acc.c_str(),
                             nullptr);
    });
    if (!outcome.ok) return std::unexpected(KeyringFailure{});
    return outcome.removed;
}

}  // namespace qiv
