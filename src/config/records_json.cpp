#include "config/records_json.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/bounds.hpp"
#include "json/write.hpp"

namespace qiv {
namespace {

// One field of a record: its name in JSON text, the member that keeps it,
// and whether a record without it is refused.
template <typename Record, typename Type>
struct Field {
    std::string_view name;
    Type Record::*member;
    bool required;
};

template <typename Record, typename Type>
constexpr Field<Record, Type> field(std::string_view name, Type Record::*member) {
    return {name, member, false};
}
template <typename Record, typename Type>
constexpr Field<Record, Type> required_field(std::string_view name, Type Record::*member) {
    return {name, member, true};
}

// A record's fields, once: its name in faults and its fields in the order of
// its JSON text. The reader and the writer below both walk them, so a field
// is read exactly when it is written.
template <typename... F>
struct Description {
    std::string_view name;
    std::tuple<F...> fields;
};

template <typename... F>
constexpr Description<F...> describe(std::string_view name, F... fields) {
    return {name, {fields...}};
}

// Types without a description are no records.
template <typename T>
constexpr auto description = nullptr;

template <>
constexpr auto description<Profile> = describe(
    "Profile", required_field("host", &Profile::host), required_field("workspace_id", &Profile::workspace_id),
    required_field("workspace_name", &Profile::workspace_name),
    required_field("workspace_slug", &Profile::workspace_slug), required_field("member_name", &Profile::member_name),
    required_field("role", &Profile::role), required_field("scope", &Profile::scope),
    required_field("key_id", &Profile::key_id), required_field("key_prefix", &Profile::key_prefix),
    required_field("expires_at", &Profile::expires_at), required_field("storage", &Profile::storage));

template <>
constexpr auto description<Remote> =
    describe("Remote", required_field("url", &Remote::url), field("last_profile", &Remote::last_profile));

template <>
constexpr auto description<CliVersions> =
    describe("CliVersions", field("min_version", &CliVersions::min_version),
             field("latest_version", &CliVersions::latest_version), field("download_url", &CliVersions::download_url));

template <>
constexpr auto description<Discovery> =
    describe("Discovery", required_field("api_url", &Discovery::api_url), required_field("mcp_url", &Discovery::mcp_url),
             field("activate_url", &Discovery::activate_url), field("cli", &Discovery::cli),
             field("fetched_at", &Discovery::fetched_at));

template <>
constexpr auto description<Config> =
    describe("Config", field("current", &Config::current), field("profiles", &Config::profiles),
             field("discovery", &Config::discovery), field("remotes", &Config::remotes),
             field("default_remote", &Config::default_remote), field("update_notice_at", &Config::update_notice_at));

// A type whose fields are described above.
template <typename T>
concept Record = !std::is_null_pointer_v<std::remove_cvref_t<decltype(description<T>)>>;

template <Record R>
constexpr std::size_t field_count = std::tuple_size_v<decltype(description<R>.fields)>;

// The names and the required flags of a record's fields, in order.
template <Record R>
constexpr auto field_names = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, description<R>.fields);
template <Record R>
constexpr auto fields_required =
    std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{f.required...}; }, description<R>.fields);

// ---- Reading

// One record's shape: its name in faults, its fields in order, and which of
// them must be given.
struct RecordShape {
    std::string expected;     // "struct Profile"
    std::string length_text;  // "struct Profile with 11 elements"
    std::span<const std::string_view> fields;
    std::span<const bool> required;
};

template <Record R>
RecordShape shape_of() {
    const std::string expected = "struct " + std::string(description<R>.name);
    return {expected, expected + " with " + std::to_string(field_count<R>) + " elements", field_names<R>,
            fields_required<R>};
}

// Reads a record in object or array form, calling `read_field(i)` for each
// field i given. Fields not given keep the values the record was built with.
template <typename ReadField>
ReadResult<void> read_record(JsonReader& reader, const RecordShape& shape, ReadField&& read_field) {
    auto is_object = reader.begin_record(shape.expected);
    if (!is_object) return std::unexpected(is_object.error());
    bool first = true;
    if (!*is_object) {
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            auto more = reader.has_next(first, ']');
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                if (shape.required[i]) {
                    // The fault is placed after the closing bracket, where
                    // reading the record stopped.
                    if (auto r = reader.end(']'); !r) return r;
                    return reader.fault("invalid length " + std::to_string(i) + ", expected " + shape.length_text);
                }
                continue;
            }
            if (auto r = read_field(i); !r) return r;
        }
        return reader.end(']');
    }
    std::vector<bool> given(shape.fields.size(), false);
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t index = shape.fields.size();
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (shape.fields[i] == **key) index = i;
        }
        if (index < shape.fields.size() && given[index]) {
            return reader.fault("duplicate field `" + **key + "`");
        }
        if (auto r = reader.read_colon(); !r) return r;
        if (index == shape.fields.size()) {
            if (auto r = reader.skip_value(); !r) return r;
            continue;
        }
        if (auto r = read_field(index); !r) return r;
        given[index] = true;
    }
    // The closing brace is read first, so a missing field is reported where
    // reading the record stopped, after its last byte.
    if (auto r = reader.end('}'); !r) return r;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (!given[i] && shape.required[i]) {
            return reader.fault("missing field `" + std::string(shape.fields[i]) + "`");
        }
    }
    return {};
}

template <typename T, typename F>
ReadResult<void> assign(ReadResult<T> value, F&& set) {
    if (!value) return std::unexpected(value.error());
    set(std::move(*value));
    return {};
}

// Reads the value of one field into `slot`, by its type.
ReadResult<void> read_into(JsonReader& reader, std::string& slot) {
    return assign(reader.read_text(), [&](std::string v) { slot = std::move(v); });
}
ReadResult<void> read_into(JsonReader& reader, ServerText& slot) {
    return assign(reader.read_text(), [&](std::string v) { slot = std::move(v); });
}
ReadResult<void> read_into(JsonReader& reader, std::optional<std::string>& slot) {
    return assign(reader.read_optional_text(), [&](std::optional<std::string> v) { slot = std::move(v); });
}
ReadResult<void> read_into(JsonReader& reader, std::int64_t& slot) {
    return assign(reader.read_i64(), [&](std::int64_t v) { slot = v; });
}
template <typename T>
ReadResult<void> read_into(JsonReader& reader, std::map<std::string, T>& slot);
template <Record R>
ReadResult<void> read_into(JsonReader& reader, R& record);

// A map field: an object whose values are read by their type; a key given
// twice keeps the later value.
template <typename T>
ReadResult<void> read_into(JsonReader& reader, std::map<std::string, T>& slot) {
    if (auto r = reader.begin_map(); !r) return r;
    std::map<std::string, T> map;
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto r = reader.read_colon(); !r) return r;
        T value{};
        if (auto r = read_into(reader, value); !r) return r;
        map.insert_or_assign(std::move(**key), std::move(value));
    }
    if (auto r = reader.end('}'); !r) return r;
    slot = std::move(map);
    return {};
}

template <Record R>
ReadResult<void> read_into(JsonReader& reader, R& record) {
    static const RecordShape shape = shape_of<R>();
    // The field at `index`, found by walking the fields up to it.
    return read_record(reader, shape, [&](std::size_t index) {
        ReadResult<void> read;
        std::size_t i = 0;
        auto read_if_at = [&](const auto& f) {
            if (i++ == index) read = read_into(reader, record.*f.member);
        };
        std::apply([&](const auto&... f) { (read_if_at(f), ...); }, description<R>.fields);
        return read;
    });
}

// A whole text holding one value of type T.
template <typename T>
ReadResult<T> read_whole(std::string_view text, std::size_t max_depth = SIZE_MAX) {
    JsonReader reader(text, max_depth);
    T value{};
    if (auto r = read_into(reader, value); !r) return std::unexpected(r.error());
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return value;
}

// ---- Writing

// Writes the members of one object at `level`, each after its key.
struct ObjectWriter {
    std::string& out;
    std::size_t level;  // the object's own level
    bool empty = true;

    void key(std::string_view name) {
        out += empty ? "{\n" : ",\n";
        empty = false;
        write_json_indent(out, level + 1);
        write_json_string(out, name);
        out += ": ";
    }
    void close() {
        if (empty) {
            out += "{}";
            return;
        }
        out += '\n';
        write_json_indent(out, level);
        out += '}';
    }
};

// Writes the value of one field at `level`, by its type.
void write_value(std::string& out, std::size_t, const std::string& value) { write_json_string(out, value); }
void write_value(std::string& out, std::size_t, const ServerText& value) { write_json_string(out, value.sent()); }
void write_value(std::string& out, std::size_t, const std::optional<std::string>& value) {
    if (value) {
        write_json_string(out, *value);
    } else {
        out += "null";
    }
}
void write_value(std::string& out, std::size_t, std::int64_t value) { out += std::to_string(value); }
template <typename T>
void write_value(std::string& out, std::size_t level, const std::map<std::string, T>& map);
template <Record R>
void write_value(std::string& out, std::size_t level, const R& record);

template <typename T>
void write_value(std::string& out, std::size_t level, const std::map<std::string, T>& map) {
    ObjectWriter w{out, level};
    for (const auto& [name, value] : map) {
        w.key(name);
        write_value(out, level + 1, value);
    }
    w.close();
}

template <Record R>
void write_value(std::string& out, std::size_t level, const R& record) {
    ObjectWriter w{out, level};
    auto write_field = [&](const auto& f) {
        w.key(f.name);
        write_value(out, level + 1, record.*f.member);
    };
    std::apply([&](const auto&... f) { (write_field(f), ...); }, description<R>.fields);
    w.close();
}

}  // namespace

ReadResult<Config> deserialize_config(std::string_view text) { return read_whole<Config>(text); }

ReadResult<Discovery> deserialize_discovery(std::string_view bytes) {
    return read_whole<Discovery>(bytes, answer_json_bounds.max_depth);
}

ReadResult<std::map<std::string, std::string>> deserialize_text_map(std::string_view text) {
    return read_whole<std::map<std::string, std::string>>(text);
}

std::string serialize_config(const Config& config) {
    std::string out;
    write_value(out, 0, config);
    return out;
}

}  // namespace qiv
