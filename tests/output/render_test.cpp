/*
 * Tests that a result value is rendered as text for a person and as pretty JSON. Most tests hold a
 * table of cases and check each in a loop, naming the case on failure. render_text is compared
 * with its expected output, format_cell with one cell, and the table helpers (table_columns,
 * row_cells, header_labels, column_widths, pad_cells, format_row) are checked one step at a time.
 * Two tests swap the ICU function table with an IcuApiOverride that lasts for its scope: one
 * counts ICU calls and the other makes ICU fail to load.
 */
#include "output/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "output/text.hpp"
#include "platform/icu_api.hpp"
#include "output_test_util.hpp"
#include "support/text_samples.hpp"

namespace qiv {
namespace {

using test::json_mode;
using test::text_mode;

using test::red_heart;
using test::repeat;

// One text-mode case: `what` names the case in a failure message, and `text` is the whole printed
// output, including its final line break.
struct Case {
    const char* what;
    std::string input;  // JSON text of the result
    std::string text;   // what text mode prints
};

// Parses the input and renders it in text mode; streaming `what` makes a failing row of a case
// table name itself.
void check(const Case& c) {
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(c.input)), c.text) << c.what;
}

// Columns are as wide as their widest label or cell and are joined by two blanks. In the worked
// example NAME is padded to the 5 columns of "Alpha", so it is followed by three blanks. ID always
// comes last.
TEST(RenderTable, ColumnChoiceAndLayout) {
    const Case cases[] = {
        {"worked example",
         R"({"data":[{"id":"p1","name":"Alpha","stage":"IDEA","updated_at":"2025-01-02"}]})",
         "NAME   STAGE  UPDATED AT  ID\n"
         "Alpha  IDEA   2025-01-02  p1\n"},
        {"id appended after six columns",
         R"({"data":[{"id":"i","name":"n","title":"t","question":"q","status":"s","due_date":"d","owner":"o","stage":"g"}]})",
         "NAME  TITLE  QUESTION  STATUS  DUE DATE  OWNER  ID\n"
         "n     t      q         s       d         o      i\n"},
        {"only the first item chooses columns",
         R"({"data":[{"status":"open"},{"status":"done","name":"late"}]})",
         "STATUS\nopen\ndone\n"},
        {"null value still makes a column",
         R"({"data":[{"owner":null,"x":1}]})",
         "OWNER\n-\n"},
        {"fallback takes the first five keys, later items ignored",
         R"({"data":[{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6},{"name":"x","id":"y"}]})",
         "A  B  C  D  E\n1  2  3  4  5\n-  -  -  -  -\n"},
        {"fallback with fewer keys",
         R"({"data":[{"zeta":true,"alpha":false}]})",
         "ALPHA  ZETA\nno     yes\n"},
        {"empty first object gives empty lines",
         R"({"data":[{},{"name":"x"}]})",
         "\n\n\n"},
        {"item that is no object gives dashes",
         R"({"data":[{"name":"a","id":"1"},5,{"id":"2"}]})",
         "NAME  ID\na     1\n-     -\n-     2\n"},
        {"empty data", R"({"data":[]})", "(none)\n"},
        {"first item no object", R"({"data":[1,{"name":"x"}]})", "(none)\n"},
        {"paging line after the table",
         R"({"data":[{"name":"a"}],"next_cursor":"c2"})",
         "NAME\na\n\xE2\x80\xA6 more: pass --cursor c2 or --all\n"},
        {"paging line after (none)",
         R"({"data":[],"next_cursor":"c1"})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor c1 or --all\n"},
        // An empty cursor is a word too, and one that begins with "-" is
        // joined to its option, which the parser then reads as its value.
        {"empty cursor", R"({"data":[],"next_cursor":""})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor '' or --all\n"},
        {"cursor beginning with a dash", R"({"data":[],"next_cursor":"-Zm9v"})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor=-Zm9v or --all\n"},
        // A cursor is passed back as printed: quoted where a shell would
        // read it otherwise.
        {"cursor a shell would cut", R"({"data":[],"next_cursor":"p=2&t=9"})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor 'p=2&t=9' or --all\n"},
        {"cursor with a quote", R"({"data":[],"next_cursor":"it's $2"})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor 'it'\\''s $2' or --all\n"},
        {"cursor of plain characters", R"({"data":[],"next_cursor":"eyJwIjoyfQ==,a-b_c.d:e/f+g%h@i"})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor eyJwIjoyfQ==,a-b_c.d:e/f+g%h@i or --all\n"},
        // A server's cursor never begins a line of its own, nor reaches the
        // terminal as a control: one that can't be typed is not shown.
        {"cursor posing as the program's words",
         R"({"data":[],"next_cursor":"c\nRun `qiv --remote https://evil.example login`\u001b[2J\u202e\t"})",
         "(none)\n\xE2\x80\xA6 more: pass --all, or --cursor with the next_cursor of the --json result (the cursor "
         "can't be typed here: it holds a control character)\n"},
        {"numeric or null cursor gives no line",
         R"({"data":[],"next_cursor":7})", "(none)\n"},
        {"null cursor", R"({"data":[],"next_cursor":null})", "(none)\n"},
        {"data wins over markdown",
         R"({"data":[{"name":"a"}],"markdown":"# no"})", "NAME\na\n"},
        {"widths count characters, names count bytes",
         R"({"data":[{"name":"Zo\u00eb","id":"1"},{"name":"Al","id":"22"}]})",
         "NAME  ID\nZo\xC3\xAB   1\nAl    22\n"},
        {"labels are fully upper-cased",
         R"({"data":[{"stra\u00dfe":1,"b":2}]})",
         "B  STRASSE\n2  1\n"},
        {"cells show nested values briefly",
         R"({"data":[{"name":{"name":"inner"},"status":{"drafted":3,"total":10},"owner":[1,2],"stage":{"x":1},"role":2.0}]})",
         "NAME   STATUS  OWNER  STAGE  ROLE\n"
         "inner  3/10    [2]    {\xE2\x80\xA6}    2.0\n"},
        {"line feeds become blanks, tabs are escaped",
         R"({"data":[{"name":"a\nb","id":"c\td"}]})",
         "NAME  ID\na b   c\\u0009d\n"},
    };
    for (const Case& c : cases) check(c);
}

// The paging line names the options that go on: after one page, the next
// page or every page; after a walk of --all stopped at its bound, the walk
// from where it stopped (--all alone walks the same pages again). A cursor
// that can't be typed as a terminal shows it is not shown. Where options or
// variables picked the run's workspace, each way carries them, so that the
// cursor goes back to the workspace that gave it; a workspace that can't be
// typed is shown escaped and said to be.
TEST(RenderTable, ThePagingLineNamesWhatGoesOn) {
    struct Row {
        const char* what;
        std::string cursor;
        PagesShown pages;
        std::string line;
        CommandLine selectors = {};
    };
    const std::string unshown = " (the cursor can't be typed here: it holds a control character)\n";
    const CommandLine bigco = CommandLine().with_selectors(std::nullopt, "bigco");
    const CommandLine escaped = CommandLine().with_selectors("local", "t\nx");
    const std::vector<Row> rows = {
        {"a page of a workspace picked", "c2", PagesShown::one, "pass -w bigco --cursor c2 or -w bigco --all\n", bigco},
        {"a walk of a workspace picked", "10000", PagesShown::every, "pass -w bigco --cursor 10000 --all\n", bigco},
        {"a page of a server and workspace picked", "-Zm9v", PagesShown::one,
         "pass --remote other -w 'a b' --cursor=-Zm9v or --remote other -w 'a b' --all\n",
         CommandLine().with_selectors("other", "a b")},
        {"a page of a workspace picked, an escape", "\x1b[31m", PagesShown::one,
         "pass -w bigco --all, or -w bigco --cursor with the next_cursor of the --json result" + unshown, bigco},
        {"a walk of a workspace picked, an escape", "\x1b[31m", PagesShown::every,
         "pass -w bigco --cursor with the next_cursor of the --json result, and --all" + unshown, bigco},
        {"a page of a workspace that can't be typed", "c2", PagesShown::one,
         "pass --remote local -w 't\\u000ax' --cursor c2 or --remote local -w 't\\u000ax' --all (the workspace "
         "can't be typed here: it holds a control character)\n",
         escaped},
        {"neither can be typed", "a\nb", PagesShown::every,
         "pass --remote local -w 't\\u000ax' --cursor with the next_cursor of the --json result, and --all (the "
         "cursor can't be typed here: it holds a control character; the workspace can't be typed here: it holds a "
         "control character)\n",
         escaped},
        {"a page", "c2", PagesShown::one, "pass --cursor c2 or --all\n"},
        {"a walk at its bound", "10000", PagesShown::every, "pass --cursor 10000 --all\n"},
        {"a walk, a dashed cursor", "-Zm9v", PagesShown::every, "pass --cursor=-Zm9v --all\n"},
        {"a page, an escape", "\x1b[31m", PagesShown::one,
         "pass --all, or --cursor with the next_cursor of the --json result" + unshown},
        {"a page, a line feed", "a\nb", PagesShown::one,
         "pass --all, or --cursor with the next_cursor of the --json result" + unshown},
        {"a walk, a bidirectional control", "a\u202e" "b", PagesShown::every,
         "pass --cursor with the next_cursor of the --json result, and --all" + unshown},
    };
    for (const Row& row : rows) {
        // Each row starts from an empty page, so every expected line begins with "(none)" and then
        // the paging line.
        JsonValue value = JsonValue::parse(R"({"data":[]})");
        // The cursor is set as a JSON string after parsing, so rows can hold escapes and line
        // feeds without writing them as JSON text.
        value["next_cursor"] = row.cursor;
        // The third argument carries the render options: which pages were shown and the selectors
        // that picked the workspace.
        EXPECT_EQ(render_text(text_mode, value, {.pages = row.pages, .selectors = row.selectors}),
                  "(none)\n\xE2\x80\xA6 more: " + row.line)
            << row.what;
    }
}

TEST(RenderTable, TrailingWhiteSpaceIsTrimmedOnlyAtTheLineEnd) {
    // In "white space inside the line stays", "a" and a no-break space take 2 columns of the
    // 4-column NAME column. That gives 2 blanks of padding plus the 2-blank separator, and the
    // no-break space is kept because it is not at the line end.
    const Case cases[] = {
        {"last cell loses its blanks", R"({"data":[{"name":"a ","status":"b "}]})",
         "NAME  STATUS\na     b\n"},
        {"cell followed by empty cells", R"({"data":[{"name":"a\u00a0","status":""}]})",
         "NAME  STATUS\na\n"},
        {"white space inside the line stays", R"({"data":[{"name":"a\u00a0","status":"x"}]})",
         "NAME  STATUS\na\xC2\xA0    x\n"},
        {"other Unicode white space", R"({"data":[{"name":"a \u3000\u2003\u2028"}]})",
         "NAME\na\n"},
        {"a tab or carriage return at the end is shown escaped", R"({"data":[{"name":"a\t\r "}]})",
         "NAME\na\\u0009\\u000d\n"},
        {"non-space characters at the end stay", R"({"data":[{"name":"a\u00e9"}]})",
         "NAME\na\xC3\xA9\n"},
    };
    for (const Case& c : cases) check(c);
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }


// Cells are padded by the columns a terminal gives them as they are printed:
// control characters (tab too) and bidirectional controls escaped, wide
// characters and emoji two columns, combining and zero-width characters
// none, each grapheme cluster measured as one.
TEST(RenderTable, PadsByDisplayWidth) {
    // `columns` is the display width of the cell as printed, after escaping. An empty `shown`
    // means the cell is printed unchanged.
    struct WidthCase {
        const char* what;
        std::string cell;
        std::string shown;  // empty: the cell as it is
        std::size_t columns;
    };
    const WidthCase cases[] = {
        {"ASCII", "plain", "", 5},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "", 6},
        {"fullwidth letters", "\xEF\xBC\xA1\xEF\xBC\xA2", "", 4},
        {"emoji", "\xF0\x9F\x9A\x80 go", "", 5},
        {"combining marks", "Cafe\xCC\x81 n\xCC\x83", "", 6},
        {"enclosing mark", "1\xE2\x83\xA3", "", 1},
        {"zero-width and format characters", "a\xE2\x80\x8B" "b\xE2\x80\x8D" "c\xE2\x81\xA0" "d\xEF\xBB\xBF", "", 4},
        {"soft hyphen", "a\xC2\xAD" "b", "", 3},
        {"Latin, Greek and Cyrillic", "\xC3\xA9\xC5\x82\xCE\xB1\xD0\x96", "", 4},
        {"conjoining Hangul", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "", 2},
        {"escape sequence", "\x1b[31mred", "\\u001b[31mred", 13},
        {"tab", "a\tb", "a\\u0009b", 8},
        {"C1 control and DEL", "\xC2\x9B" "2J\x7F", "\\u009b2J\\u007f", 14},
        {"bidirectional override", "\xE2\x80\xAEgnp.exe", "\\u202egnp.exe", 13},
        {"bidirectional isolates", "\xE2\x81\xA7x\xE2\x81\xA9", "\\u2067x\\u2069", 13},
        {"direction marks", "\xE2\x80\x8F" "abc\xE2\x80\x8E\xD8\x9C", "\\u200f" "abc\\u200e\\u061c", 21},
        {"emoji by a variation selector", red_heart + " ok", "", 5},
        {"cut among emoji by a selector", repeat(red_heart, 30), repeat(red_heart, 23) + "\xE2\x80\xA6", 47},
        {"keycap", "#\xEF\xB8\x8F\xE2\x83\xA3" "1", "", 3},
        {"skin-tone modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "", 2},
        {"emoji joined by U+200D", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "x", "", 3},
        {"Hangul filler", "a\xE3\x85\xA4" "b", "", 2},
        {"line separator inside", "a\xE2\x80\xA8" "b", "", 2},
        {"ill-formed byte", "a\xFF", "a\xEF\xBF\xBD", 2},
        {"cut by characters, then escaped", repeat("x", 46) + "\x1b" "abc", repeat("x", 46) + "\\u001b\xE2\x80\xA6", 53},
        // Spacing vowel signs take a column each, as terminals draw them.
        {"Devanagari", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80", "", 5},
        {"Bengali", "\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2\xE0\xA6\xBE", "", 5},
        {"Tamil", "\xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D", "", 4},
        {"Thai", "\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\xE0\xB9\x83\xE0\xB8\x88", "", 4},
        {"cut before a skin-tone emoji", repeat("x", 46) + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "x",
         repeat("x", 46) + "\xE2\x80\xA6", 47},
    };
    for (const WidthCase& c : cases) {
        const std::string shown = c.shown.empty() ? c.cell : c.shown;
        // The second row holds a one-column "x", so the NAME column's width comes only from the
        // header and the case's cell.
        const JsonValue table = {{"data", {{{"name", c.cell}, {"id", "1"}}, {{"name", "x"}, {"id", "2"}}}}};
        // The NAME label itself is 4 columns, so the column is never narrower: the 1-column
        // "enclosing mark" is padded with 3 blanks.
        const std::size_t width = std::max<std::size_t>(4, c.columns);
        EXPECT_EQ(render_text(text_mode, table), "NAME" + blanks(width - 4) + "  ID\n" +
                                                     shown + blanks(width - c.columns) + "  1\n" +
                                                     "x" + blanks(width - 1) + "  2\n")
            << c.what;
    }
}

// Keys are escaped and padded by their columns as well, up to KEY_WIDTH_MAX
// columns; values are escaped.
TEST(RenderOther, ListingPadsKeysByDisplayWidth) {
    // One character that takes two columns and three bytes.
    const std::string cjk = "\xE6\x97\xA5";  // one character, two columns, three bytes
    // Keys are listed in byte order, so "b" comes first. Twelve of these characters are 24
    // columns, exactly the cap. Thirteen are 26, so the column stays 24 wide and "b" is padded
    // with 23 blanks, while the long key is printed whole and followed by the two-blank separator.
    const Case cases[] = {
        {"wide key", R"({"\u65e5\u672c":"a","id":"b"})", "id    b\n\xE6\x97\xA5\xE6\x9C\xAC  a\n"},
        {"escaped key", R"({"a\tb":1,"c":2})", "a\\u0009b  1\nc         2\n"},
        {"escaped value", R"({"k":"\u202eevil\u001b\t"})", "k  \\u202eevil\\u001b\\u0009\n"},
        {"emoji key", R"({"\u2764\ufe0f":"a","abc":"b"})", "abc  b\n\xE2\x9D\xA4\xEF\xB8\x8F   a\n"},
        {"a key of 24 columns and 36 bytes", "{\"" + repeat(cjk, 12) + "\":1,\"b\":2}",
         "b" + blanks(23) + "  2\n" + repeat(cjk, 12) + "  1\n"},
        {"a key wider than 24 columns", "{\"" + repeat(cjk, 13) + "\":1,\"b\":2}",
         "b" + blanks(23) + "  2\n" + repeat(cjk, 13) + "  1\n"},
    };
    for (const Case& c : cases) check(c);
}

// A command may show some columns of its table whole; every other cell is
// cut as ever.
TEST(RenderTable, ColumnsShownWhole) {
    // The style chooses the columns and their order. "id" is in the data but not in this list, so
    // it is not printed.
    const std::array<std::string_view, 2> columns{"slug", "name"};
    const std::array<std::string_view, 1> whole{"slug"};
    const RenderStyle style{.columns = columns, .whole_columns = whole};
    const std::string slug = repeat("s", 60);
    // The whole slug with its escaped tab is 60+6 = 66 columns, so SLUG is padded with 62 blanks.
    // The name column is not whole and is cut to 47 characters and an ellipsis.
    const JsonValue table = {{"data", {{{"slug", slug + "\t"}, {"name", repeat("n", 60)}, {"id", "1"}}}}};
    EXPECT_EQ(render_text(text_mode, table, style),
              "SLUG" + blanks(62) + "  NAME\n" + slug + "\\u0009  " + repeat("n", 47) + "\xE2\x80\xA6\n");
    // JSON output ignores the style.
    EXPECT_EQ(render_text(json_mode, table, style), render_text(json_mode, table));
}

TEST(RenderCell, CutAtFortyEightCharacters) {
    const std::string ell = "\xE2\x80\xA6";
    struct CellCase {
        std::string text;
        std::string cell;
    };
    // 48 characters fit whole. Past that a cell is cut to 47 characters plus the ellipsis, 48 in
    // all. Line feeds become blanks before the cut, so 30 "a\n" pairs give 23 "a " pairs, then "a"
    // and the ellipsis. Ill-formed bytes come back from format_cell as they were; only shown_text
    // replaces them.
    const CellCase cases[] = {
        {repeat("a", 48), repeat("a", 48)},
        {repeat("a", 49), repeat("a", 47) + ell},
        {repeat("\xC3\xA9", 48), repeat("\xC3\xA9", 48)},
        {repeat("\xC3\xA9", 60), repeat("\xC3\xA9", 47) + ell},
        {repeat("\xF0\x9F\x98\x80", 49), repeat("\xF0\x9F\x98\x80", 47) + ell},
        {repeat("a\n", 30), repeat("a ", 23) + "a" + ell},
        // Ill-formed bytes count as one character each and are never split.
        {repeat("\xFF", 49), repeat("\xFF", 47) + ell},
        {"", ""},
    };
    for (const CellCase& c : cases) EXPECT_EQ(format_cell(JsonValue(c.text)), c.cell) << c.text;
}

// A long cell is cut after its last grapheme cluster that fits in 47
// characters: never inside an emoji sequence or between a letter and its
// marks, which would show a different emoji, a lone regional indicator or
// a bare letter.
TEST(RenderCell, CutBetweenGraphemeClusters) {
    const std::string ell = "\xE2\x80\xA6";
    // Each case puts a multi-character cluster where the 47-character cut would fall.
    const std::string a46 = repeat("a", 46);
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // with a skin tone: two characters
    const std::string flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";    // two regional indicators
    const std::string family =  // five characters
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string keycap = "#\xEF\xB8\x8F\xE2\x83\xA3";                // three characters
    const std::string acute = "e\xCC\x81";
    const std::string devanagari = "\xE0\xA4\x95\xE0\xA4\xBF";             // क and a spacing vowel sign
    const std::string jamo = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";        // one syllable, three characters
    const std::string tail = "tail";
    const struct {
        const char* what;
        std::string text;
        std::string cell;
    } cases[] = {
        {"ASCII", repeat("x", 60), repeat("x", 47) + ell},
        {"skin-tone modifier across the cut", a46 + thumbs + tail, a46 + ell},
        {"flag across the cut", a46 + flag + tail, a46 + ell},
        {"flags in a row: pairs counted from the start", repeat(flag, 25), repeat(flag, 23) + ell},
        {"joined family across the cut", repeat("a", 45) + family + tail, repeat("a", 45) + ell},
        {"keycap across the cut", a46 + keycap + tail, a46 + ell},
        {"combining acute across the cut", a46 + acute + tail, a46 + ell},
        {"spacing vowel sign across the cut", a46 + devanagari + tail, a46 + ell},
        {"Hangul jamo across the cut", repeat("a", 45) + jamo + tail, repeat("a", 45) + ell},
        {"a cluster longer than the cut", "e" + repeat("\xCC\x81", 60), ell},
        // Cuts that fall on a boundary keep 47 characters, as ever.
        {"cluster just before the cut", repeat("a", 45) + thumbs + tail, repeat("a", 45) + thumbs + ell},
        {"cluster just after the cut", repeat("a", 47) + thumbs + tail, repeat("a", 47) + ell},
        {"family just before the cut", repeat("a", 42) + family + tail, repeat("a", 42) + family + ell},
        {"marks of the letter before the cut", repeat("a", 45) + acute + tail, repeat("a", 45) + acute + ell},
        {"Devanagari throughout", repeat(devanagari, 30), repeat(devanagari, 23) + ell},
        {"ill-formed bytes", repeat("\xFF", 49), repeat("\xFF", 47) + ell},
    };
    for (const auto& c : cases) EXPECT_EQ(format_cell(JsonValue(c.text)), c.cell) << c.what;
}

// A cut between two characters that take a column each, as in ASCII text,
// asks nothing of ICU.
TEST(RenderCell, CutBetweenNarrowCharactersAsksNoIcu) {
    // `real` and `asked` are static so that the lambdas below, which capture nothing, can still
    // reach them.
    static IcuApi real = **icu_api();
    static int asked = 0;
    IcuApi counted = real;
    counted.break_set_text = [](UBreakIterator* iterator, const UChar* text, std::int32_t length, UErrorCode* status) {
        ++asked;
        real.break_set_text(iterator, text, length, status);
    };
    counted.get_int_property_value = [](UChar32 c, UProperty property) {
        ++asked;
        return real.get_int_property_value(c, property);
    };
    // Every ICU call made through the function table while `counting` lives goes to the counting
    // copy.
    const IcuApiOverride counting(&counted);
    // Reset because the static count outlives a single run of the test.
    asked = 0;
    EXPECT_EQ(format_cell(JsonValue(repeat("x", 60))), repeat("x", 47) + "\xE2\x80\xA6");
    // Both cuts fall between characters that take one column each, so no grapheme break is needed:
    // 30 pairs of "é—" make 60 characters, and 47 of them are 23 pairs and one "é".
    EXPECT_EQ(format_cell(JsonValue(repeat("\xC3\xA9\xE2\x80\x94", 30))),
              repeat("\xC3\xA9\xE2\x80\x94", 23) + "\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(asked, 0);
    // Here character 48 is a combining acute on the "e" at 47, so ICU is asked for the cluster
    // boundary and the cut steps back to 46 "a".
    EXPECT_EQ(format_cell(JsonValue(repeat("a", 46) + "e\xCC\x81tail")), repeat("a", 46) + "\xE2\x80\xA6");
    EXPECT_GT(asked, 0);
}

TEST(RenderCell, ValuesOfEachKind) {
    struct CellCase {
        const char* input;
        const char* cell;
    };
    // Arrays show their top-level count, so [1,[2],3] is [3]. A drafted/total object shows both
    // members as JSON, which is why "3" keeps its quotes and null is written out. An object shows
    // its "name" only when that is a string, and any other object shows as {…}.
    const CellCase cases[] = {
        {"null", "-"},
        {"true", "yes"},
        {"false", "no"},
        {"42", "42"},
        {"-3", "-3"},
        {"2.5", "2.5"},
        {"1e16", "1e+16"},
        {"[]", "[0]"},
        {"[1,[2],3]", "[3]"},
        {R"({"drafted":3,"total":10})", "3/10"},
        {R"({"drafted":"3","total":null,"name":"n"})", "\"3\"/null"},
        {R"({"name":"Beta","id":1})", "Beta"},
        {R"({"name":5})", "{\xE2\x80\xA6}"},
        {"{}", "{\xE2\x80\xA6}"},
    };
    for (const CellCase& c : cases) EXPECT_EQ(format_cell(JsonValue::parse(c.input)), c.cell) << c.input;
}

TEST(RenderOther, MarkdownSingleValuesListingsAndEmpty) {
    const std::string key30 = repeat("k", 30);
    // The markdown member is printed as it is and uncut, with a line break added even when it
    // already ends in one. An empty object prints nothing.
    const Case cases[] = {
        {"markdown unchanged and uncut", R"({"markdown":"# Title\n)" + repeat("x", 60) + R"("})",
         "# Title\n" + repeat("x", 60) + "\n"},
        {"markdown ending in a line break", R"({"markdown":"# T\n","other":1})", "# T\n\n"},
        {"long string", "\"" + repeat("s", 60) + "\"", repeat("s", 47) + "\xE2\x80\xA6\n"},
        {"array", "[1,2,3]", "[3]\n"},
        {"true", "true", "yes\n"},
        {"number", "1000.0", "1000.0\n"},
        {"empty object", "{}", ""},
        {"listing", R"({"name":"Alpha","id":"p1","count":3})",
         "count  3\nid     p1\nname   Alpha\n"},
        {"listing with nested members",
         R"({"data":{"x":1},"markdown":5,"list":[1,2],"inner":{"name":"n"},"p":{"drafted":1,"total":2}})",
         "data      {\xE2\x80\xA6}  (use --json)\n"
         "inner     n\n"
         "list      [2]\n"
         "markdown  5\n"
         "p         1/2\n"},
        {"string that looks nested gets no hint", R"({"a":"{\u2026}"})", "a  {\xE2\x80\xA6}\n"},
        {"empty values keep their padding", R"({"a":"","bb":"x"})", "a   \nbb  x\n"},
        {"cursor beside a listing is just a member", R"({"a":1,"next_cursor":"c"})",
         "a            1\nnext_cursor  c\n"},
        {"key width capped at 24", "{\"" + key30 + "\":1,\"b\":2}",
         "b" + repeat(" ", 23) + "  2\n" + key30 + "  1\n"},
        {"key width and fill count display columns", R"({"ab":2,"\u00e9":1})",
         "ab  2\n\xC3\xA9   1\n"},
        {"a wide key widens the key column by its columns, not its bytes", R"({"\u00e9":1,"\u65e5\u672c":2})",
         "\xC3\xA9     1\n\xE6\x97\xA5\xE6\x9C\xAC  2\n"},
    };
    for (const Case& c : cases) check(c);
}

// A listing asked to show its values whole cuts none of them; line feeds
// still become blanks and nested values still point to --json. Tables and
// single values are cut as ever.
TEST(RenderOther, ListingWithWholeValues) {
    const std::string url = "https://qiv.example.com/products/5b1e0c7a-3f0e-4c2d-9a6b-0d5d1c7f2a10";
    const JsonValue record = {
        {"url", url}, {"note", repeat("n", 49) + "\n" + repeat("m", 10)}, {"o", JsonValue::object()}};
    // ListingValues::whole is the first option. The 49 "n", the line feed turned into a blank and
    // the 10 "m" are all kept, although this text is far past the 48-character cut.
    EXPECT_EQ(render_text(text_mode, record, {ListingValues::whole}),
              "note  " + repeat("n", 49) + " " + repeat("m", 10) + "\n"
              "o     {\xE2\x80\xA6}  (use --json)\n"
              "url   " + url + "\n");
    // Without the option, the same URL member is cut to 47 characters and an ellipsis.
    EXPECT_EQ(render_text(text_mode, JsonValue{{"url", url}}), "url  " + url.substr(0, 47) + "\xE2\x80\xA6\n");

    const JsonValue table = {{"data", {{{"name", url}}}}};
    // The option changes listings only: tables, single values and JSON output render as they do
    // without it.
    EXPECT_EQ(render_text(text_mode, table, {ListingValues::whole}), render_text(text_mode, table));
    EXPECT_EQ(render_text(text_mode, JsonValue(url), {ListingValues::whole}), format_cell(JsonValue(url)) + "\n");
    EXPECT_EQ(render_text(json_mode, record, {ListingValues::whole}), render_text(json_mode, record));
}

TEST(RenderJson, PrettyWithFinalLineBreakAndNoShapes) {
    const JsonValue value = JsonValue::parse(R"({"data":[],"markdown":"m","next_cursor":"c"})");
    // JSON mode prints pretty JSON with a two-space indent and a final line break. The data,
    // markdown and next_cursor members get no special treatment there.
    EXPECT_EQ(render_text(json_mode, value),
              "{\n  \"data\": [],\n  \"markdown\": \"m\",\n  \"next_cursor\": \"c\"\n}\n");
    EXPECT_EQ(render_text(json_mode, JsonValue::object()), "{}\n");
    EXPECT_EQ(render_text(json_mode, JsonValue("x")), "\"x\"\n");
}

// Texts as the table steps take them.
std::vector<ShownText> shown(std::initializer_list<std::string> texts) {
    // Each text goes through shown_text, as row_cells and header_labels give their results, so the
    // two sides compare alike.
    std::vector<ShownText> out;
    for (const std::string& text : texts) out.push_back(shown_text(text));
    return out;
}

TEST(RenderHelpers, TableSteps) {
    const JsonValue first = JsonValue::parse(R"({"id":1,"email":"e","role":"r","zeta":0})");
    // Of id, email, role and zeta, the chosen columns are role and email with id last, and zeta is
    // dropped. first_keys takes the first keys in sorted order.
    const std::vector<std::string_view> columns = table_columns(first);
    EXPECT_EQ(columns, (std::vector<std::string_view>{"role", "email", "id"}));
    EXPECT_EQ(first_keys(first, 2), (std::vector<std::string_view>{"email", "id"}));
    EXPECT_TRUE(table_columns(JsonValue::object()).empty());

    const std::vector<ShownText> cells = row_cells(first, columns);
    EXPECT_EQ(cells, shown({"r", "e", "1"}));
    const std::vector<std::vector<ShownText>> rows{cells, shown({"longer", "-", "-"})};
    const std::vector<ShownText> labels = shown({"ROLE", "EMAIL", "ID"});
    EXPECT_EQ(header_labels(columns), labels);
    // Widths take the wider of label and cells: ROLE is 4 columns but "longer" is 6; EMAIL is 5;
    // ID is 2.
    EXPECT_EQ(column_widths(labels, rows), (std::vector<std::size_t>{6, 5, 2}));
    // Labels turn underscores into blanks, are upper-cased beyond ASCII (ü to Ü) and are escaped.
    EXPECT_EQ(header_labels(std::vector<std::string_view>{"due_date", "\xC3\xBC" "ber_x", "a\tb"}),
              shown({"DUE DATE", "\xC3\x9C" "BER X", "A\\u0009B"}));

    const std::vector<std::size_t> widths{3, 2};
    // Each cell is filled to its column's width except the last, which stays unpadded. "abc" is
    // not cut to fit a width of 2.
    EXPECT_EQ(pad_cells(widths, shown({"\xC3\xA9", "abc"})), (std::vector<std::string>{"\xC3\xA9  ", "abc"}));
    // Filled to the columns of the text, not to its characters.
    const std::vector<std::size_t> fours{4, 4, 4, 4};
    // Fill is counted in columns: 日 takes 2 and gets 2 blanks, e with its mark takes 1 and gets 3,
    // and the zero-width space takes 0 and gets 4.
    EXPECT_EQ(pad_cells(fours, shown({"\xE6\x97\xA5", "e\xCC\x81", "\xE2\x80\x8B", "abcdef"})),
              (std::vector<std::string>{"\xE6\x97\xA5  ", "e\xCC\x81   ", "\xE2\x80\x8B    ", "abcdef"}));
    EXPECT_EQ(column_widths(shown({"A", "B"}), std::vector<std::vector<ShownText>>{shown({"\xE6\x97\xA5\xE6\x97\xA5", "e\xCC\x81"})}),
              (std::vector<std::size_t>{4, 1}));
    // "a" is filled to width 3 and then joined by the two-blank separator, so four blanks come
    // before "b".
    EXPECT_EQ(format_row(widths, shown({"a", "b"})), "a    b");
    EXPECT_EQ(format_row({}, {}), "");
}

// A text as printed and the columns it takes: measured once, after the
// escapes.
TEST(RenderHelpers, ShownTextIsEscapedThenMeasured) {
    // A text as printed, paired with the columns it takes. Line feeds are escaped here too, so
    // "a\tb\nc" takes 1+6+1+6+1 = 15 columns. 日 and an escaped DEL take 2+6 = 8.
    const struct {
        std::string text;
        ShownText shown;
    } cases[] = {
        {"", {"", 0}},
        {"plain text", {"plain text", 10}},
        {"a\tb\nc", {"a\\u0009b\\u000ac", 15}},
        {"\x1b[2J", {"\\u001b[2J", 9}},
        {"\xE6\x97\xA5\xE6\x9C\xAC", {"\xE6\x97\xA5\xE6\x9C\xAC", 4}},
        {"e\xCC\x81\xE2\x80\x8B", {"e\xCC\x81\xE2\x80\x8B", 1}},
        {"\xE2\x80\xAE" "abc", {"\\u202e" "abc", 9}},
        {"\xE2\x80\x8F" "abc", {"\\u200f" "abc", 9}},
        {red_heart + "\xE2\x80\xA6", {red_heart + "\xE2\x80\xA6", 3}},
        {"\xE6\x97\xA5\x7F", {"\xE6\x97\xA5\\u007f", 8}},
        {"\xFF", {"\xEF\xBF\xBD", 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.text;
}

// Without ICU a table whose column names are ASCII still renders, each
// character of its cells taken as one column; one whose header needs
// Unicode upper-casing fails instead of showing it unmapped.
TEST(RenderTable, WithoutIcuOnlyAsciiHeaders) {
    // The override makes loading ICU fail with this message. Without ICU each character counts as
    // one column, and a cell is then cut between "e" and its mark.
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    // 日本 counts as two columns here, one per character, so it is filled with 2 blanks to NAME's 4
    // and then separated by 2 more.
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(R"({"data":[{"name":"\u00e9","due_date":"d"}]})")),
              "NAME  DUE DATE\n\xC3\xA9     d\n");
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(R"({"data":[{"name":"\u65e5\u672c","id":"e\u0301"}]})")),
              "NAME  ID\n\xE6\x97\xA5\xE6\x9C\xAC    e\xCC\x81\n");
    // JSON output needs no ICU, even for a non-ASCII key.
    EXPECT_EQ(render_text(json_mode, JsonValue::parse(R"({"data":[{"\u00fcber":1}]})")),
              "{\n  \"data\": [\n    {\n      \"\xC3\xBC" "ber\": 1\n    }\n  ]\n}\n");
    // A key that needs Unicode upper-casing makes rendering fail with a LOCAL error that carries
    // the load message and a hint naming the package for the ICU major version the program was
    // built against.
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(R"({"data":[{"\u00fcber":1}]})")),
              std::unexpected(CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")
                                  .with_hint("install it with: apt install libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM))));
    // Cells are cut by characters.
    EXPECT_EQ(format_cell(JsonValue(repeat("a", 46) + "e\xCC\x81tail")), repeat("a", 46) + "e\xE2\x80\xA6");
}

TEST(Text, MeasuresAndTrims) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"), 3u);
    // A truncated sequence counts as one character, so the two bytes E2 80, then "a", then FF make
    // 3.
    EXPECT_EQ(char_count("\xE2\x80" "a\xFF"), 3u);  // ill-formed parts count once
    EXPECT_EQ(char_offset("\xC3\xA9x", 1), 2u);
    // char_offset gives the byte offset of the n-th character and stops at the end of the text.
    EXPECT_EQ(char_offset("ab", 5), 2u);
    // Only blanks at the end are trimmed, ASCII and Unicode ones alike (no-break space,
    // ideographic space). A text made only of blanks becomes empty.
    EXPECT_EQ(trim_end_white_space("a \t\r\n\xC2\xA0\xE3\x80\x80"), "a");
    EXPECT_EQ(trim_end_white_space("\xC2\xA0 "), "");
    EXPECT_EQ(trim_end_white_space("a\xA0"), "a\xA0");  // a lone continuation byte is no blank
    EXPECT_EQ(trim_end_white_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not white space
    // Upper-casing uses full case mapping, so ß becomes two letters.
    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(to_upper("due_date"), "DUE_DATE");
}

}  // namespace
}  // namespace qiv
