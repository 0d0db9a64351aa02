/*
 * Tests for the helpers that turn command-line text into request values: text flags read
 * literally, from an `@file` or from standard input; `--input` read as one bounded JSON document;
 * `--arg` values; KEY=VALUE pairs; enum casing with and without ICU; optional fields; UTC dates;
 * UUID-shaped references; and signed integers. Each test builds a DataContext from a FakeWorld,
 * whose `stdin_text`, `stdin_error` and `clock` feed the code under test and whose `stdin_reads`
 * counts how often standard input was taken. Standard input may be consumed only once per context,
 * so tests that need a second read build a fresh FakeWorld.
 */
#include "commands/values.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "fake_world.hpp"
#include "platform/icu_api.hpp"

namespace qiv {
namespace {

using test::FakeWorld;
using test::Json;

// Fixture that pairs the scratch-file helpers used unqualified below (`file`, `dir`, `missing`)
// with one fake world and its context.
class ValuesTest : public test::FilesTest {
protected:
    FakeWorld world;
    // Declared after `world` so that `world` is already constructed when its context is taken;
    // swapping the two fields would build `cx` from an unconstructed world.
    DataContext cx = world.context();
};

// Only an exact "-" means standard input, so " - " stays literal text, and a leading "@" names a
// file whose bytes come back unchanged.
TEST_F(ValuesTest, TextValueSources) {
    world.stdin_text = "from stdin\n";
    const std::string notes = file("notes.md", "line one\nline two\n");
    EXPECT_EQ(read_text_value(cx, "description", ""), "");
    EXPECT_EQ(read_text_value(cx, "description", "plain words"), "plain words");
    EXPECT_EQ(read_text_value(cx, "description", " - "), " - ");
    EXPECT_EQ(read_text_value(cx, "description", "@" + notes), "line one\nline two\n");  // the final line break stays
    // Zero reads here show that the empty, literal and `@file` forms never touch standard input
    // before the "-" case below.
    EXPECT_EQ(world.stdin_reads, 0);
    EXPECT_EQ(read_text_value(cx, "description", "-"), "from stdin\n");
    EXPECT_EQ(world.stdin_reads, 1);
}

// For a text flag "@-" is a file path, unlike "-"; the scoped working directory makes the relative
// name "-" resolve inside the test directory.
TEST_F(ValuesTest, AtDashIsTheFileNamedDash) {
    file("-", "dash file");
    test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(read_text_value(cx, "content", "@-"), "dash file");
    EXPECT_EQ(world.stdin_reads, 0);
}

// Each failure is a usage error of the form "cannot read <path>: <reason>"; a bare "@" names the
// empty path, and /dev/zero never ends, so only the size cap stops it.
TEST_F(ValuesTest, UnreadableSources) {
    const std::string bad = file("bad.txt", "a\xFF");
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"@", "cannot read : No such file or directory"},
        {"@" + missing(), cannot_read_missing().message.as_sent()},
        {"@" + dir.path().string(), "cannot read " + dir.path().string() + ": Is a directory"},
        {"@" + bad, "cannot read " + bad + ": stream did not contain valid UTF-8"},
        {"@/dev/zero", "cannot read /dev/zero: the file is too large"},
    };
    for (const auto& c : cases) {
        Result<std::string> value = read_text_value(cx, "description", c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error(), CliError::usage(c.message));
    }
}

// Files are read up to 64 MiB, --input and text flags alike.
TEST_F(ValuesTest, FilesAreReadUpTo64MiB) {
    const std::string path = file("big.txt", "");
    // A sparse file of exactly the cap shows the limit is inclusive: max_input_bytes passes, and
    // one byte more fails.
    std::filesystem::resize_file(path, max_input_bytes);
    Result<std::string> whole = read_text_value(cx, "description", "@" + path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), max_input_bytes);
    // Drops the 64 MiB string before the file grows, so two copies are never held at once.
    whole = {};

    std::filesystem::resize_file(path, max_input_bytes + 1);
    const CliError too_large = CliError::usage("cannot read " + path + ": the file is too large");
    EXPECT_EQ(read_text_value(cx, "description", "@" + path).error(), too_large);
    EXPECT_EQ(read_input_json(cx, "@" + path).error(), too_large);
    // `--input` accepts a path with or without the "@" and hits the same size error either way.
    EXPECT_EQ(read_input_json(cx, path).error(), too_large);
}

TEST_F(ValuesTest, UnreadableStdin) {
    // The fake stdin fails with this errno, and its system text ends the message.
    world.stdin_error = EIO;
    EXPECT_EQ(read_text_value(cx, "text", "-").error(), CliError::usage("cannot read stdin: Input/output error"));

    FakeWorld endless;
    // EFBIG gets its own wording instead of the system text for that errno.
    endless.stdin_error = EFBIG;  // what a read past max_input_bytes gives
    DataContext ecx = endless.context();
    EXPECT_EQ(read_input_json(ecx, "-").error(), CliError::usage("cannot read stdin: standard input is too large"));

    FakeWorld binary;
    // A lone 0xE9 byte is not a complete UTF-8 sequence, so the read fails although the read
    // itself succeeded.
    binary.stdin_text = "caf\xE9";
    DataContext bcx = binary.context();
    EXPECT_EQ(read_text_value(bcx, "text", "-").error(),
              CliError::usage("cannot read stdin: stream did not contain valid UTF-8"));
}

TEST_F(ValuesTest, StandardInputIsReadOnceACommand) {
    world.stdin_text = "first";
    ASSERT_EQ(read_text_value(cx, "description", "-"), "first");
    // The message names the flag that took standard input first, built from the field name
    // "description" as "--description".
    const CliError again = CliError::usage("standard input can be read only once (already read for --description)");
    EXPECT_EQ(read_text_value(cx, "traction", "-").error(), again);
    EXPECT_EQ(read_input_json(cx, "-").error(), again);
    EXPECT_EQ(read_input_json(cx, "@-").error(), again);
    EXPECT_EQ(world.stdin_reads, 1);

    // A failed read counts as the read too.
    FakeWorld failing;
    failing.stdin_error = EIO;
    DataContext fcx = failing.context();
    EXPECT_FALSE(read_input_json(fcx, "-"));
    EXPECT_EQ(read_text_value(fcx, "text", "-").error(),
              CliError::usage("standard input can be read only once (already read for --input)"));
}

// Surrounding white space around the document is accepted, and for `--input` "@-" means standard
// input, while for a text flag it is a file named "-".
TEST_F(ValuesTest, InputNamesASource) {
    world.stdin_text = " {\"a\": 1}\n";
    const std::string body = file("body.json", "{\"b\": [true]}\n\n");
    EXPECT_EQ(read_input_json(cx, "-"), Json({{"a", 1}}));
    EXPECT_EQ(read_input_json(cx, body), Json({{"b", {true}}}));
    EXPECT_EQ(read_input_json(cx, "@" + body), Json({{"b", {true}}}));

    FakeWorld other;
    other.stdin_text = "[1]";
    DataContext ocx = other.context();
    EXPECT_EQ(read_input_json(ocx, "@-"), Json({1}));

    // Never JSON text itself: that is a file name.
    EXPECT_EQ(read_input_json(cx, "{\"a\":1}").error(),
              CliError::usage("cannot read {\"a\":1}: No such file or directory"));
    EXPECT_EQ(read_input_json(cx, "").error(), CliError::usage("cannot read : No such file or directory"));
}

// Parse faults are reported with a line and a column, e.g. "{\"a\": }" fails at column 7, where a
// value was expected; an empty file is at column 0.
TEST_F(ValuesTest, InputMustBeOneJsonDocument) {
    const struct {
        std::string content;
        std::string fault;
    } cases[] = {
        {"{\"a\": 1} {\"b\": 2}", "trailing characters at line 1 column 10"},
        {"{\"a\": }", "expected value at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const std::string path = file("in.json", c.content);
        Result<JsonValue> value = read_input_json(cx, path);
        ASSERT_FALSE(value) << c.content;
        EXPECT_EQ(value.error(), CliError::usage("--input is not valid JSON: " + c.fault)) << c.content;
    }
}

// A byte-order mark is no JSON; the message says what the user cannot see.
TEST_F(ValuesTest, InputWithAByteOrderMarkIsRefusedByName) {
    // The mark is refused only at the start; the same three bytes inside a string are kept as
    // text.
    const CliError bom = CliError::usage("--input starts with a byte-order mark");
    EXPECT_EQ(read_input_json(cx, file("bom.json", "\xEF\xBB\xBF{\"a\": 1}")).error(), bom);
    world.stdin_text = "\xEF\xBB\xBF[]";
    EXPECT_EQ(read_input_json(cx, "-").error(), bom);
    // Inside the document it is an ordinary character.
    EXPECT_EQ(read_input_json(cx, file("in.json", "{\"a\": \"\xEF\xBB\xBF\"}")), Json({{"a", "\xEF\xBB\xBF"}}));
}

// `levels` arrays, one inside the other, as JSON text.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// 512 nested arrays pass and 513 fail; an object holding 511 nested arrays also reaches 512 levels
// and passes.
TEST_F(ValuesTest, InputNestsAtMost512Levels) {
    EXPECT_TRUE(read_input_json(cx, file("ok.json", nested_arrays(512))));
    EXPECT_TRUE(read_input_json(cx, file("ok.json", "{\"a\": " + nested_arrays(511) + ", \"b\": 1}")));
    const CliError too_deep = CliError::usage("--input nests too deeply (more than 512 levels)");
    EXPECT_EQ(read_input_json(cx, file("deep.json", nested_arrays(513))).error(), too_deep);
    // Far deeper than the stack could follow: an error, not a crash.
    EXPECT_EQ(read_input_json(cx, file("deep.json", "{\"a\": [1, " + nested_arrays(200000) + "]}")).error(), too_deep);
    // `arg_value` parses its text as JSON, so a quoted word becomes a plain JSON string.
    EXPECT_EQ(arg_value({"a", "\"text\""}), Json("text"));
}

// A text that is no JSON is refused as such however deep it nests: only JSON
// itself is too deep. The place of the fault is named where the strict
// reader finds one; what only the complete reader refuses has none.
TEST_F(ValuesTest, NoJsonIsNoJsonAtAnyDepth) {
    // Depth is judged only for text that is otherwise JSON: 600 unclosed brackets report EOF, and
    // 600 closed pairs plus "x" fail at column 1201, the character after 1200 brackets; the NUL
    // after "[1]" is trailing text at column 4.
    const std::string lone_surrogate = R"("\ud800")";
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {std::string(600, '['), "--input is not valid JSON: EOF while parsing a list at line 1 column 600"},
        {nested_arrays(600) + "x", "--input is not valid JSON: trailing characters at line 1 column 1201"},
        {std::string("[1]\0", 4), "--input is not valid JSON: trailing characters at line 1 column 4"},
        {"[" + lone_surrogate + "]", "--input is not valid JSON"},
        {std::string(600, '[') + lone_surrogate + std::string(600, ']'), "--input is not valid JSON"},
        {"1e400", "--input is not valid JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_input_json(cx, file("in.json", c.content)).error(), CliError::usage(c.message)) << c.content;
    }

    // The value of --arg that is no JSON is its text.
    for (const std::string& text : {std::string(600, '['), "[" + lone_surrogate + "]",
                                    std::string(600, '[') + lone_surrogate + std::string(600, ']')}) {
        // An `--arg` value that is not JSON, at any depth, is passed on as its own text rather
        // than refused.
        EXPECT_EQ(arg_value({"a", text}), Json(text)) << text;
    }
    // A byte-order mark before it is passed over.
    EXPECT_EQ(arg_value({"a", "\xEF\xBB\xBF[1]"}), Json({1}));
    // After the mark is skipped, 513 levels of valid JSON are too deep, and the error names the
    // flag as "--arg a".
    EXPECT_EQ(arg_value({"a", "\xEF\xBB\xBF" + nested_arrays(513)}).error(),
              CliError::usage("--arg a nests too deeply (more than 512 levels)"));
}

// No `--input` gives an empty object; arrays, strings, null and numbers are refused.
TEST_F(ValuesTest, RequireJsonObject) {
    EXPECT_EQ(require_json_object(cx, std::nullopt), Json::object());
    EXPECT_EQ(require_json_object(cx, file("o.json", "{\"name\": \"A\"}")), Json({{"name", "A"}}));
    for (const char* content : {"[1, 2]", "\"text\"", "null", "3"}) {
        EXPECT_EQ(require_json_object(cx, file("x.json", content)).error(),
                  CliError::usage("--input must be a JSON object"))
            << content;
    }
}

// Only the first "=" splits, key and value are trimmed of ASCII and Unicode white space such as
// U+00A0 and U+3000, and an empty value is allowed.
TEST(SplitKeyValue, SplitsAtTheFirstEqualsSign) {
    const struct {
        std::string text;
        std::string key;
        std::string value;
    } good[] = {
        {"a=b=c", "a", "b=c"},
        {"  users  =  40 ", "users", "40"},
        {"flag=", "flag", ""},
        {"name=\xC2\xA0" "Ada\xE3\x80\x80", "name", "Ada"},  // Unicode white space is trimmed
    };
    for (const auto& c : good) {
        Result<KeyValue> pair = split_key_value(c.text);
        ASSERT_TRUE(pair) << c.text;
        EXPECT_EQ(pair->key, c.key);
        EXPECT_EQ(pair->value, c.value);
    }
    const std::pair<std::string, std::string> bad[] = {
        {"=x", "`=x`"}, {"no equals", "`no equals`"}, {" \t=x", "` \\u0009=x`"}, {"", "``"}};
    for (const auto& [text, shown] : bad) {
        EXPECT_EQ(split_key_value(text).error(), CliError::usage("expected KEY=VALUE, got " + shown)) << text;
    }
}

// Enum values are trimmed, have hyphens turned to underscores and are upper-cased with full case
// mapping, so "ß" becomes "SS"; `upper_case_list` keeps hyphens.
TEST(EnumValues, NormalisedOrUpperCased) {
    EXPECT_EQ(normalize_enum_value(std::string("in-progress")), Json("IN_PROGRESS"));
    EXPECT_EQ(normalize_enum_value(std::string("  Tax \n")), Json("TAX"));
    EXPECT_EQ(normalize_enum_value(std::string("stra\xC3\x9F" "e")), Json("STRASSE"));
    EXPECT_EQ(normalize_enum_value(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_enum_list({"open", " in-progress"}), (Texts{"OPEN", "IN_PROGRESS"}));
    EXPECT_EQ(upper_case_list({"grant", " early-stage"}), (Texts{"GRANT", "EARLY-STAGE"}));
    EXPECT_EQ(upper_case_value("\xE3\x80\x80milestone "), "MILESTONE");
}

// An enum value that needs Unicode upper-casing is refused when ICU is
// missing, rather than sent with only its ASCII letters changed.
TEST(EnumValues, WithoutIcuOnlyAsciiValues) {
    // The override makes ICU loading fail while it is in scope; the hint's package number comes
    // from the ICU headers the tests were built with.
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    const CliError missing =
        CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")
            .with_hint("install it with: apt install libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM));
    // ASCII-only values need no ICU, so they still normalise.
    EXPECT_EQ(normalize_enum_value(std::string(" in-progress ")), Json("IN_PROGRESS"));
    EXPECT_EQ(normalize_enum_list({"open", "done"}), (Texts{"OPEN", "DONE"}));
    EXPECT_EQ(normalize_enum_value(std::string("stra\xC3\x9F" "e")), std::unexpected(missing));
    EXPECT_EQ(normalize_enum_list({"open", "\xC3\xA9t\xC3\xA9"}), std::unexpected(missing));
    EXPECT_EQ(upper_case_list({"grant", "\xC3\xA9"}), std::unexpected(missing));
    EXPECT_EQ(upper_case_value("\xC3\xA9"), std::unexpected(missing));
}

TEST(OptionalValues, StringsAsTypedAndInsertIfPresent) {
    // Optional strings keep their spaces, unlike enum values.
    EXPECT_EQ(optional_string_value(std::string(" x ")), Json(" x "));
    EXPECT_EQ(optional_string_value(std::nullopt), std::nullopt);
    EXPECT_EQ(optional_integer_value(-3), Json(-3));

    ToolArguments args = {{"name", "from input"}};
    // An absent value leaves a key already set from `--input` untouched, while a present one
    // overwrites it.
    insert_if_present(args, "name", std::nullopt);
    EXPECT_EQ(args, Json({{"name", "from input"}}));
    insert_if_present(args, "name", Json("flag"));
    EXPECT_EQ(args, Json({{"name", "flag"}}));

    FakeWorld world;
    DataContext cx = world.context();
    EXPECT_EQ(*optional_text_value(cx, "content", std::nullopt), ArgValue());
    EXPECT_EQ(*optional_text_value(cx, "content", std::string("words")), ArgValue(Json("words")));
}

// Negative times clamp to 1970-01-01; 1709251200 is 19783 whole days after the epoch, the first
// second of 2024-03-01, and years past 9999 print with five digits.
TEST(TodayDate, UtcCalendarDate) {
    const struct {
        std::int64_t seconds;
        const char* date;
    } cases[] = {
        {1709251199, "2024-02-29"},  // the last second of a leap day
        {1709251200, "2024-03-01"},
        {0, "1970-01-01"},
        {-1, "1970-01-01"},          // a clock before 1970
        {-86400 * 400, "1970-01-01"},
        {951782400, "2000-02-29"},   // 2000 is a leap year
        {951868800, "2000-03-01"},
        {4107542399, "2100-02-28"},  // 2100 is not
        {4107542400, "2100-03-01"},
        {253402300799, "9999-12-31"},
        {253402300800, "10000-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_date(c.seconds), c.date) << c.seconds;

    FakeWorld world;
    world.clock = 1709251199;
    EXPECT_EQ(today_date(world.context()), "2024-02-29");
}

// Accepted: hyphenated in either case, 32 bare hex digits, hyphenated in braces, and a hyphenated
// form after a case-insensitive "urn:uuid:". Braces and the urn prefix need the hyphens, and
// blanks at either end are refused.
TEST(LooksLikeUuid, TheFourForms) {
    for (const char* text : {"6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10", "6F1C1B2E-6A47-4C53-9A8E-0D5D1C7F2A10",
                             "6f1c1b2e6a474c539a8e0d5d1c7f2a10", "{6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10}",
                             "urn:uuid:6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10", "URN:UUID:6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10"}) {
        EXPECT_TRUE(looks_like_uuid(text)) << text;
    }
    for (const char* text : {" 6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10", "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10 ",
                             "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a1g", "6f1c1b2e6a47-4c53-9a8e-0d5d1c7f2a10",
                             "{6f1c1b2e6a474c539a8e0d5d1c7f2a10}", "urn:uuid:6f1c1b2e6a474c539a8e0d5d1c7f2a10",
                             "acme-app", "ada@example.com", ""}) {
        EXPECT_FALSE(looks_like_uuid(text)) << text;
    }
}

// Only an optional sign followed by decimal digits is read; the full int64 range passes, one past
// INT64_MAX is refused, and leading blanks, hex and decimals yield nullopt.
TEST(ParseI64, SignedDecimalOnly) {
    EXPECT_EQ(parse_i64("+1999"), 1999);
    EXPECT_EQ(parse_i64("-3"), -3);
    EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    for (const char* text : {"", "+", "-", "+-1", "1.0", "abc", "9223372036854775808", " 1", "0x10", "@1"}) {
        EXPECT_EQ(parse_i64(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace qiv
