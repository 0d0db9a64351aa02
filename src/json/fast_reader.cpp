#include "json/fast_reader.hpp"

#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/decimal.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

using rapidjson::SizeType;

// A number's text as nlohmann/json reads it: an integer that fits 64 bits
// keeps its kind (unsigned without a sign, signed with one, so -0 is a signed
// 0); any other number is the nearest float. A float beyond the double range
// (1e400, or 1e-400 rounded to zero) is left to that reader.
std::optional<JsonValue> number_value(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            if (const auto value = parse_decimal<std::int64_t>(text)) return JsonValue(*value);
        } else {
            if (const auto value = parse_decimal<std::uint64_t>(text)) return JsonValue(*value);
        }
    }
    double value = 0;
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc{} || r.ptr != end || !std::isfinite(value)) return std::nullopt;
    return JsonValue(value);
}

// Builds the value from the reader's events. Returning false stops the
// reader, which then reports a fault.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
public:
    explicit ValueBuilder(JsonBounds bounds) : nesting_(bounds.max_depth), max_values_(bounds.max_values) {}

    JsonValue root;
    // Set when the text holds more values than the bound allows.
    bool too_many_values = false;

    bool Null() { return place(JsonValue(nullptr)) != nullptr; }
    bool Bool(bool value) { return place(JsonValue(value)) != nullptr; }
    bool RawNumber(const char* text, SizeType length, bool) {
        std::optional<JsonValue> number = number_value(std::string_view(text, length));
        return number && place(std::move(*number)) != nullptr;
    }
    // The reader copies the bytes of strings as they are and decodes escapes
    // without checking that a low surrogate follows a high one: a string that
    // comes out ill-formed was refused by nlohmann/json.
    bool String(const char* text, SizeType length, bool) {
        const std::string_view bytes(text, length);
        return is_valid_utf8(bytes) && place(JsonValue(std::string(bytes))) != nullptr;
    }
    bool Key(const char* text, SizeType length, bool) {
        const std::string_view bytes(text, length);
        if (!is_valid_utf8(bytes)) return false;
        key_.assign(bytes);
        return true;
    }
    bool StartObject() { return open(JsonValue::object()); }
    bool EndObject(SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::array()); }
    bool EndArray(SizeType) { return close(); }

private:
    bool open(JsonValue&& container) {
        if (!nesting_.open()) return false;
        JsonValue* placed = place(std::move(container));
        if (placed == nullptr) return false;
        open_.push_back(placed);
        return true;
    }
    bool close() {
        open_.pop_back();
        nesting_.close();
        return true;
    }

    // Puts `value` where the next value goes and returns where it now lives
    // (open containers stay put: an array grows only once its open child has
    // been closed).
    JsonValue* place(JsonValue&& value) {
        if (++values_ > max_values_) {
            too_many_values = true;
            return nullptr;
        }
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        JsonValue& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<JsonValue::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = parent.get_ref<JsonValue::object_t&>();
        // Keys mostly come in order: the hint at the end then saves the
        // search. A repeated key keeps its last value, as with nlohmann/json.
        const std::size_t before = members.size();
        const auto member = members.try_emplace(members.end(), std::move(key_), std::move(value));
        if (members.size() == before) member->second = std::move(value);
        return &member->second;
    }

    std::vector<JsonValue*> open_;
    JsonNesting nesting_;
    std::string key_;
    std::size_t max_values_;
    std::size_t values_ = 0;
};

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` holds a control byte (below 0x20) other than the white
// space of JSON: such a byte is valid nowhere in JSON text, neither raw
// inside a string nor between tokens. RapidJSON's vector scan of strings
// lets 0x1A to 0x1F pass, and it takes a NUL for the end of the text.
bool holds_stray_control_byte(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    // Eight bytes at a time; a block that may hold a byte below 0x20 (the
    // borrow can mark bytes after a real one, never one without it) is
    // looked at byte by byte.
    for (; text.size() - pos >= sizeof(std::uint64_t); pos += sizeof(std::uint64_t)) {
        std::uint64_t block = 0;
        std::memcpy(&block, bytes + pos, sizeof block);
        if ((((block - ones * 0x20) & ~block) & highs) == 0) continue;
        for (std::size_t i = pos; i < pos + sizeof block; ++i) {
            if (bytes[i] < 0x20 && !is_json_white_space(static_cast<char>(bytes[i]))) return true;
        }
    }
    for (; pos < text.size(); ++pos) {
        if (bytes[pos] < 0x20 && !is_json_white_space(static_cast<char>(bytes[pos]))) return true;
    }
    return false;
}

}  // namespace

FastRead read_json_fast(std::string_view text, JsonBounds bounds) {
    const auto refused = std::unexpected(FastReadStop::refused);
    if (holds_stray_control_byte(text)) return refused;

    // The reader decodes strings in place, in a copy that ends in a NUL and
    // leaves room for its 16-byte loads near the end. The copy's memory
    // serves the answers of a run up to a size (freeing a large block each
    // time makes the allocator sort through all its small free blocks); the
    // copy of a larger one is freed at once.
    constexpr std::size_t simd_margin = 16;
    constexpr std::size_t kept_bytes = std::size_t{1} << 20;
    thread_local std::string kept;
    std::string large;
    std::string& buffer = text.size() < kept_bytes ? kept : large;
    buffer.reserve(text.size() + simd_margin);
    buffer.assign(text);
    buffer.append(simd_margin, '\0');
    rapidjson::InsituStringStream stream(buffer.data());

    ValueBuilder builder(bounds);
    rapidjson::Reader reader;
    constexpr unsigned flags =
        rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<flags>(stream, builder).IsError()) {
        if (builder.too_many_values) return std::unexpected(FastReadStop::too_many_values);
        return refused;
    }
    // The reader takes a NUL byte for the end of the text: only white space
    // may follow the value up to the real end.
    for (std::size_t pos = stream.Tell(); pos < text.size(); ++pos) {
        if (!is_json_white_space(text[pos])) return refused;
    }
    return std::move(builder.root);
}

}  // namespace qiv
