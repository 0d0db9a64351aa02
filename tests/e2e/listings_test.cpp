// `remote list` and `workspace list` at a terminal, over names, addresses and
// slugs that a configuration file may hold: long ones, wide (CJK, emoji),
// combining and zero-width characters, emoji sequences, control characters
// and bidirectional controls. Addresses and slugs are shown whole, every
// column is padded by the columns the terminal gives its text as printed
// (a grapheme cluster at a time), and no text reaches the terminal that
// drives it or turns the direction of what follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "support/e2e.hpp"
#include "support/text_samples.hpp"

namespace qiv::test {
namespace {

class ListingsE2eTest : public E2eTest {
protected:
    ListingsE2eTest() {
        base_env["QIV_NO_KEYCHAIN"] = "1";
        base_env["QIV_NO_UPDATE_NOTIFIER"] = "1";
        unset_selection_env();
    }

    std::string at_terminal(const std::vector<std::string>& args) const {
        RunResult r = run_tty(args);
        EXPECT_EQ(r.exit_code, 0) << r.tty;
        return normalize_newlines(r.tty);
    }
};

// `text`, which takes `columns` columns, followed by blanks up to `width`.
std::string padded(const std::string& text, std::size_t columns, std::size_t width) {
    return text + std::string(width - columns, ' ');
}

// Nothing that drives the terminal or turns the text around is shown raw.
void expect_nothing_raw(const std::string& shown) {
    for (const std::string raw : {"\x1b", "\t", "\x07", "\xE2\x80\xAE", "\xE2\x80\xAD", "\xE2\x81\xA7", "\xE2\x81\xA9",
                                  "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C"}) {
        EXPECT_EQ(shown.find(raw), std::string::npos) << shown;
    }
}

const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man, woman, girl

// हिन्दी বাংলা தமிழ் น้ำใจ
const std::string indic =
    "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 \xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2"
    "\xE0\xA6\xBE \xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D \xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\xE0\xB9\x83\xE0\xB8\x88";

const std::string long_url = "https://qiv.example.com/tenants/acme-robotics/regions/eu-west/";

TEST_F(ListingsE2eTest, RemoteListShowsWholeAddressesInAlignedColumns) {
    const struct {
        std::string name;
        std::string shown;  // the name as printed
        std::size_t columns;
        std::string url;
    } remotes[] = {
        // In name order: two addresses alike up to their last characters.
        {"a-long", "a-long", 6, long_url + "one"},
        {"b-long", "b-long", 6, long_url + "two"},
        {"esc\x1b[2J\ttab", "esc\\u001b[2J\\u0009tab", 21, "https://esc.example"},
        {"e\xCC\x81te\xE2\x80\x8B", "e\xCC\x81te\xE2\x80\x8B", 3, "https://combining.example"},
        // A keycap, a Hangul filler (wide, shown as nothing), a direction mark.
        {"key #\xEF\xB8\x8F\xE2\x83\xA3\xE3\x85\xA4\xE2\x80\x8E", "key #\xEF\xB8\x8F\xE2\x83\xA3\xE3\x85\xA4\\u200e", 12,
         "https://keycap.example"},
        {"\xE2\x80\xAE" "exe.txt", "\\u202e" "exe.txt", 13, "https://rtl.example"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x9A\x80", "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x9A\x80", 6, "https://wide.example"},
    };
    Json config = {{"remotes", Json::object()}, {"default_remote", "b-long"}};
    for (const auto& remote : remotes) config["remotes"][remote.name] = {{"url", remote.url}};
    write_config(config);

    const std::size_t name_width = 21;
    const std::size_t url_width = long_url.size() + 3;
    std::string expected = padded("NAME", 4, name_width) + "  " + padded("URL", 3, url_width) + "  DEFAULT  CURRENT\n";
    for (const auto& remote : remotes) {
        const bool chosen = remote.name == "b-long";
        expected += padded(remote.shown, remote.columns, name_width) + "  " +
                    padded(remote.url, remote.url.size(), url_width) + (chosen ? "  yes      yes\n" : "  no       no\n");
    }
    const std::string shown = at_terminal({"remote", "list"});
    EXPECT_EQ(shown, expected);
    expect_nothing_raw(shown);

    // JSON keeps every text as it is.
    RunResult json = run({"remote", "list"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const Json rows = parse_json(json.out)["data"];
    ASSERT_EQ(rows.size(), std::size(remotes));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["name"], remotes[i].name);
}

TEST_F(ListingsE2eTest, WorkspaceListShowsWholeSlugsInAlignedColumns) {
    const std::string long_slug = "acme-robotics-research-and-development-europe-west-";
    const struct {
        std::string name;
        std::string name_shown;
        std::size_t name_columns;
        std::string slug;
        std::string slug_shown;
    } workspaces[] = {
        // In slug order, the order of their profiles; two slugs alike up to
        // their last characters.
        {"Acme Robotics", "Acme Robotics", 13, long_slug + "one", long_slug + "one"},
        {"Acme Robotics", "Acme Robotics", 13, long_slug + "two", long_slug + "two"},
        {"Cafe\xCC\x81 \xE2\x80\x8B" "Bar", "Cafe\xCC\x81 \xE2\x80\x8B" "Bar", 8, "cafe", "cafe"},
        {"\x1b]0;pwned\x07Tab\there", "\\u001b]0;pwned\\u0007Tab\\u0009here", 33, "esc", "esc"},
        {repeat(red_heart, 30), repeat(red_heart, 23) + "\xE2\x80\xA6", 47, "hearts", "hearts"},
        // Spacing vowel signs take a column each: Devanagari, Bengali,
        // Tamil, Thai.
        {indic, indic, 5 + 1 + 5 + 1 + 4 + 1 + 4, "indic", "indic"},
        {"\xF0\x9F\x9A\x80 Launch", "\xF0\x9F\x9A\x80 Launch", 9, "launch", "launch"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x81\xE3\x83\xBC\xE3\x83\xA0",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x81\xE3\x83\xBC\xE3\x83\xA0", 12, "nihongo", "nihongo"},
        {"\xE2\x81\xA7" "evil\xE2\x81\xA9 \xE2\x80\xAD" "x", "\\u2067evil\\u2069 \\u202dx", 24, "rtl\xE2\x80\xAE",
         "rtl\\u202e"},
        // A skin tone, a right-to-left mark, a family joined by U+200D.
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD Team \xE2\x80\x8F" + family,
         "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD Team \\u200f" + family, 16, "team", "team"},
        // A name cut where its skin-toned emoji would be split: cut before it.
        {repeat("x", 46) + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD Team", repeat("x", 46) + "\xE2\x80\xA6", 47, "thumbs",
         "thumbs"},
    };
    Json profiles = Json::object();
    for (const auto& w : workspaces) {
        profiles["ws.example/" + w.slug] = {
            {"host", "https://ws.example"}, {"workspace_id", "id-" + w.slug}, {"workspace_name", w.name},
            {"workspace_slug", w.slug},     {"member_name", "Ada"},           {"role", "OWNER"},
            {"scope", "WRITE"},             {"key_id", "k"},                  {"key_prefix", "qiv_"},
            {"expires_at", ""},             {"storage", "file"}};
    }
    write_config({{"current", "ws.example/nihongo"},
                  {"profiles", profiles},
                  {"remotes", {{"ws", {{"url", "https://ws.example"}}}}}});

    std::size_t name_width = 0;
    for (const auto& w : workspaces) name_width = std::max(name_width, w.name_columns);
    const std::size_t slug_width = long_slug.size() + 3;
    std::string expected = padded("NAME", 4, name_width) + "  " + padded("SLUG", 4, slug_width) +
                           "  REMOTE  ROLE   SCOPE  CURRENT\n";
    for (const auto& w : workspaces) {
        expected += padded(w.name_shown, w.name_columns, name_width) + "  " +
                    padded(w.slug_shown, w.slug_shown.size(), slug_width) + "  ws      OWNER  WRITE  " +
                    (w.slug == "nihongo" ? "yes\n" : "no\n");
    }
    const std::string shown = at_terminal({"workspace", "list"});
    EXPECT_EQ(shown, expected);
    expect_nothing_raw(shown);

    // The slug as shown is one that `workspace use` takes.
    RunResult used = run({"workspace", "use", long_slug + "two"});
    EXPECT_EQ(used.exit_code, 0) << used.err;
    EXPECT_EQ(parse_json(used.out), (Json{{"current", "ws.example/" + long_slug + "two"}}));
}

}  // namespace
}  // namespace qiv::test
