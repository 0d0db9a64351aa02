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

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

// A C++ source as tokens, comments left out: string literals (those that
// stand next to each other joined, as the compiler joins them), identifiers,
// numbers (with their digit separators, 30'000) and punctuation.
struct Token {
    enum class Kind { literal, identifier, number, punctuation };
    Kind kind;
    std::string text;
};

// The body of a (not raw) string literal with its escapes read as the
// characters they stand for: "\n", "\x20", "\161", "\u2026" (as UTF-8),
// "\\" and the quotes.
std::string unescaped(std::string_view body) {
    std::string out;
    std::size_t i = 0;
    // The digits of `base` at i, at most `most` of them, as a number.
    const auto number = [&](std::uint32_t base, std::size_t most) {
        std::uint32_t value = 0;
        for (std::size_t taken = 0; taken < most && i < body.size(); ++taken, ++i) {
            const char d = body[i];
            const std::uint32_t digit = d >= '0' && d <= '9'   ? static_cast<std::uint32_t>(d - '0')
                                        : d >= 'a' && d <= 'f' ? static_cast<std::uint32_t>(d - 'a' + 10)
                                        : d >= 'A' && d <= 'F' ? static_cast<std::uint32_t>(d - 'A' + 10)
                                                               : base;
            if (digit >= base) break;
            value = value * base + digit;
        }
        return value;
    };
    while (i < body.size()) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i++];
            continue;
        }
        const char e = body[i + 1];
        i += 2;
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'x': out += static_cast<char>(number(16, std::string_view::npos) & 0xFF); break;
            case 'u': append_utf8(out, number(16, 4)); break;
            case 'U': append_utf8(out, number(16, 8)); break;
            default:
                if (e >= '0' && e <= '7') {
                    --i;
                    out += static_cast<char>(number(8, 3) & 0xFF);
                } else {
                    out += e;  // \\, \", \', \?
                }
        }
    }
    return out;
}

std::vector<Token> tokens_of(const std::string& src) {
    std::vector<Token> tokens;
    const auto add_literal = [&](std::string text) {
        if (!tokens.empty() && tokens.back().kind == Token::Kind::literal) {
            tokens.back().text += text;
        } else {
            tokens.push_back({Token::Kind::literal, std::move(text)});
        }
    };
    const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    std::size_t i = 0;
    const std::size_t n = src.size();
    static const std::regex raw_start(R"re(^(u8|u|U|L)?R"([^(\s]*)\()re");
    while (i < n) {
        const char c = src[i];
        if (src.compare(i, 2, "//") == 0) {
            const std::size_t eol = src.find('\n', i);
            i = eol == std::string::npos ? n : eol;
            continue;
        }
        if (src.compare(i, 2, "/*") == 0) {
            const std::size_t close = src.find("*/", i + 2);
            i = close == std::string::npos ? n : close + 2;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
            continue;
        }
        std::smatch raw;
        const std::string ahead = src.substr(i, 32);
        if ((c == 'R' || c == 'u' || c == 'U' || c == 'L') && std::regex_search(ahead, raw, raw_start)) {
            const std::string close = ")" + raw[2].str() + "\"";
            const std::size_t body = i + static_cast<std::size_t>(raw.length(0));
            const std::size_t stop = src.find(close, body);
            add_literal(src.substr(body, stop - body));
            i = stop + close.size();
            continue;
        }
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < n && src[j] != '"') j += src[j] == '\\' ? 2 : 1;
            add_literal(unescaped(std::string_view(src).substr(i + 1, std::min(j, n) - i - 1)));
            i = j + 1;
            continue;
        }
        if (c == '\'') {
            // A character literal: numbers take their separators themselves.
            std::size_t j = i + 1;
            while (j < n && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
            tokens.push_back({Token::Kind::punctuation, src.substr(i, j + 1 - i)});
            i = j + 1;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
            (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(src[i + 1])) != 0)) {
            // A preprocessing number: digits, letters, points, separators,
            // and a sign after an exponent.
            std::size_t j = i + 1;
            while (j < n) {
                const char d = src[j];
                const bool sign = (d == '+' || d == '-') && std::string_view("eEpP").find(src[j - 1]) != std::string_view::npos;
                const bool separator = d == '\'' && j + 1 < n && word_char(src[j + 1]);
                if (!word_char(d) && d != '.' && !sign && !separator) break;
                ++j;
            }
            tokens.push_back({Token::Kind::number, src.substr(i, j - i)});
            i = j;
            continue;
        }
        if (word_char(c)) {
            std::size_t j = i + 1;
            while (j < n && word_char(src[j])) ++j;
            tokens.push_back({Token::Kind::identifier, src.substr(i, j - i)});
            i = j;
            continue;
        }
        const std::string two = src.substr(i, 2);
        const bool pair = two == "<<" || two == "::" || two == "+=" || two == "->";
        tokens.push_back({Token::Kind::punctuation, pair ? two : std::string(1, c)});
        i += pair ? 2 : 1;
    }
    return tokens;
}

std::vector<std::string> string_literals(const std::string& src) {
    std::vector<std::string> literals;
    for (const Token& token : tokens_of(src)) {
        if (token.kind == Token::Kind::literal) literals.push_back(token.text);
    }
    return literals;
}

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
    const fs::path src = fs::path(QIV_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::size_t scanned = 0;
    std::size_t names = 0;
    std::set<std::string_view> used;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
        const std::string relative = fs::relative(path, src).generic_string();
        if (exempt(relative)) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ++scanned;
        for (const std::string& literal : string_literals(text.str())) {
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
