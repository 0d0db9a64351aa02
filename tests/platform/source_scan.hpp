// The program's sources as the scans of tests/platform read them: tokens,
// comments left out, string literals joined and their escapes read.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"

namespace qiv::test {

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
inline std::string unescaped(std::string_view body) {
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

inline std::vector<Token> tokens_of(const std::string& src) {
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

inline std::vector<std::string> string_literals(const std::string& src) {
    std::vector<std::string> literals;
    for (const Token& token : tokens_of(src)) {
        if (token.kind == Token::Kind::literal) literals.push_back(token.text);
    }
    return literals;
}

// Every C++ source of src/, by its path relative to src/, with its text.
inline std::vector<std::pair<std::string, std::string>> program_sources() {
    const std::filesystem::path src = std::filesystem::path(QIV_SOURCE_DIR) / "src";
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sources.emplace_back(std::filesystem::relative(path, src).generic_string(), text.str());
    }
    std::ranges::sort(sources);
    return sources;
}

}  // namespace qiv::test
