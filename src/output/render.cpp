#include "output/render.hpp"

#include <algorithm>

#include "json/write.hpp"
#include "output/text.hpp"

namespace qiv {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";
constexpr std::string_view nested_cell = "{\xE2\x80\xA6}";

// Appends `text`, then blanks up to `width` characters.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    const std::size_t chars = char_count(text);
    if (chars < width) out.append(width - chars, ' ');
}

// The table of a "data" array, each line ending in a line break: of the
// columns given, or else of those the first item decides.
Result<void> append_table(std::string& out, const JsonValue::array_t& items,
                          std::span<const std::string_view> given_columns) {
    if (items.empty() || !items.front().is_object()) {
        out += "(none)\n";
        return {};
    }
    const JsonValue& first = items.front();
    std::vector<std::string_view> columns(given_columns.begin(), given_columns.end());
    if (columns.empty()) columns = table_columns(first);
    if (columns.empty()) columns = first_keys(first, FALLBACK_COLUMNS);

    std::vector<std::vector<std::string>> rows;
    rows.reserve(items.size());
    for (const JsonValue& item : items) rows.push_back(row_cells(item, columns));
    const std::vector<std::size_t> widths = column_widths(columns, rows);

    Result<std::vector<std::string>> labels = header_labels(columns);
    if (!labels) return fail(std::move(labels.error()));
    out += format_row(widths, *labels);
    out += '\n';
    for (const auto& cells : rows) {
        out += format_row(widths, cells);
        out += '\n';
    }
    return {};
}

// The cell text before line breaks are flattened and long text is cut.
std::string raw_cell(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null:
            return std::string("-");
        case JsonValue::value_t::boolean:
            return std::string(value.get<bool>() ? "yes" : "no");
        case JsonValue::value_t::string:
            return value.get_ref<const std::string&>();
        case JsonValue::value_t::array: {
            std::string text(1, '[');
            text += std::to_string(value.get_ref<const JsonValue::array_t&>().size());
            text += ']';
            return text;
        }
        case JsonValue::value_t::object: {
            const auto& members = value.get_ref<const JsonValue::object_t&>();
            const auto drafted = members.find("drafted");
            const auto total = members.find("total");
            if (drafted != members.end() && total != members.end()) {
                std::string text;
                write_json_compact(text, drafted->second);
                text += '/';
                write_json_compact(text, total->second);
                return text;
            }
            const auto name = members.find("name");
            if (name != members.end() && name->second.is_string()) return name->second.get_ref<const std::string&>();
            return std::string(nested_cell);
        }
        default: {
            // Numbers by the JSON number rules.
            std::string text;
            write_json_compact(text, value);
            return text;
        }
    }
}

// The cell text with each line feed made a blank, however long.
std::string one_line_cell(const JsonValue& value) {
    std::string text = raw_cell(value);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void append_listing(std::string& out, const JsonValue::object_t& members, ListingValues listing) {
    std::size_t width = 0;
    for (const auto& [key, _] : members) width = std::max(width, key.size());
    width = std::min(width, KEY_WIDTH_MAX);
    for (const auto& [key, value] : members) {
        append_padded(out, key, width);
        out += "  ";
        const std::string cell = listing == ListingValues::whole ? one_line_cell(value) : format_cell(value);
        out += cell;
        if (value.is_object() && cell == nested_cell) out += "  (use --json)";
        out += '\n';
    }
}

}  // namespace

std::string format_cell(const JsonValue& value) {
    std::string text = one_line_cell(value);
    // Cheap test first: a text of at most 48 bytes has at most 48 characters.
    if (text.size() > CELL_MAX_CHARS && char_count(text) > CELL_MAX_CHARS) {
        text.resize(char_offset(text, CELL_MAX_CHARS - 1));
        text += ellipsis;
    }
    return text;
}

std::vector<std::string> pad_cells(std::span<const std::size_t> widths, std::span<const std::string> cells) {
    std::vector<std::string> filled;
    filled.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        append_padded(filled.emplace_back(), cells[i], i < widths.size() ? widths[i] : 0);
    }
    return filled;
}

std::string format_row(std::span<const std::size_t> widths, std::span<const std::string> cells) {
    std::string line;
    bool first = true;
    for (const std::string& cell : pad_cells(widths, cells)) {
        if (!first) line += "  ";
        first = false;
        line += cell;
    }
    line.resize(trim_end_white_space(line).size());
    return line;
}

std::vector<std::string_view> table_columns(const JsonValue& first_item) {
    std::vector<std::string_view> columns;
    if (!first_item.is_object()) return columns;
    const auto& members = first_item.get_ref<const JsonValue::object_t&>();
    for (const std::string_view name : TABLE_COLUMNS) {
        if (columns.size() == MAX_TABLE_COLUMNS) break;
        if (members.find(name) != members.end()) columns.push_back(name);
    }
    if (std::find(columns.begin(), columns.end(), "id") == columns.end() && members.find("id") != members.end()) {
        columns.push_back("id");
    }
    return columns;
}

std::vector<std::string_view> first_keys(const JsonValue& first_item, std::size_t n) {
    std::vector<std::string_view> keys;
    if (!first_item.is_object()) return keys;
    for (const auto& [key, _] : first_item.get_ref<const JsonValue::object_t&>()) {
        if (keys.size() == n) break;
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> row_cells(const JsonValue& item, std::span<const std::string_view> columns) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    if (!item.is_object()) {
        cells.assign(columns.size(), "-");
        return cells;
    }
    const auto& members = item.get_ref<const JsonValue::object_t&>();
    for (const std::string_view column : columns) {
        const auto found = members.find(column);
        cells.push_back(found == members.end() ? std::string("-") : format_cell(found->second));
    }
    return cells;
}

std::vector<std::size_t> column_widths(std::span<const std::string_view> columns,
                                       std::span<const std::vector<std::string>> rows) {
    std::vector<std::size_t> widths;
    widths.reserve(columns.size());
    for (const std::string_view column : columns) widths.push_back(column.size());
    for (const auto& cells : rows) {
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            // Byte length bounds the character count, so short cells skip counting.
            if (cells[i].size() > widths[i]) widths[i] = std::max(widths[i], char_count(cells[i]));
        }
    }
    return widths;
}

Result<std::vector<std::string>> header_labels(std::span<const std::string_view> columns) {
    std::vector<std::string> labels;
    labels.reserve(columns.size());
    for (const std::string_view column : columns) {
        Result<std::string> label = to_upper(column);
        if (!label) return fail(std::move(label.error()));
        std::replace(label->begin(), label->end(), '_', ' ');
        labels.push_back(std::move(*label));
    }
    return labels;
}

Result<std::string> render_text(const Output& output, const JsonValue& value, RenderStyle style) {
    std::string out;
    if (output.json) {
        write_json_pretty(out, value);
        out += '\n';
        return out;
    }
    if (!value.is_object()) {
        out = format_cell(value);
        out += '\n';
        return out;
    }
    const auto& members = value.get_ref<const JsonValue::object_t&>();
    if (const auto data = members.find("data"); data != members.end() && data->second.is_array()) {
        if (Result<void> table = append_table(out, data->second.get_ref<const JsonValue::array_t&>(), style.columns);
            !table) {
            return fail(std::move(table.error()));
        }
        if (const auto cursor = members.find("next_cursor"); cursor != members.end() && cursor->second.is_string()) {
            out += ellipsis;
            out += " more: pass --cursor ";
            out += cursor->second.get_ref<const std::string&>();
            out += " or --all\n";
        }
        return out;
    }
    if (const auto markdown = members.find("markdown"); markdown != members.end() && markdown->second.is_string()) {
        out = markdown->second.get_ref<const std::string&>();
        out += '\n';
        return out;
    }
    append_listing(out, members, style.listing);
    return out;
}

}  // namespace qiv
