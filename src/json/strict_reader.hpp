// The strict JSON reader.
//
// A small recursive-descent reader over bytes. Record readers drive it member
// by member, so a fault names the place where reading stopped;
// judge_json_syntax has it place the fault of a text parse_json refused.
// Faults are complete texts: a description and " at line {} column {}"
// (line from 1, column in bytes within the line). A reader of what a server
// sent limits how deep arrays and objects nest (JsonNesting): deeper is
// "nested too deeply".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/bounds.hpp"

namespace qiv {

// A reading fault: the full text, position included.
using ReadFault = std::string;
template <typename T>
using ReadResult = std::expected<T, ReadFault>;

class JsonReader {
public:
    // How skip_value looks at the strings and numbers it drops: `checked`
    // as read ones are (valid UTF-8, no lone surrogate, a number within the
    // range of a double); `form_only` for their form alone.
    enum class SkipCheck { checked, form_only };

    // `max_depth`: the deepest nesting of arrays and objects accepted.
    explicit JsonReader(std::string_view bytes, std::size_t max_depth = SIZE_MAX,
                        SkipCheck skip_check = SkipCheck::checked)
        : text_(bytes), nesting_(max_depth), skip_check_(skip_check) {}

    // A fault at the reader's position.
    [[nodiscard]] std::unexpected<ReadFault> fault(std::string_view description) const;

    // Field values.
    ReadResult<std::string> read_text();                          // a string
    ReadResult<std::optional<std::string>> read_optional_text();  // string or null
    ReadResult<std::int64_t> read_i64();

    // Reads and drops any well-formed value.
    ReadResult<void> skip_value();

    // Inside an object or array whose opening bracket is consumed, `close`
    // being its '}' or ']': `has_next` tells whether another member or
    // element follows, consuming the ',' before it (`first` starts true and
    // is kept by the caller for this container); `end` consumes the closing
    // bracket, refusing anything else.
    ReadResult<bool> has_next(bool& first, char close);
    ReadResult<void> end(char close);
    // Objects: `next_key` gives each member name (nothing after the last),
    // then `read_colon` the ':' before the value.
    ReadResult<std::optional<std::string>> next_key(bool& first);
    ReadResult<void> read_colon();

    // The opening of a record: true for '{', false for '[' (consumed either
    // way); any other value is an invalid type against `expected`.
    ReadResult<bool> begin_record(std::string_view expected);
    // The opening '{' of a map field ("a map" otherwise).
    ReadResult<void> begin_map();

    // Only white space may follow the top-level value.
    ReadResult<void> finish();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    // Records and maps open around the reader's position and, while a value
    // is skipped, its open containers.
    JsonNesting nesting_;
    SkipCheck skip_check_;

    // A fault at the byte the reader looks at.
    [[nodiscard]] std::unexpected<ReadFault> peek_fault(std::string_view description) const;
    // "invalid type: {found}, expected {expected}", reading the value found.
    [[nodiscard]] std::unexpected<ReadFault> invalid_type(std::string_view expected);
    // Reads the string whose opening quote is the next byte.
    ReadResult<std::string> read_string_literal();

    std::optional<char> skip_ws();
    void eat() { ++pos_; }
    void skip_digits();
    // Consumes a number whose first byte ('-' or a digit) is next, checking
    // its form only; true when it has a fraction or an exponent. `at_end` is
    // the fault for a number cut off by the end of the text.
    ReadResult<bool> scan_number(std::string_view at_end);
    // Consumes `word` ("null", "true" or "false"), whose first byte is next.
    ReadResult<void> read_ident(std::string_view word);
    ReadResult<void> skip_string_body();
    ReadResult<std::uint32_t> read_hex4();
    ReadResult<std::uint32_t> read_code_point_escape();
    struct Number;
    // Reads a number whose first byte is next; `at_end` as for scan_number.
    ReadResult<Number> read_number(std::string_view at_end);
    std::unexpected<ReadFault> fault_at(std::size_t index, std::string_view description) const;
};

}  // namespace qiv
