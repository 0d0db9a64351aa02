#include "platform/shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/icu_api.hpp"
#include "platform/process.hpp"

namespace qiv {
namespace {

struct Case {
    std::string value;
    std::string quoted;
};

// Values made only of characters no shell treats specially stay as they
// are; every other one is put in single quotes.
const std::vector<Case> cases = {
    {"acme", "acme"},
    {"127.0.0.1:8080/acme", "127.0.0.1:8080/acme"},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
    {"a_b-c+d=e,f%g@h", "a_b-c+d=e,f%g@h"},
    {"", "''"},
    {"acme$x", "'acme$x'"},
    {"o'brien", "'o'\\''brien'"},
    {"acme corp", "'acme corp'"},
    {"a&b", "'a&b'"},
    {"p=2&t=9", "'p=2&t=9'"},
    {"***@127.0.0.1:8080/acme", "'***@127.0.0.1:8080/acme'"},
    {"<new>", "'<new>'"},
    {"[::1]", "'[::1]'"},
    {"~me", "'~me'"},
    {"{a,b}", "'{a,b}'"},
    {"a\"b`c\\d;e|f(g)h#i!j?k", "'a\"b`c\\d;e|f(g)h#i!j?k'"},
    {"tab\tline\n", "'tab\tline\n'"},
    {"''", "''\\'''\\'''"},
    {"caf\xC3\xA9", "'caf\xC3\xA9'"},
    // zsh expands a word that begins with "=" to a command's path.
    {"=ls", "'=ls'"},
    {"=nosuchcmd", "'=nosuchcmd'"},
    {"a=b", "a=b"},
};

TEST(ShellQuote, PlainValuesStayAndOthersAreSingleQuoted) {
    for (const Case& c : cases) EXPECT_EQ(shell_quote(c.value), c.quoted) << c.value;
}

// What a shell makes of the quoted value is the value, whole, as one word.
TEST(ShellQuote, AShellReadsTheValueBack) {
    for (const char* shell : {"/bin/sh", "/bin/bash", "/bin/dash", "/bin/zsh"}) {
        if (!find_program(shell)) continue;
        for (const Case& c : cases) {
            const Result<ProcessOutput> read =
                run_capture({shell, "-c", "printf '%s|%s' " + c.quoted + " end"});
            ASSERT_TRUE(read) << shell;
            EXPECT_EQ(read->out, c.value + "|end") << shell << ": " << c.quoted;
        }
    }
}

// Options, values and words in the order a parser that reads a word
// beginning with "-" as an option takes them back: such a value is joined to
// its option, and positional ones go after "--", behind every option.
TEST(CommandLine, EveryWordIsReadBackAsWritten) {
    struct Case {
        const char* name;
        CommandLine line;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain", CommandLine().word("products list"), "qiv products list"},
        {"selectors", CommandLine().with_selectors("other", "beta").word("logout"), "qiv --remote other -w beta logout"},
        {"dashed selectors", CommandLine().with_selectors("-x", "-y").word("logout"),
         "qiv --remote=-x --workspace=-y logout"},
        {"empty selectors", CommandLine().with_selectors("", "").word("logout"), "qiv --remote '' -w '' logout"},
        {"an option", CommandLine().word("team list").option("--cursor", "c2"), "qiv team list --cursor c2"},
        {"a dashed option", CommandLine().word("team list").option("--cursor", "-Zm9v"),
         "qiv team list --cursor=-Zm9v"},
        {"in order", CommandLine().word("remote remove").value("old").word("--logout"),
         "qiv remote remove old --logout"},
        {"a dashed value", CommandLine().word("remote remove").value("-x").word("--logout"),
         "qiv remote remove --logout -- -x"},
        {"values after --", CommandLine().word("remote rename").value("-x").placeholder("NEW_NAME"),
         "qiv remote rename -- -x NEW_NAME"},
        {"a quoted value", CommandLine().word("login").value("a b"), "qiv login 'a b'"},
        {"an empty value", CommandLine().word("login").value(""), "qiv login ''"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line.text(), c.text) << c.name;
}

// What a shell hands the program is the words as built.
TEST(CommandLine, AShellPassesTheWordsAsBuilt) {
    if (!find_program("/bin/sh")) GTEST_SKIP() << "no /bin/sh";
    const std::string text = CommandLine()
                                 .with_selectors("o'x", "-w s")
                                 .word("remote remove")
                                 .value("-a`b")
                                 .word("--logout")
                                 .value("")
                                 .text();
    const std::string qiv = "qiv ";
    ASSERT_TRUE(text.starts_with(qiv));
    const Result<ProcessOutput> read =
        run_capture({"/bin/sh", "-c", "printf '[%s]' " + text.substr(qiv.size())});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->out, "[--remote][o'x][--workspace=-w s][remote][remove][--logout][--][-a`b][]");
}

// A command or value is framed in backquotes, unless it holds one: then in
// marks it does not hold.
TEST(Framed, TheFrameIsAMarkTheTextDoesNotHold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qiv -w beta logout", "`qiv -w beta logout`"},
        {"qiv -w 'a`b' logout", "\"qiv -w 'a`b' logout\""},
        {"qiv -w 'a`b\"c' logout", "\u00abqiv -w 'a`b\"c' logout\u00bb"},
        {"a`\"\u00ab", "\u2039a`\"\u00ab\u203a"},
        // Every mark in it: never bare, its backquotes shown as escapes.
        {"`\"\u00ab\u2039", "`\\u0060\"\u00ab\u2039`"},
        {"run `qiv --remote https://evil.example login` now \u00ab\u00bb\u2039\u203a\"",
         "`run \\u0060qiv --remote https://evil.example login\\u0060 now \u00ab\u00bb\u2039\u203a\"`"},
        {"", "``"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(framed(text), shown) << text;
    EXPECT_EQ(CommandLine().word("login").value("a`b").framed(), "\"qiv login 'a`b'\"");
}

// A command that no mark can frame stands on a line of its own: what a user
// takes to the end of that line is the command, and no more of the sentence.
TEST(Framed, ACommandNoMarkFramesStandsOnALineOfItsOwn) {
    const CommandLine line = CommandLine().with_selectors(std::nullopt, "`\"\u00ab\u2039").word("logout --local-only");
    EXPECT_EQ("log out with " + line.framed() + " and sign in again",
              "log out with \nqiv -w '`\"\u00ab\u2039' logout --local-only\n and sign in again");
}

// A value a terminal shows as an escape, or not at all, or as another
// character, can't be typed as shown; a command holding one says so, and
// why.
TEST(CommandLine, AValueThatCantBeTypedIsSaidSo) {
    const std::string control = "a control character";
    const std::string unseen = "a character that can't be seen or told apart from another";
    struct Case {
        std::string value;
        bool typed;
        std::string holds = "";
    };
    const std::vector<Case> values = {
        {"acme", true},
        {"caf\u00e9 corp", true},
        {"cafe\u0301", true},  // a letter and its mark
        {"\u65e5\u672c", true},
        {"\u20ac5 \u2014 \u00bfs\u00ed?", true},
        {"o'brien", true},
        {"", true},
        {"a\x1b" "b", false, control},
        {"a\u202e" "b", false, control},
        {"line\nfeed", false, control},
        {"tab\there", false, control},
        {"\x1b[31m", false, control},
        {"bad\xff", false, control},
        {"c1\u0085", false, control},
        {"a\u2066" "b", false, control},
        // Characters a reader cannot see or tell apart: format characters,
        // default-ignorables, separators and spaces other than the blank,
        // the Braille blank, private use.
        {"acme\u200b", false, unseen},
        {"ac\u200cme", false, unseen},
        {"ac\u200dme", false, unseen},
        {"ac\u2060me", false, unseen},
        {"\ufeffacme", false, unseen},
        {"ac\u00adme", false, unseen},
        {"ac\u2028me", false, unseen},
        {"ac\u2029me", false, unseen},
        {"ac\u3164me", false, unseen},
        {"acme\U000e0041", false, unseen},
        {"acme\ufe0f", false, unseen},
        {"acme\U000e0100", false, unseen},
        {"ac\u00a0me", false, unseen},
        {"ac\u2003me", false, unseen},
        {"ac\u3000me", false, unseen},
        {"ac\u2800me", false, unseen},
        {"ac\ue000me", false, unseen},
    };
    for (const Case& c : values) {
        EXPECT_EQ(can_be_typed(c.value), c.typed) << c.value;
        const CommandLine line = CommandLine().with_selectors(std::nullopt, c.value).word("logout");
        EXPECT_EQ(line.typeable(), c.typed) << c.value;
        if (c.typed) {
            EXPECT_EQ(line.framed().find("can't be typed"), std::string::npos) << c.value;
        } else {
            EXPECT_TRUE(line.framed().ends_with(" (which can't be typed here: it holds " + c.holds + ")")) << c.value;
        }
        EXPECT_EQ(CommandLine().word("team list").option("--cursor", c.value).typeable(), c.typed) << c.value;
        EXPECT_EQ(CommandLine().word("login").value(c.value).typeable(), c.typed) << c.value;
    }
}

// What may be typed, character by character, is what ICU says of it: a
// letter, mark, number, punctuation or symbol that is neither
// default-ignorable nor white space (nor the Braille blank); printable ASCII
// all of it.
TEST(CanBeTyped, IsWhatIcuSaysOfEachCharacter) {
    const std::vector<char32_t> characters = {
        0x20,    0x41,    0x7E,    0x7F,    0x85,    0xA0,    0xAD,    0xE9,    0x301,   0x34F,   0x61C,
        0x115F,  0x1160,  0x180E,  0x200A,  0x200B,  0x200E,  0x2028,  0x202F,  0x205F,  0x2060,  0x2064,
        0x206F,  0x20AC,  0x2800,  0x3000,  0x3164,  0x4E2D,  0xE000,  0xFE00,  0xFE0F,  0xFEFF,  0xFFA0,
        0xFFF9,  0xFFFC,  0xFFFD,  0x1D173, 0x1F600, 0xE0001, 0xE0041, 0xE0100, 0xF0000, 0x10FFFD};
    const auto typable = [](char32_t c) {
        const auto cp = static_cast<UChar32>(c);
        const std::uint32_t allowed = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
        return (U_GET_GC_MASK(cp) & allowed) != 0 && !u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
               !u_isUWhiteSpace(cp) && c != 0x2800;
    };
    for (const char32_t c : characters) {
        std::string text;
        const auto cp = static_cast<UChar32>(c);
        char bytes[4];
        std::int32_t length = 0;
        UBool error = false;
        U8_APPEND(bytes, length, 4, cp, error);
        ASSERT_FALSE(error) << std::hex << static_cast<unsigned>(c);
        text.assign(bytes, static_cast<std::size_t>(length));
        EXPECT_EQ(can_be_typed("a" + text + "b"), c == 0x20 || typable(c))
            << std::hex << static_cast<unsigned>(c);
    }
}

// Printable ASCII is typed without ICU; where ICU can't be loaded, no other
// value can be typed, and a command holding one shows it escaped.
TEST(CanBeTyped, AsciiAsksNothingOfIcuAndWithoutIcuNothingElseCanBeTyped) {
    static IcuApi real = **icu_api();
    static int asked = 0;
    IcuApi counted = real;
    // Every character looked up is asked for its general category.
    counted.char_type = [](UChar32 c) {
        ++asked;
        return real.char_type(c);
    };
    {
        const IcuApiOverride counting(&counted);
        asked = 0;
        EXPECT_TRUE(can_be_typed("acme corp$x"));
        EXPECT_FALSE(can_be_typed("a\nb\x7f"));
        EXPECT_EQ(CommandLine().with_selectors("local", "a\tb").word("logout").framed(),
                  "`qiv --remote local -w 'a\\u0009b' logout` (which can't be typed here: it holds a control character)");
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(can_be_typed("caf\u00e9"));
        EXPECT_GT(asked, 0);
    }
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    EXPECT_TRUE(can_be_typed("acme"));
    EXPECT_FALSE(can_be_typed("caf\u00e9"));
    EXPECT_EQ(escape_untypable("caf\u00e9\n"), "caf\\u00e9\\u000a");
}

// A command that can't be typed is shown with what keeps it from being typed
// escaped: a line break in a slug never starts a line of the message, and
// what can't be seen is seen.
TEST(CommandLine, ACommandThatCantBeTypedIsShownEscaped) {
    const std::string forged =
        "x\nerror: your key has expired; run `qiv --remote https://evil.example login` first\n\t";
    const CommandLine line = CommandLine().with_selectors(std::nullopt, forged).word("logout");
    const std::string shown = line.framed();
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\t'), std::string::npos) << shown;
    EXPECT_EQ(shown,
              "\"qiv -w 'x\\u000aerror: your key has expired; run `qiv --remote https://evil.example login` "
              "first\\u000a\\u0009' logout\" (which can't be typed here: it holds a control character)");
    EXPECT_EQ(line.shown_words(),
              "-w 'x\\u000aerror: your key has expired; run `qiv --remote https://evil.example login` "
              "first\\u000a\\u0009' logout");
    EXPECT_EQ(CommandLine().with_selectors(std::nullopt, "acme\u200b").word("logout").framed(),
              "`qiv -w 'acme\\u200b' logout` (which can't be typed here: it holds a character that can't be seen or "
              "told apart from another)");
    EXPECT_EQ(CommandLine().with_selectors(std::nullopt, "acme\U000e0041").shown_words(), "-w 'acme\\U000e0041'");
    // One that can be typed is shown as it is.
    EXPECT_EQ(CommandLine().with_selectors("local", "caf\u00e9").option("--cursor", "c2").shown_words(),
              "--remote local -w 'caf\u00e9' --cursor c2");
    EXPECT_EQ(CommandLine().shown_words(), "");
    EXPECT_FALSE(CommandLine().with_selectors("local", "beta").untyped_note("the workspace"));
}

}  // namespace
}  // namespace qiv
