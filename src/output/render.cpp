#include "output/render.hpp"

#include <algorithm>

#include "json/write.hpp"
#include "output/text.hpp"
#include "platform/shell_words.hpp"

namespace qiv {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";
constexpr std::string_view nested_cell = "{\xE2\x80\xA6}";

// Appends the text, then blanks up to `width` columns.
void append_padded(std::string& out, const ShownText& shown, std::size_t width) {
    out += shown.text;
    if (shown.width < width) out.append(width - shown.width, ' ');
}

// The table of a "data" array, each line ending in a line break: of the
// columns the style gives, or else of those the first item decides.
Result<void> append_table(std::string& out, const JsonValue::array_t& items, const RenderStyle& style) {
    if (items.empty() || !items.front().is_object()) {
        out += "(none)\n";
        return {};
    }
    const JsonValue& first = items.front();
    std::vector<std::string_view> columns(style.columns.begin(), style.columns.end());
    if (columns.empty()) columns = table_columns(first);
    if (columns.empty()) columns = first_keys(first, FALLBACK_COLUMNS);

    Result<std::vector<ShownText>> labels = header_labels(columns);
    if (!labels) return fail(std::move(labels.error()));
    std::vector<std::vector<ShownText>> rows;
    rows.reserve(items.size());
    for (const JsonValue& item : items) rows.push_back(row_cells(item, columns, style.whole_columns));
    const std::vector<std::size_t> widths = column_widths(*labels, rows);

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

// Escapes `shown.text` where it needs it and sets `shown.width`, as
// shown_text does (the cells of a large table are made in place).
void make_shown(ShownText& shown) {
    std::string& text = shown.text;
    // The walk that finds whether anything needs an escape also measures
    // text whose characters take a column each (is_narrow_alone); any other
    // is measured by its clusters afterwards. Printable ASCII, the common
    // case, is a column a byte and needs no escape.
    std::size_t pos = printable_ascii_prefix(text);
    shown.width = pos;
    bool clusters = false;
    while (pos < text.size()) {
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid || !is_shown_as_it_is(step.code_point, KeptControls::none)) {
            text = terminal_safe_text(text, KeptControls::none);
            shown.width = display_width(text);
            return;
        }
        clusters = clusters || !is_narrow_alone(step.code_point);
        ++shown.width;
        pos += step.length;
        const std::size_t plain = printable_ascii_prefix(std::string_view(text).substr(pos));
        shown.width += plain;
        pos += plain;
    }
    if (clusters) shown.width = display_width(text);
}

// The cell of `value`, cut unless it is to be shown whole, as the terminal
// shows it.
ShownText shown_cell(const JsonValue& value, bool whole) {
    ShownText cell{whole ? one_line_cell(value) : format_cell(value)};
    make_shown(cell);
    return cell;
}

void append_listing(std::string& out, const JsonValue::object_t& members, ListingValues listing) {
    std::vector<ShownText> keys;
    keys.reserve(members.size());
    std::size_t width = 0;
    for (const auto& [key, _] : members) width = std::max(width, keys.emplace_back(shown_text(key)).width);
    width = std::min(width, KEY_WIDTH_MAX);
    auto key = keys.begin();
    for (const auto& [_, value] : members) {
        append_padded(out, *key++, width);
        out += "  ";
        const ShownText cell = shown_cell(value, listing == ListingValues::whole);
        out += cell.text;
        if (value.is_object() && cell.text == nested_cell) out += "  (use --json)";
        out += '\n';
    }
}

}  // namespace

std::string format_cell(const JsonValue& value) {
    std::string text = one_line_cell(value);
    // Cheap test first: a text of at most 48 bytes has at most 48 characters.
    if (text.size() > CELL_MAX_CHARS && char_count(text) > CELL_MAX_CHARS) {
        text.resize(whole_clusters_offset(text, CELL_MAX_CHARS - 1));
        text += ellipsis;
    }
    return text;
}

ShownText shown_text(std::string text) {
    ShownText shown{std::move(text)};
    make_shown(shown);
    return shown;
}

std::vector<std::string> pad_cells(std::span<const std::size_t> widths, std::span<const ShownText> cells) {
    std::vector<std::string> filled;
    filled.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        append_padded(filled.emplace_back(), cells[i], i < widths.size() ? widths[i] : 0);
    }
    return filled;
}

std::string format_row(std::span<const std::size_t> widths, std::span<const ShownText> cells) {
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

std::vector<ShownText> row_cells(const JsonValue& item, std::span<const std::string_view> columns,
                                 std::span<const std::string_view> whole_columns) {
    std::vector<ShownText> cells;
    cells.reserve(columns.size());
    if (!item.is_object()) {
        cells.assign(columns.size(), ShownText{"-", 1});
        return cells;
    }
    const auto& members = item.get_ref<const JsonValue::object_t&>();
    for (const std::string_view column : columns) {
        const auto found = members.find(column);
        if (found == members.end()) {
            cells.push_back(ShownText{"-", 1});
            continue;
        }
        cells.push_back(shown_cell(found->second, std::ranges::find(whole_columns, column) != whole_columns.end()));
    }
    return cells;
}

std::vector<std::size_t> column_widths(std::span<const ShownText> labels,
                                       std::span<const std::vector<ShownText>> rows) {
    std::vector<std::size_t> widths(labels.size(), 0);
    const auto widen = [&widths](std::span<const ShownText> cells) {
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].width);
        }
    };
    widen(labels);
    for (const auto& cells : rows) widen(cells);
    return widths;
}

Result<std::vector<ShownText>> header_labels(std::span<const std::string_view> columns) {
    std::vector<ShownText> labels;
    labels.reserve(columns.size());
    for (const std::string_view column : columns) {
        Result<std::string> label = to_upper(column);
        if (!label) return fail(std::move(label.error()));
        std::replace(label->begin(), label->end(), '_', ' ');
        labels.push_back(shown_text(std::move(*label)));
    }
    return labels;
}

namespace {

// The line under a table with a next cursor, after the ellipsis: the options
// that go on, typed back as printed ("--cursor {cursor} or --all" for a
// page; "--cursor {cursor} --all" for the walk of --all that stopped at its
// bound, which --all alone would walk again), each way after the run's
// selectors where options or variables picked its workspace ("-w bigco
// --cursor {cursor} or -w bigco --all"). A cursor that can't be typed as
// shown is not shown: the line says where to find it.
std::string next_page_line(const std::string& cursor, const RenderStyle& style) {
    const bool every = style.pages == PagesShown::every;
    const std::string selectors = style.selectors.shown_words();
    const auto with_selectors = [&](const std::string& options) {
        return selectors.empty() ? options : selectors + " " + options;
    };
    std::string ways;
    std::vector<std::string> notes;
    if (!can_be_typed(cursor)) {
        const std::string with_cursor = with_selectors("--cursor with the next_cursor of the --json result");
        ways = every ? with_cursor + ", and --all" : with_selectors("--all") + ", or " + with_cursor;
        notes.push_back(cannot_be_typed("the cursor", cursor));
    } else {
        const std::string next = with_selectors(option_words("--cursor", cursor));
        ways = every ? next + " --all" : next + " or " + with_selectors("--all");
    }
    if (std::optional<std::string> note = style.selectors.untyped_note("the workspace")) notes.push_back(*note);
    std::string line = " more: pass " + ways;
    for (std::size_t i = 0; i < notes.size(); ++i) line += (i == 0 ? " (" : "; ") + notes[i];
    return line + (notes.empty() ? "\n" : ")\n");
}

}  // namespace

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
        if (Result<void> table = append_table(out, data->second.get_ref<const JsonValue::array_t&>(), style);
            !table) {
            return fail(std::move(table.error()));
        }
        if (const auto cursor = members.find("next_cursor"); cursor != members.end() && cursor->second.is_string()) {
            out += ellipsis;
            out += next_page_line(cursor->second.get_ref<const std::string&>(), style);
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
