// Every `qiv …` command a message prints is built by CommandLine, so that it
// runs as printed. That holds by construction when no text can name the
// program but through the builder: the program's name stands as a string
// literal in one place in src/, where the builder takes it (program_name in
// platform/shell_words.hpp), and any other string literal that holds it as
// a word is a command, or a sentence, written by hand. The exceptions are
// few, each with its reason (texts fixed by stored files or by peers), and
// the help texts of the command-line definition and the schema document,
// which describe commands rather than hand them to the user to run.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/source_scan.hpp"

namespace qiv {
namespace {

using test::string_literals;
using test::Token;
using test::tokens_of;

// The program's name as a word: not next to a letter, a digit or "_" ("qiv's",
// "qiv-cli" and "qiv.json" hold it; "QIV_API_KEY" and "qiv_x" don't).
bool holds_the_name(const std::string& literal) {
    static const std::regex word("(^|[^A-Za-z0-9_])qiv($|[^A-Za-z0-9_])");
    return std::regex_search(literal, word);
}

// Where the program's name stands as a literal: where the builder takes it.
constexpr std::string_view the_one_place = "platform/shell_words.hpp";

// Files whose literals are help texts, which describe commands rather than
// hand them to the user to run: the command-line definition and the schema
// document.
bool exempt(std::string_view path) {
    if (path == "cli_args/definition.cpp" || path == "cli_args/schema.cpp") return true;
    return path.starts_with("cli_args/tree_");
}

// Literals that hold the program's name and stay as they are, each for its
// reason: texts that stored files, peers or another program fix, which would
// not follow a change of the program's name.
struct Allowed {
    std::string_view text;
    std::string_view reason;
};
constexpr Allowed allowed[] = {
    {"qiv-cli", "the keyring's schema and service, stored with every entry"},
    {"qiv-cli/", "the product the user agent names to servers"},
    {"/.well-known/qiv.json", "the path a server serves its discovery document at"},
    {"upgrade with: brew upgrade qiv", "another program's command, which names the package"},
};

const Allowed* allowed_entry(const std::string& literal) {
    for (const Allowed& entry : allowed) {
        if (entry.text == literal) return &entry;
    }
    return nullptr;
}

// The literals of a source that hold the program's name and are not allowed.
std::vector<std::string> named_by_hand(const std::string& src) {
    std::vector<std::string> found;
    for (const std::string& literal : string_literals(src)) {
        if (holds_the_name(literal) && allowed_entry(literal) == nullptr) found.push_back(literal);
    }
    return found;
}

TEST(PrintedCommands, TheLiteralsScanSeesWhatTheCompilerJoins) {
    const std::string src =
        "// \"qiv login\" in a comment\n"
        "/* \"qiv logout\" */ f(\"run `qiv \" /* between */\n  \"logout` again\", 'x', \"qiv\");\n"
        "auto r = R\"(qiv remote list)\";\n"
        "int n = 30'000; f(0x1'F, 'a', \"tab\\there \\x71iv\" \"\\40\\u2026\\\"\\\\\\U0001F600\");\n";
    const std::vector<std::string> literals = string_literals(src);
    ASSERT_EQ(literals.size(), 4u);
    EXPECT_EQ(literals[0], "run `qiv logout` again");
    EXPECT_EQ(literals[1], "qiv");
    EXPECT_EQ(literals[2], "qiv remote list");
    EXPECT_EQ(literals[3], "tab\there qiv \u2026\"\\\U0001F600");
}

// The program's name in any literal but the one place is flagged, however
// the text around it is made; texts that merely resemble it are not.
TEST(PrintedCommands, TheScanFlagsEveryLiteralHoldingTheProgramsName) {
    struct Case {
        const char* name;
        std::string src;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"a literal of the string type", "auto t = \"qiv \"s + w;", true},
        {"braced into a string", "auto t = std::string{\"qiv \"} + w;", true},
        {"added to later", "std::string t = \"qiv\"; t += \" \" + w;", true},
        {"appended", "t.append(\"qiv \").append(w);", true},
        {"after a line break", "auto t = \"you are signed out:\\nqiv logout\";", true},
        {"its blank an escape", "auto t = \"qiv\\x20\" + w;", true},
        {"a letter an escape", "auto t = \"\\x71iv logout\";", true},
        {"in a char array", "constexpr char prefix[] = \"qiv \";\nauto t = prefix + w;", true},
        {"a named constant", "constexpr std::string_view head = \"qiv \";\nauto t = std::string(head) + w;", true},
        {"the name joined later",
         "constexpr std::string_view program_name = \"qiv\";\n"
         "auto t = std::format(\"{} logout\", program_name);",
         true},
        {"split in two literals", "auto t = \"run q\" \"iv logout\";", true},
        {"a raw literal", "auto t = R\"x(run qiv logout)x\";", true},
        {"prose", "auto t = \"another qiv command is still changing\";", true},
        {"a possessive", "auto t = \"qiv's parser\";", true},
        {"an allowed text with more", "auto t = \"upgrade with: brew upgrade qiv\" \" --force\";", true},
        {"comments", "// run qiv logout\n/* \"qiv logout\" */ auto t = \"logout\";", false},
        {"an environment variable", "auto v = env_text(\"QIV_API_KEY\");", false},
        {"a word that begins with it", "auto t = \"qiv_\" + w + \"qivx\";", false},
        {"a path joined to a literal without it", "auto p = fs::path(home) / program_name() / \"config.json\";", false},
        {"character literals and separators", "int n = 30'000; f('q', 'i', 'v', \"logout\");", false},
        {"an allowed text", "constexpr std::string_view keyring_service = \"qiv-cli\";", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!named_by_hand(c.src).empty(), c.flagged) << c.name;
}

TEST(PrintedCommands, TheProgramsNameIsALiteralInOnePlace) {
    std::size_t scanned = 0;
    std::size_t names = 0;
    std::set<std::string_view> used;
    for (const auto& [relative, text] : test::program_sources()) {
        if (exempt(relative)) continue;
        ++scanned;
        for (const std::string& literal : string_literals(text)) {
            if (!holds_the_name(literal)) continue;
            if (relative == the_one_place && literal == "qiv") {
                ++names;
            } else if (const Allowed* allowed = allowed_entry(literal)) {
                used.insert(allowed->text);
            } else {
                ADD_FAILURE() << relative << " names the program in a literal; take its name from program_name() "
                              << "(a command from CommandLine, a release from program_release): " << literal;
            }
        }
    }
    EXPECT_EQ(names, 1u) << "the program's name stands as a literal once, in " << the_one_place;
    for (const Allowed& entry : allowed) {
        EXPECT_TRUE(used.contains(entry.text))
            << "no literal is \"" << entry.text << "\" (" << entry.reason << ") any more; take it off the list";
    }
    EXPECT_GT(scanned, 100u);
}

}  // namespace
}  // namespace qiv
