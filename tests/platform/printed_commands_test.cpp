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

// The string literals of a C++ source, comments left out; literals that
// stand next to each other (only blanks and comments between them) are
// joined, as the compiler joins them.
std::vector<std::string> string_literals(const std::string& src) {
    std::vector<std::string> literals;
    std::optional<std::string> current;
    const auto end_literal = [&] {
        if (current) literals.push_back(std::move(*current));
        current.reset();
    };
    std::size_t i = 0;
    const std::size_t n = src.size();
    static const std::regex raw_start(R"re(^(u8|u|U|L)?R"([^(\s]*)\()re");
    while (i < n) {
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
        std::smatch raw;
        const std::string ahead = src.substr(i, 32);
        if ((src[i] == 'R' || src[i] == 'u' || src[i] == 'U' || src[i] == 'L') &&
            std::regex_search(ahead, raw, raw_start)) {
            const std::string close = ")" + raw[2].str() + "\"";
            const std::size_t body = i + static_cast<std::size_t>(raw.length(0));
            const std::size_t stop = src.find(close, body);
            current = current.value_or("") + src.substr(body, stop - body);
            i = stop + close.size();
            continue;
        }
        if (src[i] == '"') {
            std::string text;
            std::size_t j = i + 1;
            while (j < n && src[j] != '"') {
                const std::size_t step = src[j] == '\\' ? 2 : 1;
                text += src.substr(j, step);
                j += step;
            }
            current = current.value_or("") + text;
            i = j + 1;
            continue;
        }
        if (src[i] == '\'') {
            std::size_t j = i + 1;
            while (j < n && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
            i = j + 1;
            end_literal();
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(src[i])) == 0) end_literal();
        ++i;
    }
    end_literal();
    return literals;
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
        for (const std::string& literal : string_literals(text.str())) {
            if (prose.contains(literal)) continue;
            EXPECT_FALSE(names_a_qiv_command(literal))
                << relative.generic_string() << " writes a qiv command by hand; build it with CommandLine: "
                << literal;
        }
    }
    EXPECT_GT(scanned, 100u);
}

}  // namespace
}  // namespace qiv
