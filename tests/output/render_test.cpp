#include "output/render.hpp"

#include <gtest/gtest.h>

#include "output/text.hpp"
#include "platform/icu_api.hpp"

namespace qiv {
namespace {

const Output text_mode{.json = false, .quiet = false};
const Output json_mode{.json = true, .quiet = false};

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

struct Case {
    const char* what;
    std::string input;  // JSON text of the result
    std::string text;   // what text mode prints
};

void check(const Case& c) {
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(c.input)), c.text) << c.what;
}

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
        {"empty cursor", R"({"data":[],"next_cursor":""})",
         "(none)\n\xE2\x80\xA6 more: pass --cursor  or --all\n"},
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
        {"line feeds become blanks, tabs stay",
         R"({"data":[{"name":"a\nb","id":"c\td"}]})",
         "NAME  ID\na b   c\td\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(RenderTable, TrailingWhiteSpaceIsTrimmedOnlyAtTheLineEnd) {
    const Case cases[] = {
        {"last cell loses its blanks", R"({"data":[{"name":"a ","status":"b "}]})",
         "NAME  STATUS\na     b\n"},
        {"cell followed by empty cells", R"({"data":[{"name":"a\u00a0","status":""}]})",
         "NAME  STATUS\na\n"},
        {"white space inside the line stays", R"({"data":[{"name":"a\u00a0","status":"x"}]})",
         "NAME  STATUS\na\xC2\xA0    x\n"},
        {"other Unicode white space", R"({"data":[{"name":"a\t\r\u3000\u2003"}]})",
         "NAME\na\n"},
        {"non-space characters at the end stay", R"({"data":[{"name":"a\u00e9"}]})",
         "NAME\na\xC3\xA9\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(RenderCell, CutAtFortyEightCharacters) {
    const std::string ell = "\xE2\x80\xA6";
    struct CellCase {
        std::string text;
        std::string cell;
    };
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

TEST(RenderCell, ValuesOfEachKind) {
    struct CellCase {
        const char* input;
        const char* cell;
    };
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
        {"key width counts bytes, fill counts characters", R"({"ab":2,"\u00e9":1})",
         "ab  2\n\xC3\xA9   1\n"},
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
    EXPECT_EQ(render_text(text_mode, record, {ListingValues::whole}),
              "note  " + repeat("n", 49) + " " + repeat("m", 10) + "\n"
              "o     {\xE2\x80\xA6}  (use --json)\n"
              "url   " + url + "\n");
    EXPECT_EQ(render_text(text_mode, JsonValue{{"url", url}}), "url  " + url.substr(0, 47) + "\xE2\x80\xA6\n");

    const JsonValue table = {{"data", {{{"name", url}}}}};
    EXPECT_EQ(render_text(text_mode, table, {ListingValues::whole}), render_text(text_mode, table));
    EXPECT_EQ(render_text(text_mode, JsonValue(url), {ListingValues::whole}), format_cell(JsonValue(url)) + "\n");
    EXPECT_EQ(render_text(json_mode, record, {ListingValues::whole}), render_text(json_mode, record));
}

TEST(RenderJson, PrettyWithFinalLineBreakAndNoShapes) {
    const JsonValue value = JsonValue::parse(R"({"data":[],"markdown":"m","next_cursor":"c"})");
    EXPECT_EQ(render_text(json_mode, value),
              "{\n  \"data\": [],\n  \"markdown\": \"m\",\n  \"next_cursor\": \"c\"\n}\n");
    EXPECT_EQ(render_text(json_mode, JsonValue::object()), "{}\n");
    EXPECT_EQ(render_text(json_mode, JsonValue("x")), "\"x\"\n");
}

TEST(RenderHelpers, TableSteps) {
    const JsonValue first = JsonValue::parse(R"({"id":1,"email":"e","role":"r","zeta":0})");
    const std::vector<std::string_view> columns = table_columns(first);
    EXPECT_EQ(columns, (std::vector<std::string_view>{"role", "email", "id"}));
    EXPECT_EQ(first_keys(first, 2), (std::vector<std::string_view>{"email", "id"}));
    EXPECT_TRUE(table_columns(JsonValue::object()).empty());

    const std::vector<std::string> cells = row_cells(first, columns);
    EXPECT_EQ(cells, (std::vector<std::string>{"r", "e", "1"}));
    const std::vector<std::vector<std::string>> rows{cells, {"longer", "-", "-"}};
    EXPECT_EQ(column_widths(columns, rows), (std::vector<std::size_t>{6, 5, 2}));
    EXPECT_EQ(header_labels(columns), (std::vector<std::string>{"ROLE", "EMAIL", "ID"}));
    EXPECT_EQ(header_labels(std::vector<std::string_view>{"due_date", "\xC3\xBC" "ber_x"}),
              (std::vector<std::string>{"DUE DATE", "\xC3\x9C" "BER X"}));

    const std::vector<std::size_t> widths{3, 2};
    EXPECT_EQ(pad_cells(widths, std::vector<std::string>{"\xC3\xA9", "abc"}),
              (std::vector<std::string>{"\xC3\xA9  ", "abc"}));
    EXPECT_EQ(format_row(widths, std::vector<std::string>{"a", "b"}), "a    b");
    EXPECT_EQ(format_row({}, {}), "");
}

// Without ICU a table whose column names are ASCII still renders; one whose
// header needs Unicode upper-casing fails instead of showing it unmapped.
TEST(RenderTable, WithoutIcuOnlyAsciiHeaders) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(R"({"data":[{"name":"\u00e9","due_date":"d"}]})")),
              "NAME  DUE DATE\n\xC3\xA9     d\n");
    EXPECT_EQ(render_text(json_mode, JsonValue::parse(R"({"data":[{"\u00fcber":1}]})")),
              "{\n  \"data\": [\n    {\n      \"\xC3\xBC" "ber\": 1\n    }\n  ]\n}\n");
    EXPECT_EQ(render_text(text_mode, JsonValue::parse(R"({"data":[{"\u00fcber":1}]})")),
              std::unexpected(CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")));
}

TEST(Text, MeasuresAndTrims) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(char_count("\xE2\x80" "a\xFF"), 3u);  // ill-formed parts count once
    EXPECT_EQ(char_offset("\xC3\xA9x", 1), 2u);
    EXPECT_EQ(char_offset("ab", 5), 2u);
    EXPECT_EQ(trim_end_white_space("a \t\r\n\xC2\xA0\xE3\x80\x80"), "a");
    EXPECT_EQ(trim_end_white_space("\xC2\xA0 "), "");
    EXPECT_EQ(trim_end_white_space("a\xA0"), "a\xA0");  // a lone continuation byte is no blank
    EXPECT_EQ(trim_end_white_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not white space
    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(to_upper("due_date"), "DUE_DATE");
}

}  // namespace
}  // namespace qiv
