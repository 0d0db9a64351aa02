#include "platform/keyring_api.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "platform/keyring.hpp"

namespace qiv {
namespace {

std::atomic<KeyringLogSink>& log_sink() {
    static std::atomic<KeyringLogSink> sink{nullptr};
    return sink;
}

// A field's value as text: its length is given, or -1 for a text that ends
// at its first NUL.
std::string_view field_text(const GLogField& field) {
    if (field.value == nullptr) return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

// GLib's own names of the levels that are shown.
std::string_view level_name(GLogLevelFlags level) {
    if ((level & G_LOG_LEVEL_ERROR) != 0) return "ERROR";
    if ((level & G_LOG_LEVEL_CRITICAL) != 0) return "CRITICAL";
    if ((level & G_LOG_LEVEL_WARNING) != 0) return "WARNING";
    return "Message";
}

// The one writer of every message the libraries log, structured or not
// (GLib's default handler hands the others here too).
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    constexpr int shown = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE;
    const KeyringLogSink sink = log_sink().load();
    if (sink == nullptr || (level & shown) == 0) return G_LOG_WRITER_HANDLED;
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        if (fields[i].key == nullptr) continue;
        const std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
        if (key == "MESSAGE") message = field_text(fields[i]);
    }
    try {
        std::string line(domain);
        if (!line.empty()) line += '-';
        line += level_name(level);
        line += ": ";
        line += message;
        sink(line);
    } catch (...) {
        // Nothing may leave a C callback; a message lost is no loss.
    }
    return G_LOG_WRITER_HANDLED;
}

// The one printer of what the libraries print (g_print and g_printerr, such
// as GDBus's debug output that G_DBUS_DEBUG asks for): standard output
// carries results only, and standard error qiv's own lines.
void write_print(const gchar* text) {
    const KeyringLogSink sink = log_sink().load();
    if (sink == nullptr || text == nullptr) return;
    std::string_view line(text);
    while (line.ends_with('\n')) line.remove_suffix(1);
    if (line.empty()) return;
    try {
        sink(line);
    } catch (...) {
        // Nothing may leave a C callback.
    }
}

}  // namespace

void route_keyring_log(KeyringLogSink sink) { log_sink().store(sink); }

const ApiLoad<KeyringApi>& keyring_api() {
    if (const ApiLoad<KeyringApi>* replacement = KeyringApiOverride::replacement_in_force()) return *replacement;
    static const ApiLoad<KeyringApi> loaded = [] {
        static KeyringApi api;
        SymbolBinder binder(glib_soname);
        QIV_GLIB_FUNCTIONS(QIV_API_BIND)
        binder.open(gobject_soname);
        QIV_GOBJECT_FUNCTIONS(QIV_API_BIND)
        binder.open(gio_soname);
        QIV_GIO_FUNCTIONS(QIV_API_BIND)
        binder.open(secret_soname);
        QIV_SECRET_FUNCTIONS(QIV_API_BIND)
        ApiLoad<KeyringApi> result = binder.loaded(api);
        if (result) {
            // Criticals stay criticals, whatever G_DEBUG asks for: only an
            // error is fatal. Every message goes through write_log, and
            // everything printed through write_print.
            api.log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
            api.log_set_writer_func(write_log, nullptr, nullptr);
            api.set_print_handler(write_print);
            api.set_printerr_handler(write_print);
        }
        return result;
    }();
    return loaded;
}

}  // namespace qiv
