/*
 * Turns a JsonValue into JSON text: compact, pretty with two-space indents, or pretty in pieces
 * handed to a callback as the text grows. write_value walks the tree without recursion, keeping a
 * stack of Frames for the open containers; it writes scalars through write_scalar and closes each
 * container once its item count is reached. Object members come out in the map's key order.
 * Strings go through append_json_string, which escapes quotes, backslashes and control characters
 * and puts replacement_character in place of malformed UTF-8. Terminal mode also escapes DEL and
 * C1 controls. Doubles get their shortest round-trip digits, in plain form for 1e-5 <= |x| < 1e16
 * and in scientific form otherwise.
 */
#include "json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "platform/utf8.hpp"

namespace qiv {

namespace {

// 0: copied as is; 1: escaped; 2: start of a multi-byte sequence to check.
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[c] = 1;
    classes['"'] = 1;
    classes['\\'] = 1;
    // Every non-ASCII byte is class 2, so each multi-byte sequence is checked by decode_utf8
    // rather than copied blindly.
    for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
    return classes;
}
constexpr std::array<std::uint8_t, 256> byte_classes = make_byte_classes();

// Whether any of eight bytes is not copied as is: a quotation mark, a
// backslash, a control character, a non-ASCII byte, and for a terminal DEL.
// (The borrows of the subtractions can mark bytes after a real hit, never
// one without it.)
template <JsonEscapes Escapes>
constexpr bool needs_a_look(std::uint64_t block) {
    // For a block x, (x - ones) & ~x sets a byte's high bit when that byte is zero, so XOR with a
    // repeated byte finds equal bytes. Example: a '"' byte XORs to 0x00, 0x00 - 1 borrows to 0xFF,
    // and & ~0x00 keeps 0x80.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const std::uint64_t quote = block ^ (ones * '"');
    const std::uint64_t backslash = block ^ (ones * '\\');
    // The first term marks bytes below 0x20, the next two mark quotes and backslashes, and OR-ing
    // in the block itself marks every byte whose high bit is set.
    std::uint64_t marked =
        ((block - ones * 0x20) & ~block) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | block;
    if constexpr (Escapes == JsonEscapes::for_terminal) {
        const std::uint64_t del = block ^ (ones * 0x7F);
        marked |= (del - ones) & ~del;
    }
    return (marked & highs) != 0;
}

void write_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char text[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(text, 6);
        }
    }
}

template <typename Int>
void write_integer(std::string& out, Int value) {
    // 24 bytes hold any 64-bit integer (at most 20 digits plus a sign), so to_chars cannot run out
    // of room here.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void write_scalar(std::string& out, const JsonValue& value, JsonEscapes escapes) {
    switch (value.type()) {
        case JsonValue::value_t::boolean:
            out += value.get_ref<const JsonValue::boolean_t&>() ? "true" : "false";
            return;
        case JsonValue::value_t::number_integer:
            write_integer(out, value.get_ref<const JsonValue::number_integer_t&>());
            return;
        case JsonValue::value_t::number_unsigned:
            write_integer(out, value.get_ref<const JsonValue::number_unsigned_t&>());
            return;
        case JsonValue::value_t::number_float:
            write_json_double(out, value.get_ref<const JsonValue::number_float_t&>());
            return;
        case JsonValue::value_t::string:
            write_json_string(out, value.get_ref<const JsonValue::string_t&>(), escapes);
            return;
        default:
            // null, and what JSON text cannot hold (binary, discarded).
            out += "null";
            return;
    }
}

// One open container while writing: where its next member or element is.
struct Frame {
    const JsonValue* container;
    JsonValue::object_t::const_iterator member;  // objects only
    // For arrays this also selects the element: after the post-increment the item sits at index -
    // 1.
    std::size_t index;                           // items written so far
};

// Where the text goes while it is written: `out`, handed to `put` and emptied
// whenever it holds `piece_bytes` or more (when `put` is set).
struct Pieces {
    // Left at its maximum, out.size() never reaches it, so a null `put` is never called.
    std::size_t piece_bytes = std::numeric_limits<std::size_t>::max();
    const std::function<bool(std::string_view)>* put = nullptr;
};

// False when `put` refused a piece (the text is then incomplete).
template <bool Pretty>
bool write_value(std::string& out, const JsonValue& root, const Pieces& pieces = {},
                 JsonEscapes escapes = JsonEscapes::standard) {
    // An explicit stack means deep nesting costs heap memory instead of call-stack depth.
    std::vector<Frame> open;
    const JsonValue* next = &root;
    for (;;) {
        // The size is checked only before each item, so a piece can run past piece_bytes by one
        // item's text plus any closing brackets. The text written after the last check stays in
        // `out` for the caller.
        if (out.size() >= pieces.piece_bytes) {
            if (!(*pieces.put)(out)) return false;
            out.clear();
        }
        // Write `next`; a non-empty container is opened and its items follow.
        if (next->is_structured()) {
            const bool object = next->is_object();
            if (next->empty()) {
                out += object ? "{}" : "[]";
            } else {
                out += object ? '{' : '[';
                // Arrays get a default iterator, which is never used because the array branch
                // indexes by `index`.
                open.push_back({next, object ? next->get_ref<const JsonValue::object_t&>().begin()
                                             : JsonValue::object_t::const_iterator{},
                                0});
            }
        } else {
            write_scalar(out, *next, escapes);
        }

        // Find the next item to write, closing finished containers.
        next = nullptr;
        while (!open.empty()) {
            Frame& frame = open.back();
            const std::size_t depth = open.size();
            const bool object = frame.container->is_object();
            // Once every item is written, the bracket is closed. In pretty mode it goes on its own
            // line, one indent shallower than the items: [1] becomes "[", "\n  1", "\n]".
            if (frame.index == frame.container->size()) {
                if constexpr (Pretty) {
                    out += '\n';
                    write_json_indent(out, depth - 1);
                }
                out += object ? '}' : ']';
                open.pop_back();
                continue;
            }
            // Every item except the first is preceded by a comma.
            if (frame.index++ > 0) out += ',';
            if constexpr (Pretty) {
                out += '\n';
                write_json_indent(out, depth);
            }
            if (object) {
                write_json_string(out, frame.member->first, escapes);
                out += Pretty ? ": " : ":";
                next = &frame.member->second;
                ++frame.member;
            } else {
                next = &frame.container->get_ref<const JsonValue::array_t&>()[frame.index - 1];
            }
            break;
        }
        // An empty stack after the closing loop means the root is fully written.
        if (next == nullptr) return true;
    }
}

}  // namespace

void write_json_indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

namespace {

template <JsonEscapes Escapes>
void append_json_string(std::string& out, std::string_view text) {
    constexpr bool for_terminal = Escapes == JsonEscapes::for_terminal;
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    std::size_t run = 0;  // start of the bytes not yet appended
    while (pos < text.size()) {
        // The eight-byte fast path runs only while eight bytes remain; memcpy reads them without
        // an alignment requirement. When a block is flagged, one byte is handled and the next
        // block starts one byte further on.
        if (std::uint64_t block = 0; text.size() - pos >= sizeof block) {
            std::memcpy(&block, bytes + pos, sizeof block);
            if (!needs_a_look<Escapes>(block)) {
                pos += sizeof block;
                continue;
            }
        }
        const std::uint8_t cls = byte_classes[bytes[pos]];
        // In terminal mode DEL is class 0 but still falls through to be escaped.
        if (cls == 0 && !(for_terminal && bytes[pos] == 0x7F)) {
            ++pos;
            continue;
        }
        // A quote, backslash, control byte or DEL: the pending run is flushed before the escape so
        // the output keeps its order.
        if (cls != 2) {
            out.append(text.data() + run, pos - run);
            write_escape(out, bytes[pos]);
            run = ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        // A valid sequence whose code point is at most 0x9F must be a C1 control (U+0080..U+009F),
        // because ASCII bytes never reach this point.
        if (step.valid && !(for_terminal && step.code_point <= 0x9F)) {
            pos += step.length;
            continue;
        }
        out.append(text.data() + run, pos - run);
        if (step.valid) {
            write_escape(out, static_cast<unsigned char>(step.code_point));  // a C1 control
        } else {
            out += replacement_character;
        }
        // The bytes decode_utf8 reported as one step are passed over, whether kept or replaced.
        pos += step.length;
        run = pos;
    }
    out.append(text.data() + run, pos - run);
    out += '"';
}

}  // namespace

void write_json_string(std::string& out, std::string_view text, JsonEscapes escapes) {
    if (escapes == JsonEscapes::for_terminal) {
        append_json_string<JsonEscapes::for_terminal>(out, text);
    } else {
        append_json_string<JsonEscapes::standard>(out, text);
    }
}

void write_json_double(std::string& out, double value) {
    // JSON has no NaN or infinity, so they become null. Zero is written directly and keeps its
    // sign as "-0.0".
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // The shortest round-trip digits, in scientific form: [-]d[.ddd]e±XX.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    std::string_view exponent_text = sci.substr(e_pos + 1);
    // Shortest round-trip digits for a double number at most 17, so 24 bytes are enough.
    char digits[24];
    std::size_t digit_count = 0;
    for (const char c : mantissa) {
        if (c != '.') digits[digit_count++] = c;
    }
    int exponent = 0;
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);  // the sign
    // The exponent sign was stripped beforehand and is reapplied below, so "e-07" parses to 7 and
    // then becomes -7.
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) exponent = -exponent;

    // The value is d.ddd × 10^exponent; 1e-5 <= |x| < 1e16 is plain notation.
    if (exponent >= -5 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, digit_count);
            return;
        }
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digit_count <= whole) {
            out.append(digits, digit_count);
            out.append(whole - digit_count, '0');
            out += ".0";
        } else {
            out.append(digits, whole);
            out += '.';
            out.append(digits + whole, digit_count - whole);
        }
        return;
    }
    // The exponent is rewritten without leading zeros, so to_chars' "1.5e-07" comes out as
    // "1.5e-7".
    out += digits[0];
    if (digit_count > 1) {
        out += '.';
        out.append(digits + 1, digit_count - 1);
    }
    out += negative_exponent ? "e-" : "e+";
    write_integer(out, negative_exponent ? -exponent : exponent);
}

void write_json_compact(std::string& out, const JsonValue& value, JsonEscapes escapes) {
    write_value<false>(out, value, {}, escapes);
}

void write_json_pretty(std::string& out, const JsonValue& value) { write_value<true>(out, value); }

// The return is false as soon as `put` refuses a piece; true means the whole value was written,
// with the final part left in `out`.
bool write_json_pretty_in_pieces(std::string& out, const JsonValue& value, std::size_t piece_bytes,
                                 const std::function<bool(std::string_view)>& put, JsonEscapes escapes) {
    return write_value<true>(out, value, Pieces{piece_bytes, &put}, escapes);
}

std::string to_json_compact(const JsonValue& value) {
    std::string out;
    write_json_compact(out, value);
    return out;
}

std::string to_json_pretty(const JsonValue& value) {
    std::string out;
    write_json_pretty(out, value);
    return out;
}

}  // namespace qiv
