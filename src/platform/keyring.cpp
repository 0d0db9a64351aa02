#include "platform/keyring.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "platform/env.hpp"
#include "platform/install_hints.hpp"
#include "platform/keyring_api.hpp"
#include "platform/signals.hpp"

namespace qiv {
namespace {

using Clock = std::chrono::steady_clock;

// How long a call may wait for its answer on its own, and how long a
// cancelled call is then given to wind down.
constexpr auto call_timeout_ms = static_cast<guint>(keyring_call_limit.count());
constexpr guint cancel_grace_ms = 500;

// The loaded libraries; only called once usable() said they are there.
const KeyringApi& lib() { return **keyring_api(); }

// The schema entries are stored under. Its name is kept with each entry
// (as "xdg:schema"), but a keyring file that is locked does not keep that
// attribute searchable: entries are found, checked and removed by `service`
// and `account` alone (lookup_schema).
constexpr SecretSchema schema_with(SecretSchemaFlags flags) {
    return SecretSchema{
        "qiv-cli",
        flags,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
}

constexpr SecretSchema stored_schema_value = schema_with(SECRET_SCHEMA_NONE);
constexpr SecretSchema lookup_schema_value = schema_with(SECRET_SCHEMA_DONT_MATCH_NAME);

const SecretSchema* stored_schema() { return &stored_schema_value; }
const SecretSchema* lookup_schema() { return &lookup_schema_value; }

// What a call gave: whether it was answered; for a search, whether an entry
// was found locked or unlocked and the secret of the first unlocked one (when
// secrets were asked for); for a removal, whether an entry went. A call that
// never finished was not answered.
struct Outcome {
    bool ok = false;
    bool locked = false;
    bool found = false;
    std::optional<std::string> secret;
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

// Set by the first call the store leaves unanswered within the timeout: a
// store that hangs would make every later call of the run wait as long, so
// none is made any more.
bool& store_hangs() {
    static bool hangs = false;
    return hangs;
}

// The end of the KeyringDeadline in force, if one lives.
std::optional<Clock::time_point>& deadline_in_force() {
    static std::optional<Clock::time_point> deadline;
    return deadline;
}

// How long the next call may wait for its answer: a call's limit, or what is
// left of the deadline in force when that is less; nothing once it passed.
guint call_limit_ms() {
    const std::optional<Clock::time_point>& deadline = deadline_in_force();
    if (!deadline) return call_timeout_ms;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : std::min(call_timeout_ms, static_cast<guint>(left));
}

// Starts a call with `start` (which gets the cancellable and the pending
// record as callback data) and waits for it within its limit (call_limit_ms);
// a call that overruns is cancelled, and counts as failed unless it
// completed anyway. Once a call has overrun its whole limit, the later ones
// fail at once without a call; so do those after a deadline passed.
template <typename Start>
Outcome run_call(Start start) {
    if (store_hangs()) return Outcome{};
    const guint limit = call_limit_ms();
    if (limit == 0) return Outcome{};
    auto* p = new Pending;
    GMainContext* ctx = keyring_context();
    lib().main_context_push_thread_default(ctx);
    GCancellable* cancel = lib().cancellable_new();
    start(cancel, p);
    iterate_until(ctx, p, limit);
    if (!p->done) {
        // Only a call that had all of a call's time tells that the store
        // hangs; one a deadline cut short may have been answered later.
        if (limit == call_timeout_ms) store_hangs() = true;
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
    Outcome outcome;
    outcome.ok = ok;
    complete(data, std::move(outcome));
}

// A secret as the store gave it; nothing when it is not valid UTF-8.
std::optional<std::string> secret_text(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = lib().value_get(value, &length);
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    lib().value_unref(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// A search is answered when it ends without an error, whether or not it
// found entries; locked ones are found too, as such.
void on_searched(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GList* items = lib().service_search_finish(nullptr, result, &error);
    Outcome outcome;
    outcome.ok = error == nullptr;
    drop_error(error);
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (lib().item_get_locked(item) != FALSE) {
            outcome.locked = true;
            continue;
        }
        if (!outcome.found) {
            if (SecretValue* value = lib().item_get_secret(item)) outcome.secret = secret_text(value);
        }
        outcome.found = true;
    }
    lib().list_free_full(items, lib().object_unref);
    complete(data, std::move(outcome));
}

// A removal, like a search, is answered when it ends without an error,
// whether or not there was an entry to remove.
void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const bool removed = lib().password_clear_finish(result, &error) != FALSE;
    const bool answered = error == nullptr;
    drop_error(error);
    Outcome outcome;
    outcome.ok = answered;
    outcome.found = removed;
    complete(data, std::move(outcome));
}

// Texts that cross the bus must be UTF-8 without NUL bytes.
bool bus_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

// The libraries are loaded only when there is a bus to talk to; when they
// cannot be loaded the keyring counts as unavailable.
bool reachable() { return session_bus_known() && keyring_api().has_value(); }

bool usable(std::string_view account) { return bus_text(account) && reachable(); }

// The entries of the account, locked ones included (and left locked: no
// unlock prompt is asked for); with `secrets` the secrets of the unlocked
// ones are read too. Not answered when the store cannot be reached.
Outcome search(std::string_view account, bool secrets) {
    if (!reachable()) return Outcome{};
    const std::string acc(account);
    const std::string service(keyring_service);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    return run_call([&](GCancellable* cancel, Pending* data) {
        GHashTable* attributes =
            lib().attributes_build(lookup_schema(), "service", service.c_str(), "account", acc.c_str(), nullptr);
        lib().service_search(nullptr, lookup_schema(), attributes, flags, cancel, on_searched, data);
        lib().hash_table_unref(attributes);
    });
}

// Every signal waits while a keyring call runs: the threads its libraries
// start meanwhile begin with this mask and keep it for the life of the
// process, so that a signal sent to the process always reaches this thread,
// where a hold around writes that belong together can keep it waiting.
SignalHold hold_for_keyring() { return SignalHold(every_signal); }

}  // namespace

KeyringDeadline::KeyringDeadline() : previous_(deadline_in_force()) {
    const Clock::time_point end = Clock::now() + keyring_call_limit;
    deadline_in_force() = previous_ ? std::min(*previous_, end) : end;
}

KeyringDeadline::~KeyringDeadline() { deadline_in_force() = previous_; }

bool session_bus_known() {
    const std::optional<std::string> address = env_text("DBUS_SESSION_BUS_ADDRESS");
    if (address && !address->empty()) return true;
    const std::optional<std::string> runtime = env_text("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return false;
    const std::string socket = *runtime + "/bus";
    struct stat st {};
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<CliError> keyring_load_error() {
    if (!session_bus_known()) return std::nullopt;
    const ApiLoad<KeyringApi>& loaded = keyring_api();
    if (loaded) return std::nullopt;
    return library_load_error("libsecret", secret_soname, loaded.error());
}

bool keyring_write(std::string_view account, std::string_view secret) {
    const SignalHold hold = hold_for_keyring();
    if (!usable(account) || !bus_text(secret)) return false;
    const std::string acc(account);
    const std::string key(secret);
    const std::string label = std::string(keyring_service) + " " + acc;
    const std::string service(keyring_service);
    return run_call([&](GCancellable* cancel, Pending* data) {
               lib().password_store(stored_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(), cancel,
                                     on_stored, data, "service", service.c_str(), "account", acc.c_str(), nullptr);
           })
        .ok;
}

std::expected<std::optional<std::string>, KeyringFailure> keyring_read(std::string_view account) {
    const SignalHold hold = hold_for_keyring();
    if (!bus_text(account)) return std::optional<std::string>();
    Outcome outcome = search(account, true);
    if (!outcome.ok) return std::unexpected(KeyringFailure::unreachable);
    if (outcome.found) return std::move(outcome.secret);
    if (outcome.locked) return std::unexpected(KeyringFailure::locked);
    return std::optional<std::string>();
}

std::expected<bool, KeyringFailure> keyring_holds(std::string_view account) {
    const SignalHold hold = hold_for_keyring();
    if (!bus_text(account)) return false;
    const Outcome outcome = search(account, false);
    if (!outcome.ok) return std::unexpected(KeyringFailure::unreachable);
    if (outcome.locked) return std::unexpected(KeyringFailure::locked);
    return outcome.found;
}

std::expected<bool, KeyringFailure> keyring_delete(std::string_view account) {
    const SignalHold hold = hold_for_keyring();
    // A removal of a locked entry removes nothing and says nothing of it:
    // the entries are looked at first.
    const std::expected<bool, KeyringFailure> held = keyring_holds(account);
    if (!held || !*held) return held;
    const std::string acc(account);
    const std::string service(keyring_service);
    const Outcome outcome = run_call([&](GCancellable* cancel, Pending* data) {
        lib().password_clear(lookup_schema(), cancel, on_cleared, data, "service", service.c_str(), "account", acc.c_str(),
                             nullptr);
    });
    if (!outcome.ok) return std::unexpected(KeyringFailure::unreachable);
    return outcome.found;
}

}  // namespace qiv
