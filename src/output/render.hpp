// Rendering of a result value: pretty JSON, or for a person a table of a
// "data" list, a markdown text, a single value or a key/value listing.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

// Candidate table columns, in the order they are taken.
inline constexpr std::array<std::string_view, 20> TABLE_COLUMNS = {
    "name",     "title",    "question",  "status",      "due_date", "owner", "stage",
    "funding_type", "funder", "deadline", "days_left", "category",  "occurred_on", "role",
    "email",    "scope",    "progress",  "decision",    "updated_at", "id",
};
// At most this many TABLE_COLUMNS names are taken; "id" may come as one more.
inline constexpr std::size_t MAX_TABLE_COLUMNS = 6;
// Columns taken from the first item's own keys when it has none of the above.
inline constexpr std::size_t FALLBACK_COLUMNS = 5;
// The widest key column of a listing.
inline constexpr std::size_t KEY_WIDTH_MAX = 24;
// The longest cell; a longer one is cut after its last whole grapheme
// cluster within 47 characters, and "…" follows.
inline constexpr std::size_t CELL_MAX_CHARS = 48;

// The whole text render_output writes (empty when nothing is to be written);
// the error of header_labels.
Result<std::string> render_text(const Output& output, const JsonValue& value, RenderStyle style = {});

// The one-line text of a value: a table cell, a listing value, a single value.
std::string format_cell(const JsonValue& value);

// A table cell, a header label or a listing key as the terminal shows it,
// and the columns it takes there (display_width). Every control character
// (tab and line feed too) and every bidirectional control is escaped as
// terminal_safe_text escapes it, so the text stays on its line and its
// padding is measured on what is printed.
struct ShownText {
    std::string text;
    std::size_t width = 0;

    friend bool operator==(const ShownText&, const ShownText&) = default;
};
ShownText shown_text(std::string text);

// One table line without its line break, white space at its end removed.
std::string format_row(std::span<const std::size_t> widths, std::span<const ShownText> cells);

// Each cell followed by blanks up to its column's width, in columns.
std::vector<std::string> pad_cells(std::span<const std::size_t> widths, std::span<const ShownText> cells);

// The table steps. Column names borrow from TABLE_COLUMNS or from the keys of
// the first item, which must outlive them.
std::vector<std::string_view> table_columns(const JsonValue& first_item);
std::vector<std::string_view> first_keys(const JsonValue& first_item, std::size_t n);
// The cells of one item; those of `whole_columns` are not cut.
std::vector<ShownText> row_cells(const JsonValue& item, std::span<const std::string_view> columns,
                                 std::span<const std::string_view> whole_columns = {});
// The width of each column: that of its label or of its widest cell.
std::vector<std::size_t> column_widths(std::span<const ShownText> labels,
                                       std::span<const std::vector<ShownText>> rows);
// The column names in upper case, "_" as a blank; the error of to_upper.
Result<std::vector<ShownText>> header_labels(std::span<const std::string_view> columns);

}  // namespace qiv
