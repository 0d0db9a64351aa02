#include "config/records_json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "json/bounds.hpp"

namespace qiv {

namespace {

// One record's shape: its name in faults, its fields in order, and which of
// them must be given.
struct RecordShape {
    std::string_view expected;     // "struct Profile"
    std::string_view length_text;  // "struct Profile with 11 elements"
    std::span<const std::string_view> fields;
    std::span<const bool> required;
};

using FieldReader = std::function<ReadResult<void>(JsonReader&, std::size_t)>;

// Reads a record in object or array form, calling `read_field` for each field
// given. Fields not given keep the values the record was built with.
ReadResult<void> read_record(JsonReader& reader, const RecordShape& shape, const FieldReader& read_field) {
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
                    return reader.fault("invalid length " + std::to_string(i) + ", expected " +
                                        std::string(shape.length_text));
                }
                continue;
            }
            if (auto r = read_field(reader, i); !r) return r;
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
        if (auto r = read_field(reader, index); !r) return r;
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

ReadResult<void> read_into(JsonReader& reader, std::string& field) {
    return assign(reader.read_text(), [&](std::string v) { field = std::move(v); });
}
ReadResult<void> read_into(JsonReader& reader, std::optional<std::string>& field) {
    return assign(reader.read_optional_text(), [&](std::optional<std::string> v) { field = std::move(v); });
}
ReadResult<void> read_into(JsonReader& reader, std::int64_t& field) {
    return assign(reader.read_i64(), [&](std::int64_t v) { field = v; });
}

constexpr std::array<std::string_view, 11> profile_fields{
    "host", "workspace_id", "workspace_name", "workspace_slug", "member_name", "role",
    "scope", "key_id", "key_prefix", "expires_at", "storage"};
constexpr std::array<bool, 11> profile_required{true, true, true, true, true, true, true, true, true, true, true};

ReadResult<Profile> read_profile(JsonReader& reader) {
    Profile p;
    std::array<std::string*, 11> slots{&p.host, &p.workspace_id, &p.workspace_name, &p.workspace_slug,
                                       &p.member_name, &p.role, &p.scope, &p.key_id,
                                       &p.key_prefix, &p.expires_at, &p.storage};
    const RecordShape shape{"struct Profile", "struct Profile with 11 elements", profile_fields, profile_required};
    auto r = read_record(reader, shape, [&](JsonReader& rd, std::size_t i) { return read_into(rd, *slots[i]); });
    if (!r) return std::unexpected(r.error());
    return p;
}

constexpr std::array<std::string_view, 2> remote_fields{"url", "last_profile"};
constexpr std::array<bool, 2> remote_required{true, false};

ReadResult<Remote> read_remote(JsonReader& reader) {
    Remote remote;
    const RecordShape shape{"struct Remote", "struct Remote with 2 elements", remote_fields, remote_required};
    auto r = read_record(reader, shape, [&](JsonReader& rd, std::size_t i) {
        return i == 0 ? read_into(rd, remote.url) : read_into(rd, remote.last_profile);
    });
    if (!r) return std::unexpected(r.error());
    return remote;
}

constexpr std::array<std::string_view, 3> cli_fields{"min_version", "latest_version", "download_url"};
constexpr std::array<bool, 3> cli_required{false, false, false};

ReadResult<CliVersions> read_cli_versions(JsonReader& reader) {
    CliVersions cli;
    std::array<std::string*, 3> slots{&cli.min_version, &cli.latest_version, &cli.download_url};
    const RecordShape shape{"struct CliVersions", "struct CliVersions with 3 elements", cli_fields, cli_required};
    auto r = read_record(reader, shape, [&](JsonReader& rd, std::size_t i) { return read_into(rd, *slots[i]); });
    if (!r) return std::unexpected(r.error());
    return cli;
}

constexpr std::array<std::string_view, 5> discovery_fields{"api_url", "mcp_url", "activate_url", "cli", "fetched_at"};
constexpr std::array<bool, 5> discovery_required{true, true, false, false, false};

ReadResult<Discovery> read_discovery(JsonReader& reader) {
    Discovery d;
    const RecordShape shape{"struct Discovery", "struct Discovery with 5 elements", discovery_fields,
                            discovery_required};
    auto r = read_record(reader, shape, [&](JsonReader& rd, std::size_t i) -> ReadResult<void> {
        switch (i) {
            case 0: return read_into(rd, d.api_url);
            case 1: return read_into(rd, d.mcp_url);
            case 2: return read_into(rd, d.activate_url);
            case 3: return assign(read_cli_versions(rd), [&](CliVersions v) { d.cli = std::move(v); });
            default: return read_into(rd, d.fetched_at);
        }
    });
    if (!r) return std::unexpected(r.error());
    return d;
}

// A map field: an object whose values are read by `read_value`; a key given
// twice keeps the later value.
template <typename T, typename F>
ReadResult<void> read_map(JsonReader& reader, std::map<std::string, T>& out, F&& read_value) {
    if (auto r = reader.begin_map(); !r) return r;
    std::map<std::string, T> map;
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto r = reader.read_colon(); !r) return r;
        auto value = read_value(reader);
        if (!value) return std::unexpected(value.error());
        map.insert_or_assign(std::move(**key), std::move(*value));
    }
    if (auto r = reader.end('}'); !r) return r;
    out = std::move(map);
    return {};
}

constexpr std::array<std::string_view, 6> config_fields{"current", "profiles", "discovery",
                                                        "remotes", "default_remote", "update_notice_at"};
constexpr std::array<bool, 6> config_required{false, false, false, false, false, false};

ReadResult<Config> read_config(JsonReader& reader) {
    Config c;
    const RecordShape shape{"struct Config", "struct Config with 6 elements", config_fields, config_required};
    auto r = read_record(reader, shape, [&](JsonReader& rd, std::size_t i) -> ReadResult<void> {
        switch (i) {
            case 0: return read_into(rd, c.current);
            case 1: return read_map(rd, c.profiles, read_profile);
            case 2: return read_map(rd, c.discovery, read_discovery);
            case 3: return read_map(rd, c.remotes, read_remote);
            case 4: return read_into(rd, c.default_remote);
            default: return read_into(rd, c.update_notice_at);
        }
    });
    if (!r) return std::unexpected(r.error());
    return c;
}

template <typename T>
ReadResult<T> read_whole(std::string_view text, ReadResult<T> (*read)(JsonReader&),
                         std::size_t max_depth = SIZE_MAX) {
    JsonReader reader(text, max_depth);
    auto value = read(reader);
    if (!value) return value;
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return value;
}

ReadResult<std::string> read_text_value(JsonReader& reader) { return reader.read_text(); }

ReadResult<std::map<std::string, std::string>> read_text_map(JsonReader& reader) {
    std::map<std::string, std::string> map;
    auto r = read_map(reader, map, read_text_value);
    if (!r) return std::unexpected(r.error());
    return map;
}

}  // namespace

ReadResult<Config> deserialize_config(std::string_view text) { return read_whole(text, read_config); }

ReadResult<Discovery> deserialize_discovery(std::string_view bytes) {
    return read_whole(bytes, read_discovery, answer_json_bounds.max_depth);
}

ReadResult<std::map<std::string, std::string>> deserialize_text_map(std::string_view text) {
    return read_whole(text, read_text_map);
}

}  // namespace qiv
