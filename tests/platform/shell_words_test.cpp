#include "platform/shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        {"`\"\u00ab\u2039", "`\"\u00ab\u2039"},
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

// A value a terminal shows as an escape, or not at all, can't be typed as
// shown; a command holding one says so.
TEST(CommandLine, AValueThatCantBeTypedIsSaidSo) {
    const std::vector<std::pair<std::string, bool>> values = {
        {"acme", true},          {"caf\u00e9 corp", true},  {"o'brien", true},  {"", true},
        {"a\x1b" "b", false},     {"a\u202e" "b", false},    {"line\nfeed", false}, {"tab\there", false},
        {"\x1b[31m", false},      {"bad\xff", false},        {"c1\u0085", false}, {"a\u2066" "b", false},
    };
    for (const auto& [value, typed] : values) {
        EXPECT_EQ(can_be_typed(value), typed) << value;
        const CommandLine line = CommandLine().with_selectors(std::nullopt, value).word("logout");
        EXPECT_EQ(line.typeable(), typed) << value;
        EXPECT_EQ(line.framed().ends_with(" (which can't be typed here: it holds a control character)"), !typed)
            << value;
        EXPECT_EQ(CommandLine().word("team list").option("--cursor", value).typeable(), typed) << value;
        EXPECT_EQ(CommandLine().word("login").value(value).typeable(), typed) << value;
    }
}

}  // namespace
}  // namespace qiv
