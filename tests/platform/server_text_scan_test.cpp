// A server's text (ServerText) reaches a sentence only through the renderer
// of messages: it has no `+` with a string and turns into none by itself.
// What is left to a caller is to copy it out (ServerText::sent) and join the
// copy to text. This scan finds every such copy in src/: none may be joined
// to text, and each copy into a std::string stands in a short list, each
// place with its reason, so that a new one is looked at before it lands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/source_scan.hpp"

namespace qiv {
namespace {

using test::Token;

bool is(const std::vector<Token>& tokens, std::size_t i, std::string_view text) {
    return i < tokens.size() && tokens[i].kind != Token::Kind::literal && tokens[i].text == text;
}

// What a source does with the server's texts it copies out: how many of the
// copies it makes a std::string of, and how many it joins to other text (an
// operand of +, += or <<, or an argument of append).
struct Copies {
    std::size_t into_strings = 0;
    std::size_t joined = 0;
};

Copies copies_in(const std::string& src) {
    const std::vector<Token> tokens = test::tokens_of(src);
    Copies copies;
    for (std::size_t i = 1; i + 2 < tokens.size(); ++i) {
        if (!(is(tokens, i, "sent") && (is(tokens, i - 1, ".") || is(tokens, i - 1, "->")) && is(tokens, i + 1, "(") &&
              is(tokens, i + 2, ")"))) {
            continue;
        }
        // The start of the expression the copy is read from (a.b->c.sent()).
        std::size_t start = i - 1;
        while (start > 0 && (is(tokens, start, ".") || is(tokens, start, "->") ||
                             tokens[start].kind == Token::Kind::identifier || is(tokens, start, "*"))) {
            --start;
        }
        // `start` is now the token before the expression. Made a
        // std::string of: std::string(x.sent()), std::string{…}, or a
        // declaration std::string name(x.sent()).
        const bool opened = is(tokens, start, "(") || is(tokens, start, "{");
        const bool converted = opened && is(tokens, start - 1, "string");
        const bool declared = opened && start >= 2 && tokens[start - 1].kind == Token::Kind::identifier &&
                              is(tokens, start - 2, "string");
        if (converted || declared) ++copies.into_strings;
        // Joined: an operand of +, += or <<, itself or through the
        // conversion, or the argument of append.
        std::size_t after = i + 3;
        if (converted) {
            while (is(tokens, after, ")") || is(tokens, after, "}")) ++after;
        }
        const bool joined_after = is(tokens, after, "+") || is(tokens, after, "+=") || is(tokens, after, "<<");
        std::size_t before = start;
        if (converted) {
            before = start - 1;  // `string`
            if (is(tokens, before - 1, "::") && is(tokens, before - 2, "std")) before -= 2;
            --before;
        }
        const bool joined_before = is(tokens, before, "+") || is(tokens, before, "+=") || is(tokens, before, "<<") ||
                                   (is(tokens, before, "(") && is(tokens, before - 1, "append"));
        if (joined_after || joined_before) ++copies.joined;
    }
    return copies;
}

// The type's own home and the one renderer of its texts, where the copies
// are what they are for.
bool home(std::string_view path) { return path.starts_with("errors/") || path == "output/output.cpp"; }

// The places that make a std::string of a server's text, how many copies
// each makes (and joins to other text), and why: none of them is a sentence.
struct Place {
    std::size_t copies;
    std::size_t joined;
    std::string_view reason;
};
const std::map<std::string, Place, std::less<>> places = {
    {"api/tool_client.cpp", {1, 0, "the code of a tool's error, which picks its exit code and is no sentence"}},
    {"config/key_store.cpp", {1, 1, "the account a profile's key is stored under (key_account)"}},
    {"config/context.cpp",
     {4, 0, "the words of the selectors a printed command carries, proven and quoted by CommandLine"}},
    {"main/login_record.cpp", {1, 0, "the role with its underscores made blanks, a ServerText again"}},
};

TEST(ServerTextScan, TheScanSeesCopiesMadeAndJoined) {
    struct Case {
        const char* src;
        std::size_t into_strings;
        std::size_t joined;
    };
    const Case cases[] = {
        {"auto s = \"to \" + std::string(p.workspace_slug.sent());", 1, 1},
        {"std::string s{p->name.sent()}; s += x;", 1, 0},
        {"const std::string slug(profile.workspace_slug.sent());", 1, 0},
        {"text += p.workspace_name.sent();", 0, 1},
        {"out << p.workspace_name.sent() << '\\n';", 0, 1},
        {"line.append(p.workspace_name.sent());", 0, 1},
        {"if (p.workspace_slug.sent().empty()) return;", 0, 0},
        {"request.url = url.sent();", 0, 0},
        {"CommandLine().value(p.workspace_slug.sent());", 0, 0},
    };
    for (const Case& c : cases) {
        const Copies copies = copies_in(c.src);
        EXPECT_EQ(copies.into_strings, c.into_strings) << c.src;
        EXPECT_EQ(copies.joined, c.joined) << c.src;
    }
}

TEST(ServerTextScan, AServersTextIsCopiedIntoAStringOnlyWhereListed) {
    std::size_t scanned = 0;
    for (const auto& [relative, text] : test::program_sources()) {
        ++scanned;
        if (home(relative)) continue;
        const Copies copies = copies_in(text);
        const auto listed = places.find(relative);
        EXPECT_EQ(copies.joined, listed == places.end() ? 0 : listed->second.joined)
            << relative << " joins a server's text to other text by hand; a sentence takes it as a part of a "
            << "Message (Message::server)";
        const std::size_t allowed = listed == places.end() ? 0 : listed->second.copies;
        EXPECT_EQ(copies.into_strings, allowed)
            << relative << " makes a std::string of a server's text "
            << (listed == places.end() ? std::string("where none is listed")
                                       : "other than the listed copies: " + std::string(listed->second.reason))
            << "; a sentence takes it as a part of a Message (Message::server)";
    }
    EXPECT_GT(scanned, 100u);
}

}  // namespace
}  // namespace qiv
