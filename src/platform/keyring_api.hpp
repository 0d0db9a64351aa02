// libsecret and the GLib libraries it is driven with, opened on first use
// (see dynlib.hpp).
#pragma once

#include <libsecret/secret.h>

#include "platform/dynlib.hpp"

namespace qiv {

inline constexpr const char* glib_soname = "libglib-2.0.so.0";
inline constexpr const char* gobject_soname = "libgobject-2.0.so.0";
inline constexpr const char* gio_soname = "libgio-2.0.so.0";
inline constexpr const char* secret_soname = "libsecret-1.so.0";

#define QIV_GLIB_FUNCTIONS(X)                                 \
    X(main_context_new, g_main_context_new)                   \
    X(main_context_iteration, g_main_context_iteration)       \
    X(main_context_push_thread_default, g_main_context_push_thread_default) \
    X(main_context_pop_thread_default, g_main_context_pop_thread_default)   \
    X(timeout_source_new, g_timeout_source_new)               \
    X(source_set_callback, g_source_set_callback)             \
    X(source_attach, g_source_attach)                         \
    X(source_destroy, g_source_destroy)                       \
    X(source_unref, g_source_unref)                           \
    X(error_free, g_error_free)                               \
    X(hash_table_unref, g_hash_table_unref)                   \
    X(list_free_full, g_list_free_full)                       \
    X(log_set_writer_func, g_log_set_writer_func)             \
    X(log_set_always_fatal, g_log_set_always_fatal)           \
    X(set_print_handler, g_set_print_handler)                 \
    X(set_printerr_handler, g_set_printerr_handler)

#define QIV_GOBJECT_FUNCTIONS(X) X(object_unref, g_object_unref)

#define QIV_GIO_FUNCTIONS(X)                \
    X(cancellable_new, g_cancellable_new)   \
    X(cancellable_cancel, g_cancellable_cancel)

#define QIV_SECRET_FUNCTIONS(X)                                    \
    X(password_store, secret_password_store)                       \
    X(password_store_finish, secret_password_store_finish)         \
    X(password_clear, secret_password_clear)                       \
    X(password_clear_finish, secret_password_clear_finish)         \
    X(attributes_build, secret_attributes_build)                   \
    X(service_search, secret_service_search)                       \
    X(service_search_finish, secret_service_search_finish)         \
    X(item_get_locked, secret_item_get_locked)                     \
    X(item_get_secret, secret_item_get_secret)                     \
    X(value_get, secret_value_get)                                 \
    X(value_unref, secret_value_unref)

struct KeyringApi {
    QIV_GLIB_FUNCTIONS(QIV_API_SLOT)
    QIV_GOBJECT_FUNCTIONS(QIV_API_SLOT)
    QIV_GIO_FUNCTIONS(QIV_API_SLOT)
    QIV_SECRET_FUNCTIONS(QIV_API_SLOT)
};

// The functions of libsecret and GLib, loaded once per process; the loader's
// message when a library or one of them is missing. Loading them also takes
// over what these libraries log and print (route_keyring_log in
// keyring.hpp).
const ApiLoad<KeyringApi>& keyring_api();

// While one lives, keyring_api() answers its replacement (see ApiOverride).
using KeyringApiOverride = ApiOverride<KeyringApi>;

}  // namespace qiv
