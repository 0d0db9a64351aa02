// Every `qiv …` command a message prints is built by CommandLine, so that it
// runs as printed: no string literal of the program names a qiv command
// outside the builder, except the help texts of the command-line definition
// and the schema document, which describe commands rather than hand them to
// the user to run.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_args/definition.hpp"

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
            std::string text;
            std::size_t j = i + 1;
            while (j < n && src[j] != '"') {
                const std::size_t step = src[j] == '\\' ? 2 : 1;
                text += src.substr(j, step);
                j += step;
            }
            add_literal(std::move(text));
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

// Whether the token at `at` is joined to more text: an operand of + or <<
// (through the parentheses and the conversion around it), or an argument of
// a format call.
bool joined_to_text(const std::vector<Token>& tokens, std::size_t at) {
    const auto is = [&](std::size_t i, std::string_view text) {
        return tokens[i].kind == Token::Kind::punctuation && tokens[i].text == text;
    };
    const auto joins = [&](std::size_t i) { return is(i, "+") || is(i, "<<") || is(i, "+="); };
    std::size_t after = at + 1;
    while (after < tokens.size() && is(after, ")")) ++after;
    if (after < tokens.size() && joins(after)) return true;
    std::size_t before = at;
    while (before > 0 && (is(before - 1, "(") || is(before - 1, "::") ||
                          tokens[before - 1].kind == Token::Kind::identifier)) {
        --before;
    }
    if (before > 0 && joins(before - 1)) return true;
    // The call whose arguments hold it.
    int depth = 0;
    for (std::size_t i = at; i-- > 0;) {
        if (is(i, ")")) ++depth;
        if (is(i, "(")) {
            if (depth == 0) {
                return i > 0 && tokens[i - 1].kind == Token::Kind::identifier &&
                       tokens[i - 1].text.find("format") != std::string::npos;
            }
            --depth;
        }
        if (depth == 0 && (is(i, ";") || is(i, "{") || is(i, "}"))) return false;
    }
    return false;
}

// A literal that is the program's name, or ends with it (with or without a
// blank), or has it before a format field, joined to more text: a command
// made by hand around the builder. Also the release's executable name joined
// so.
bool joins_the_program_name(const std::vector<Token>& tokens, std::size_t at) {
    const Token& token = tokens[at];
    if (token.kind == Token::Kind::identifier) {
        return token.text == "release_executable_name" && joined_to_text(tokens, at);
    }
    if (token.kind != Token::Kind::literal) return false;
    static const std::regex before_field(R"((^|[^A-Za-z0-9_])qiv\s*\{)");
    if (std::regex_search(token.text, before_field)) return true;
    static const std::regex at_end(R"((^|[^A-Za-z0-9_])qiv ?$)");
    return std::regex_search(token.text, at_end) && joined_to_text(tokens, at);
}

// The top-level commands and their aliases, as the command line defines
// them, joined by "|".
std::string top_level_commands() {
    std::string words;
    for (const CommandDef& sub : cli_command().subcommands) {
        for (const std::string_view word : {sub.name, sub.alias}) {
            if (word.empty()) continue;
            if (!words.empty()) words += '|';
            words += word;
        }
    }
    return words;
}

// "qiv" followed by an option or one of the top-level commands.
bool names_a_qiv_command(const std::string& literal) {
    static const std::regex command(R"((^|[^A-Za-z0-9_])qiv\s+(-|()" + top_level_commands() +
                                    R"()([^A-Za-z0-9_-]|$)))");
    return std::regex_search(literal, command);
}

// Files whose literals are help texts: the command-line definition and the
// schema document. And the builder itself.
bool exempt(const fs::path& relative) {
    const std::string path = relative.generic_string();
    if (path == "platform/shell_words.cpp") return true;
    if (path == "cli_args/definition.cpp" || path == "cli_args/schema.cpp") return true;
    return path.starts_with("cli_args/tree_");
}

// Texts that speak of the program, not of a command to run.
const std::set<std::string> prose = {
    "Waiting for another qiv upgrade to finish\\u2026",
    "another qiv upgrade is still running; nothing was changed",
};

TEST(PrintedCommands, TheLiteralsScanSeesWhatTheCompilerJoins) {
    const std::string src =
        "// \"qiv login\" in a comment\n"
        "/* \"qiv logout\" */ f(\"run `qiv \" /* between */\n  \"logout` again\", 'x', \"qiv\");\n"
        "auto r = R\"(qiv remote list)\";\n";
    const std::vector<std::string> literals = string_literals(src);
    ASSERT_EQ(literals.size(), 3u);
    EXPECT_EQ(literals[0], "run `qiv logout` again");
    EXPECT_TRUE(names_a_qiv_command(literals[0]));
    EXPECT_FALSE(names_a_qiv_command(literals[1]));
    EXPECT_TRUE(names_a_qiv_command(literals[2]));
    const std::vector<std::pair<std::string, bool>> texts = {
        {"see `qiv schema`", true},
        {"qiv --json", true},
        {"pass it, e.g. qiv login https://x", true},
        {"another qiv command is still changing", false},
        {"qiv ", false},
        {"brew upgrade qiv", false},
        {"qiv loginx", false},
        {"run `qiv upgrade`", true},
        {"qiv workspace use x", true},
        {"qiv remote list", true},
    };
    for (const auto& [text, names] : texts) EXPECT_EQ(names_a_qiv_command(text), names) << text;
}

// The program's name joined to more text is a command made by hand, however
// it is joined; a number's digit separator is no character literal, so the
// literal after it is seen.
TEST(PrintedCommands, TheScanSeesTheProgramsNameJoinedToText) {
    struct Case {
        const char* name;
        std::string src;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"joined with +", "auto t = \"qiv \" + word;", true},
        {"joined after +", "auto t = word + \"run qiv\";", true},
        {"through a conversion", "auto t = std::string(\"qiv\") + \" logout\";", true},
        {"streamed", "out << \"qiv \" << w;", true},
        {"a format argument", "auto t = std::format(\"run `{} logout`\", \"qiv\");", true},
        {"before a format field", "auto t = std::format(\"qiv {} logout\", w);", true},
        {"the executable's name", "auto t = std::string(release_executable_name) + \" logout\";", true},
        {"a path", "auto p = fs::path(home) / \"qiv\";", false},
        {"a comparison", "bool b = labels[0] == \"qiv\";", false},
        {"a prefix kept", "constexpr std::string_view prefix = \"qiv \";", false},
        {"the executable's path", "auto p = folder / release_executable_name;", false},
        {"prose", "auto t = \"another qiv command is still changing\" + more;", false},
    };
    for (const Case& c : cases) {
        const std::vector<Token> tokens = tokens_of(c.src);
        bool flagged = false;
        for (std::size_t i = 0; i < tokens.size(); ++i) flagged = flagged || joins_the_program_name(tokens, i);
        EXPECT_EQ(flagged, c.flagged) << c.name;
    }
    const std::vector<std::string> literals = string_literals("int n = 30'000; f(0x1'F, 'a', \"run `qiv logout`\");");
    ASSERT_EQ(literals.size(), 1u);
    EXPECT_TRUE(names_a_qiv_command(literals[0]));
}

TEST(PrintedCommands, NoMessageWritesAQivCommandByHand) {
    const fs::path src = fs::path(QIV_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::size_t scanned = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
        const fs::path relative = fs::relative(path, src);
        if (exempt(relative)) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ++scanned;
        const std::vector<Token> tokens = tokens_of(text.str());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            EXPECT_FALSE(joins_the_program_name(tokens, i))
                << relative.generic_string() << " joins the program's name to text by hand; build a command with "
                << "CommandLine, name a release with program_release: " << token.text;
            if (token.kind != Token::Kind::literal || prose.contains(token.text)) continue;
            EXPECT_FALSE(names_a_qiv_command(token.text))
                << relative.generic_string() << " writes a qiv command by hand; build it with CommandLine: "
                << token.text;
        }
    }
    EXPECT_GT(scanned, 100u);
}

}  // namespace
}  // namespace qiv
