/*
 * Implements JsonReader, a pull reader over text_ with a cursor pos_, a JsonNesting bound and a
 * SkipCheck mode. The caller drives the order of calls. begin_map or begin_record opens a
 * container, next_key or has_next steps through its members, read_colon separates a key from its
 * value, read_text, read_optional_text and read_i64 take typed values, end closes the container,
 * skip_value passes over any value, and finish checks what remains of the text. Every failure
 * becomes one fault text: a description followed by a line and byte column that fault_at works out
 * from the whole text. Type faults name the value actually found, using describe_float and
 * describe_string.
 */
#include "json/strict_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/utf8.hpp"

namespace qiv {
namespace {

// Fault descriptions that several readers share. Each EOF text names the construct the text ended
// inside.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view nested_too_deeply = "nested too deeply";
constexpr std::string_view control_in_string = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view lone_trailing_surrogate = "lone trailing surrogate in hex escape";
constexpr std::string_view invalid_code_point = "invalid unicode code point";

// Only the four JSON white space bytes count, so a form feed between tokens is a stray character.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The literal that begins with `first`: 'n', 't' or 'f'.
std::string_view literal_word(char first) { return first == 'n' ? "null" : first == 't' ? "true" : "false"; }

// -1 marks a byte that is no hex digit. read_hex4 depends on it to flag a bad escape only after it
// has read all four bytes.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A float as fault texts show it: the shortest digits that read back as the
// same value, written out without an exponent, always with a decimal point
// (1e20 shows as 100000000000000000000.0).
std::string describe_float(double value) {
    // Shortest round-trip scientific form, for example 1e20 as "1e+20" and 1.5 as "1.5e+00". If
    // that conversion fails, std::to_string's six-decimal form is the fallback.
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc()) return std::to_string(value);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    // from_chars for int refuses a leading '+', so it is skipped. For "1e+20" the exponent read is
    // 20.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    // Dropping the point leaves the significant digits: "1.5e+00" gives digits "15" and exponent
    // 0.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // The value is 0.d1d2d3... times 10^(exponent + 1).
    const int point = exponent + 1;
    std::string text;
    // A value below 1. For example, 1.5e-03 gives point -2, which becomes "0." + "00" + "15" =
    // "0.0015".
    if (point <= 0) {
        text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // Digits that end before the point are padded with zeros. 1e+20 gives digits "1" and point
        // 21, so "1", then twenty zeros, then ".0".
        text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // The point falls inside the digits. 1.5e+00 gives point 1, so "1" + "." + "5".
        text = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + text;
}

// A string as fault texts show it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string describe_string(std::string_view text) {
    // The "string " prefix lets the result stand as the found value in an invalid type fault.
    std::string out = "string \"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    static constexpr char digits[] = "0123456789abcdef";
                    out += "\\u{";
                    if (u >= 0x10) out += digits[u >> 4];
                    out += digits[u & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// A number as read_number classifies it. Kind says which one of u, i and d holds the value, and
// the other two stay zero.
struct JsonReader::Number {
    enum class Kind { unsigned_int, negative_int, floating } kind = Kind::unsigned_int;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;

    // Names the number with its kind for fault texts, for example integer `42`, integer `-7` or
    // floating point `1.5`.
    [[nodiscard]] std::string describe() const {
        switch (kind) {
            case Kind::unsigned_int: return "integer `" + std::to_string(u) + "`";
            case Kind::negative_int: return "integer `" + std::to_string(i) + "`";
            case Kind::floating: return "floating point `" + describe_float(d) + "`";
        }
        return {};
    }
};

std::unexpected<ReadFault> JsonReader::fault_at(std::size_t index, std::string_view description) const {
    index = std::min(index, text_.size());
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_nl = before.rfind('\n');
    const std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k) {
        if (text_[k] == '\n') ++line;
    }
    std::string text(description);
    text += " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
    return std::unexpected(std::move(text));
}

// Places the fault at pos_, which callers use after the offending bytes have been consumed.
std::unexpected<ReadFault> JsonReader::fault(std::string_view description) const { return fault_at(pos_, description); }

// Places the fault one past pos_, so a fault on the byte at pos_ shows as its column counted from
// 1: a stray byte first on a line shows column 1.
std::unexpected<ReadFault> JsonReader::peek_fault(std::string_view description) const {
    return fault_at(pos_ + 1, description);
}

// Leaves pos_ on the first byte that is not white space and returns that byte without consuming
// it. nullopt means the text has ended.
std::optional<char> JsonReader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

// pos_ moves past each byte before the comparison, so a mismatch is placed after the byte that
// differs. A text cut short is an EOF fault.
ReadResult<void> JsonReader::read_ident(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return fault(eof_value);
        const char c = text_[pos_++];
        if (c != expected) return fault("expected ident");
    }
    return {};
}

// With fewer than four bytes left, pos_ jumps to the end so the EOF fault is placed there.
ReadResult<std::uint32_t> JsonReader::read_hex4() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fault(eof_string);
    }
    std::uint32_t value = 0;
    bool ok = true;
    // All four bytes are consumed even after a bad one, so an invalid escape fault is placed after
    // the whole group. Valid digits build the value, for example "00e9" gives 0xE9.
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(text_[pos_ + k]);
        if (h < 0) ok = false;
        value = value * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return fault(invalid_escape);
    return value;
}

// Expects pos_ on the opening quote. Escapes are decoded into out, and UTF-8 is checked only once
// the closing quote is reached, so ill-formed raw bytes fail with invalid_code_point placed after
// that quote.
ReadResult<std::string> JsonReader::read_string_literal() {
    eat();  // the opening quote
    std::string out;
    for (;;) {
        if (pos_ >= text_.size()) return fault(eof_string);
        const char c = text_[pos_];
        if (c == '"') {
            eat();
            if (!is_valid_utf8(out)) return fault(invalid_code_point);
            return out;
        }
        // A raw byte below 0x20 is refused, and the fault is placed just past it.
        if (static_cast<unsigned char>(c) < 0x20) {
            eat();
            return fault(control_in_string);
        }
        if (c != '\\') {
            out += c;
            eat();
            continue;
        }
        // From here the byte after the backslash picks the escape, and any byte other than the
        // listed ones is an invalid escape.
        eat();
        if (pos_ >= text_.size()) return fault(eof_string);
        const char e = text_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto n = read_code_point_escape();
                if (!n) return std::unexpected(n.error());
                append_utf8(out, *n);
                break;
            }
            default: return fault(invalid_escape);
        }
    }
}

// Reads the four hex digits after "\\u" and, for a leading surrogate, the
// "\\u" escape of its trailing one: the code point they stand for.
ReadResult<std::uint32_t> JsonReader::read_code_point_escape() {
    auto n = read_hex4();
    if (!n) return n;
    // A trailing surrogate with no leading one before it is refused at once.
    if (*n >= 0xDC00 && *n <= 0xDFFF) return fault(lone_trailing_surrogate);
    // Outside the surrogate ranges, the four digits are the code point itself.
    if (*n < 0xD800 || *n > 0xDBFF) return n;
    // A leading surrogate must be followed by "\\u" and a trailing one; the
    // fault of anything else is placed at the leading one's end.
    const std::size_t leading_end = pos_;
    // The check only looks ahead without moving pos_, so a mismatch is placed where the leading
    // escape ends.
    constexpr std::string_view next_escape = "\\u";
    for (std::size_t k = 0; k < next_escape.size(); ++k) {
        if (pos_ + k >= text_.size()) {
            pos_ = text_.size();
            return fault(eof_string);
        }
        if (text_[pos_ + k] != next_escape[k]) return fault(lone_leading_surrogate);
    }
    pos_ += next_escape.size();
    auto n2 = read_hex4();
    if (!n2) return n2;
    // A second escape that is no trailing surrogate is placed back at the leading one's end, not
    // after the second escape.
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fault_at(leading_end, lone_leading_surrogate);
    return 0x10000 + ((*n - 0xD800) << 10) + (*n2 - 0xDC00);
}

// Skips a string whose opening quote is consumed. The value is dropped;
// checked, its escapes and its bytes are looked at as a read one's are (an
// escape is ASCII and stands for valid UTF-8, so the raw bytes between the
// quotes are valid exactly when the string they spell is).
ReadResult<void> JsonReader::skip_string_body() {
    // Everything between start and the closing quote is checked as one span once the quote is
    // found.
    const std::size_t start = pos_;
    for (;;) {
        if (pos_ >= text_.size()) return fault(eof_string);
        const char c = text_[pos_];
        if (c == '"') {
            const std::string_view body = text_.substr(start, pos_ - start);
            eat();
            // Only the checked mode validates UTF-8. form_only lets ill-formed bytes pass, and
            // parse_json's caller leaves those to the other reader.
            if (skip_check_ == SkipCheck::checked && !is_valid_utf8(body)) return fault(invalid_code_point);
            return {};
        }
        // Here the control-byte fault is placed at pos_, with the byte not yet consumed.
        if (static_cast<unsigned char>(c) < 0x20) return fault(control_in_string);
        eat();
        if (c != '\\') continue;
        if (pos_ >= text_.size()) return fault(eof_string);
        const char e = text_[pos_++];
        switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                // form_only takes any four hex digits, so a lone surrogate passes. checked pairs
                // surrogates as read_string_literal does.
                auto n = skip_check_ == SkipCheck::checked ? read_code_point_escape() : read_hex4();
                if (!n) return std::unexpected(n.error());
                break;
            }
            default: return fault(invalid_escape);
        }
    }
}

void JsonReader::skip_digits() {
    while (pos_ < text_.size() && is_digit(text_[pos_])) eat();
}

// Walks the number grammar without converting anything and reports whether the number has a
// fraction or an exponent. It expects pos_ on '-' or a digit. at_end is the fault used when the
// text ends before the number is complete.
ReadResult<bool> JsonReader::scan_number(std::string_view at_end) {
    if (text_[pos_] == '-') eat();
    if (pos_ >= text_.size()) return fault(at_end);
    const char first = text_[pos_++];
    // A leading zero may not be followed by a digit: "01" fails with invalid_number placed on the
    // '1'.
    if (first == '0') {
        if (pos_ < text_.size() && is_digit(text_[pos_])) return peek_fault(invalid_number);
    } else if (is_digit(first)) {
        skip_digits();
    } else {
        // A '-' followed by something other than a digit, such as "-x", is invalid. The fault is
        // placed after that byte.
        return fault(invalid_number);
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        eat();
        const std::size_t digits = pos_;
        skip_digits();
        // A point with no digits after it: "1." at the end of the text gives at_end, while "1.x"
        // gives invalid_number.
        if (pos_ == digits) return peek_fault(pos_ < text_.size() ? invalid_number : at_end);
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        eat();
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) eat();
        if (pos_ >= text_.size()) return fault(at_end);
        // An exponent needs at least one digit after its optional sign: "1e+" followed by a
        // non-digit is invalid.
        if (!is_digit(text_[pos_++])) return fault(invalid_number);
        skip_digits();
    }
    return is_float;
}

// An integer without fraction or exponent is kept as unsigned, or as negative when it has a sign,
// if it fits 64 bits. Any other number becomes a double, and a double past the range of doubles is
// a fault.
ReadResult<JsonReader::Number> JsonReader::read_number(std::string_view at_end) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    const auto is_float = scan_number(at_end);
    if (!is_float) return std::unexpected(is_float.error());
    // The copy gives strtod a NUL-terminated text that stops exactly at the number's end.
    const std::string literal(text_.substr(start, pos_ - start));
    Number number;
    if (!*is_float) {
        const char* digits_begin = literal.data() + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        // from_chars reports result_out_of_range above 2^64-1. For example, 18446744073709551616
        // then falls through to be read as a float.
        auto [ptr, ec] = std::from_chars(digits_begin, literal.data() + literal.size(), magnitude);
        (void)ptr;
        if (ec == std::errc()) {
            if (!negative) {
                number.kind = Number::Kind::unsigned_int;
                number.u = magnitude;
                return number;
            }
            constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
            // -9223372036854775808 has magnitude 2^63, which cannot be negated as an int64, so the
            // minimum is set directly. A larger magnitude becomes a float.
            if (magnitude <= min_magnitude) {
                number.kind = Number::Kind::negative_int;
                number.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude);
                return number;
            }
        }
        // Too large for 64 bits: read as a float.
    }
    number.kind = Number::Kind::floating;
    number.d = std::strtod(literal.c_str(), nullptr);
    // strtod gives infinity for a value like 1e400, and that value is refused as out of range.
    if (std::isinf(number.d)) return fault("number out of range");
    return number;
}

// Reads the value actually present so the fault can name it, then places the fault after that
// value. read_text on 42 gives "invalid type: integer `42`, expected a string". A fault inside the
// found value is returned in place of the type fault.
std::unexpected<ReadFault> JsonReader::invalid_type(std::string_view expected) {
    std::string found;
    const std::optional<char> c = pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt;
    if (!c) return peek_fault(eof_value);
    switch (*c) {
        case 'n':
        case 't':
        case 'f': {
            const std::string_view word = literal_word(*c);
            if (auto r = read_ident(word); !r) return std::unexpected(r.error());
            // null shows as null, and true or false as boolean `true` or boolean `false`.
            found = *c == 'n' ? "null" : "boolean `" + std::string(word) + "`";
            break;
        }
        case '"': {
            auto s = read_string_literal();
            if (!s) return std::unexpected(s.error());
            found = describe_string(*s);
            break;
        }
        // A container is named without being read, so the fault is placed at its bracket.
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            if (*c != '-' && !is_digit(*c)) return peek_fault("expected value");
            auto n = read_number(eof_value);
            if (!n) return std::unexpected(n.error());
            found = n->describe();
        }
    }
    return fault("invalid type: " + found + ", expected " + std::string(expected));
}

// Anything but a string, null included, becomes an invalid type fault that names what was found.
ReadResult<std::string> JsonReader::read_text() {
    const auto c = skip_ws();
    if (!c) return peek_fault(eof_value);
    if (*c == '"') return read_string_literal();
    return invalid_type("a string");
}

// null reads as an empty optional, and anything else must be a string.
ReadResult<std::optional<std::string>> JsonReader::read_optional_text() {
    const auto c = skip_ws();
    if (!c) return peek_fault(eof_value);
    if (*c == 'n') {
        if (auto r = read_ident("null"); !r) return std::unexpected(r.error());
        return std::optional<std::string>();
    }
    auto text = read_text();
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// A float is an invalid type. A positive integer above INT64_MAX is an invalid value, for example
// "invalid value: integer `9223372036854775808`, expected i64".
ReadResult<std::int64_t> JsonReader::read_i64() {
    const auto c = skip_ws();
    if (!c) return peek_fault(eof_value);
    if (*c != '-' && !is_digit(*c)) return invalid_type("i64");
    auto n = read_number(eof_value);
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::negative_int: return n->i;
        case Number::Kind::unsigned_int:
            if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(n->u);
            }
            return fault("invalid value: " + n->describe() + ", expected i64");
        case Number::Kind::floating: break;
    }
    return fault("invalid type: " + n->describe() + ", expected i64");
}

ReadResult<void> JsonReader::skip_value() {
    // Iterative, so that deep nesting in an ignored member cannot exhaust the
    // stack. `frames` holds the open containers, true for an object (a bit
    // each: the text may nest millions deep).
    std::vector<bool> frames;
    for (;;) {
        const auto c = skip_ws();
        if (!c) return peek_fault(eof_value);
        bool opened = false;
        switch (*c) {
            case 'n':
            case 't':
            case 'f':
                if (auto r = read_ident(literal_word(*c)); !r) return r;
                break;
            case '"': eat(); if (auto r = skip_string_body(); !r) return r; break;
            case '[':
            case '{':
                // Each open container counts one level against the same bound that begin_map and
                // begin_record use, and each close gives it back.
                if (!nesting_.open()) return peek_fault(nested_too_deeply);
                frames.push_back(*c == '{');
                eat();
                opened = true;
                break;
            default: {
                if (*c != '-' && !is_digit(*c)) return peek_fault("expected value");
                // One cut off by the end of the text is simply invalid.
                if (skip_check_ == SkipCheck::checked) {
                    // checked mode converts the number so that a value out of range is refused.
                    // form_only only checks the grammar.
                    if (auto r = read_number(invalid_number); !r) return std::unexpected(r.error());
                } else if (auto r = scan_number(invalid_number); !r) {
                    return std::unexpected(r.error());
                }
            }
        }
        // A scalar at the top level is the whole value.
        if (frames.empty()) return {};
        // After a value (or right after an opening bracket): close containers
        // or move on to the next element or member.
        bool accept_comma = !opened;
        // Right after an opening bracket a comma is not accepted, so "[,1]" comes round to
        // "expected value". After a value, a comma moves on, and a closing bracket may be followed
        // by further closing brackets.
        for (;;) {
            const auto n = skip_ws();
            const bool object = frames.back();
            if (!n) return peek_fault(object ? eof_object : eof_list);
            if (*n == ',' && accept_comma) {
                eat();
                break;
            }
            if (*n == (object ? '}' : ']')) {
                eat();
                frames.pop_back();
                nesting_.close();
                if (frames.empty()) return {};
                // After an inner container closes, the enclosing one expects a comma or its own
                // closing bracket.
                accept_comma = true;
                continue;
            }
            if (accept_comma) return peek_fault(object ? "expected `,` or `}`" : "expected `,` or `]`");
            break;
        }
        // In an object, each member after '{' or ',' starts with a string key and a colon, and
        // only then comes the value the outer loop reads.
        if (frames.back()) {
            const auto k = skip_ws();
            if (!k) return peek_fault(eof_object);
            if (*k != '"') return peek_fault("key must be a string");
            eat();
            if (auto r = skip_string_body(); !r) return r;
            if (auto r = read_colon(); !r) return r;
        }
    }
}

// Steps through a container's members. It returns false on the closing byte, which it leaves for
// end to consume. It returns true with pos_ on the next member, after consuming any comma. first
// marks the first member, which takes no comma and which this call clears.
ReadResult<bool> JsonReader::has_next(bool& first, char close) {
    const bool list = close == ']';
    auto c = skip_ws();
    if (!c) return peek_fault(list ? eof_list : eof_object);
    if (*c == close) return false;
    if (first) {
        first = false;
    } else if (*c == ',') {
        eat();
        c = skip_ws();
    } else {
        return peek_fault(list ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    if (!c) return peek_fault(eof_value);
    // A comma directly before the closing byte, as in "[1,]", is a trailing comma.
    if (*c == close) return peek_fault("trailing comma");
    return true;
}

// Returns an empty optional when the object closes. Otherwise returns the key, with pos_ left for
// read_colon.
ReadResult<std::optional<std::string>> JsonReader::next_key(bool& first) {
    auto more = has_next(first, '}');
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<std::string>();
    // has_next has made sure a byte is at pos_, so this index stays inside the text.
    if (text_[pos_] != '"') return peek_fault("key must be a string");
    auto key = read_string_literal();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
}

ReadResult<void> JsonReader::read_colon() {
    const auto c = skip_ws();
    if (!c) return peek_fault(eof_object);
    if (*c != ':') return peek_fault("expected `:`");
    eat();
    return {};
}

// Consumes the closing bracket and gives back one nesting level. Any other byte is a fault.
ReadResult<void> JsonReader::end(char close) {
    const auto c = skip_ws();
    if (!c) return peek_fault(close == ']' ? eof_list : eof_object);
    if (*c == close) {
        eat();
        nesting_.close();
        return {};
    }
    if (*c == ',') {
        eat();
        const auto n = skip_ws();
        // A comma here means the caller expected no more members, so it is reported as a trailing
        // comma when the close follows, and as trailing characters otherwise.
        return peek_fault(n && *n == close ? "trailing comma" : "trailing characters");
    }
    return peek_fault("trailing characters");
}

// Accepts an object or an array and returns true for an object. Each container it opens holds one
// nesting level until end gives it back.
ReadResult<bool> JsonReader::begin_record(std::string_view expected) {
    const auto c = skip_ws();
    if (!c) return peek_fault(eof_value);
    if (*c == '{' || *c == '[') {
        if (!nesting_.open()) return peek_fault(nested_too_deeply);
        eat();
        return *c == '{';
    }
    return invalid_type(expected);
}

// Only an object is accepted. Like begin_record, it opens a nesting level that end must close.
ReadResult<void> JsonReader::begin_map() {
    const auto c = skip_ws();
    if (!c) return peek_fault(eof_value);
    if (*c == '{') {
        if (!nesting_.open()) return peek_fault(nested_too_deeply);
        eat();
        return {};
    }
    return invalid_type("a map");
}

// Only white space may follow the top-level value.
ReadResult<void> JsonReader::finish() {
    if (skip_ws()) return peek_fault("trailing characters");
    return {};
}

}  // namespace qiv
