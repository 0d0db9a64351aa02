// A keyring in the test process itself, put in place of libsecret's
// functions for the life of a FakeKeyring: entries per account, each
// unlocked or locked, and a store that can stop answering after a number of
// calls. Its calls answer at once; the GLib main loop, timers and
// cancellables the keyring calls are driven with are the real ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <optional>
#include <string>

#include "platform/keyring_api.hpp"
#include "support/scoped_env.hpp"

namespace qiv::test {

class FakeKeyring {
public:
    struct Entry {
        std::string secret;
        bool locked = false;
    };

    // The entries, by account.
    std::map<std::string, Entry> entries;
    // When set, a new entry cannot be made (a locked collection).
    bool collection_locked = false;
    // Calls answered before every further call is refused; unlimited when
    // absent.
    std::optional<int> answers_left;
    // Calls made so far.
    int calls = 0;

    // Whether libsecret and GLib can be loaded here: the fake drives its
    // calls with their main loop.
    static bool available() { return keyring_api().has_value(); }

    FakeKeyring() : api_(**keyring_api()) {
        api_.password_store = &store;
        api_.password_store_finish = &store_finish;
        api_.password_clear = &clear;
        api_.password_clear_finish = &clear_finish;
        api_.attributes_build = &attributes_build;
        api_.hash_table_unref = &attributes_free;
        api_.service_search = &search;
        api_.service_search_finish = &search_finish;
        api_.item_get_locked = &item_locked;
        api_.item_get_secret = &item_secret;
        api_.value_get = &value_get;
        api_.value_unref = &value_free;
        api_.list_free_full = &list_free;
        api_.error_free = &error_free;
        override_.emplace(&api_);
        active() = this;
    }
    ~FakeKeyring() { active() = nullptr; }
    FakeKeyring(const FakeKeyring&) = delete;
    FakeKeyring& operator=(const FakeKeyring&) = delete;

    // The secret of an unlocked or locked entry; nothing when there is none.
    std::optional<std::string> secret_of(const std::string& account) const {
        auto it = entries.find(account);
        return it == entries.end() ? std::nullopt : std::optional(it->second.secret);
    }

private:
    // The attributes of a call: the account is the one that matters.
    struct Attributes {
        std::string account;
    };
    // A finished call as its finish function reads it.
    struct Answer {
        bool refused = false;
        bool done = false;
        std::map<std::string, Entry> items;
        bool secrets = false;
    };
    struct Item {
        Entry entry;
        bool with_secret = false;
    };

    static FakeKeyring*& active() {
        static FakeKeyring* keyring = nullptr;
        return keyring;
    }

    // Counts a call; false when it is refused.
    static bool answers() {
        FakeKeyring& k = *active();
        ++k.calls;
        if (!k.answers_left) return true;
        if (*k.answers_left == 0) return false;
        --*k.answers_left;
        return true;
    }

    static std::string account_of(va_list args) {
        std::string account;
        while (const char* name = va_arg(args, const char*)) {
            const char* value = va_arg(args, const char*);
            if (std::string(name) == "account") account = value;
        }
        return account;
    }

    // Answers a call about `account` at once: refused when the keyring no
    // longer answers, else as `act` (given the keyring and the answer) says.
    template <typename Act>
    static void answer(const std::string& account, GAsyncReadyCallback callback, gpointer data, Act act) {
        Answer answer;
        if (answers()) {
            act(*active(), answer, account);
        } else {
            answer.refused = true;
        }
        callback(nullptr, reinterpret_cast<GAsyncResult*>(&answer), data);
    }

    static gboolean take_answer(GAsyncResult* result, GError** error) {
        const auto* answer = reinterpret_cast<const Answer*>(result);
        if (answer->refused) {
            static GError refusal{0, 1, const_cast<gchar*>("refused")};
            *error = &refusal;
            return FALSE;
        }
        return answer->done ? TRUE : FALSE;
    }

    static void store(const SecretSchema*, const gchar*, const gchar*, const gchar* password, GCancellable*,
                      GAsyncReadyCallback callback, gpointer data, ...) {
        va_list args;
        va_start(args, data);
        const std::string account = account_of(args);
        va_end(args);
        answer(account, callback, data, [&](FakeKeyring& k, Answer& a, const std::string& name) {
            auto it = k.entries.find(name);
            // libsecret: "Cannot create an item in a locked collection".
            if (k.collection_locked || (it != k.entries.end() && it->second.locked)) {
                a.refused = true;
                return;
            }
            k.entries[name] = Entry{password, false};
            a.done = true;
        });
    }
    static gboolean store_finish(GAsyncResult* result, GError** error) { return take_answer(result, error); }

    // Like libsecret's: a locked entry is not removed, and no error says so.
    static void clear(const SecretSchema*, GCancellable*, GAsyncReadyCallback callback, gpointer data, ...) {
        va_list args;
        va_start(args, data);
        const std::string account = account_of(args);
        va_end(args);
        answer(account, callback, data, [](FakeKeyring& k, Answer& a, const std::string& name) {
            auto it = k.entries.find(name);
            if (it == k.entries.end() || it->second.locked) return;
            k.entries.erase(it);
            a.done = true;
        });
    }
    static gboolean clear_finish(GAsyncResult* result, GError** error) { return take_answer(result, error); }

    static GHashTable* attributes_build(const SecretSchema* schema, ...) {
        va_list args;
        va_start(args, schema);
        auto* attributes = new Attributes{account_of(args)};
        va_end(args);
        return reinterpret_cast<GHashTable*>(attributes);
    }
    static void attributes_free(GHashTable* table) { delete reinterpret_cast<Attributes*>(table); }

    static void search(SecretService*, const SecretSchema*, GHashTable* attributes, SecretSearchFlags flags,
                       GCancellable*, GAsyncReadyCallback callback, gpointer data) {
        const std::string& account = reinterpret_cast<const Attributes*>(attributes)->account;
        answer(account, callback, data, [&](FakeKeyring& k, Answer& a, const std::string& name) {
            if (auto it = k.entries.find(name); it != k.entries.end()) a.items[name] = it->second;
            a.secrets = (flags & SECRET_SEARCH_LOAD_SECRETS) != 0;
        });
    }
    static GList* search_finish(SecretService*, GAsyncResult* result, GError** error) {
        const auto* answer = reinterpret_cast<const Answer*>(result);
        if (answer->refused) {
            take_answer(result, error);
            return nullptr;
        }
        GList* list = nullptr;
        for (const auto& [account, entry] : answer->items) {
            list = new GList{new Item{entry, answer->secrets && !entry.locked}, list, nullptr};
        }
        return list;
    }
    static gboolean item_locked(SecretItem* item) { return reinterpret_cast<Item*>(item)->entry.locked ? TRUE : FALSE; }
    static SecretValue* item_secret(SecretItem* item) {
        const auto* it = reinterpret_cast<Item*>(item);
        return it->with_secret ? reinterpret_cast<SecretValue*>(new std::string(it->entry.secret)) : nullptr;
    }
    static const gchar* value_get(SecretValue* value, gsize* length) {
        const auto* text = reinterpret_cast<std::string*>(value);
        *length = text->size();
        return text->data();
    }
    static void value_free(gpointer value) { delete reinterpret_cast<std::string*>(value); }
    static void list_free(GList* list, GDestroyNotify) {
        while (list != nullptr) {
            GList* next = list->next;
            delete reinterpret_cast<Item*>(list->data);
            delete list;
            list = next;
        }
    }
    static void error_free(GError*) {}

    KeyringApi api_;
    std::optional<KeyringApiOverride> override_;
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qiv-fake-keyring"};
};

}  // namespace qiv::test
