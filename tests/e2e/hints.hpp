// The fixture of the tests that follow every way out a message prints as
// printed: the command it names is run through a shell, as a user pastes
// it, in the same state (the same environment and configuration), and must
// do what the message says to exactly the profile, remote, server or page it
// speaks of. The keyring is out of reach unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/keyring.hpp"
#include "platform/shell_words.hpp"
#include "support/e2e.hpp"
#include "support/private_bus.hpp"

namespace qiv::test {

namespace fs = std::filesystem;

using Env = std::map<std::string, std::optional<std::string>>;

// The commands a message names for the user to run, in order: each "qiv …"
// in its frame (backquotes, or where the command holds one, double quotes,
// «» or ‹›), each on a line of its own after a sentence's words (where no
// mark frames it), and one that ends the text unframed.
inline std::vector<std::string> printed_commands(const std::string& text) {
    struct Frame {
        std::string open;
        std::string close;
    };
    const std::vector<Frame> frames = {{"`", "`"}, {"\"", "\""}, {"\u00ab", "\u00bb"}, {"\u2039", "\u203a"},
                                       {" \n", "\n"}};
    std::vector<std::string> commands;
    std::size_t from = 0;
    for (;;) {
        std::size_t first = std::string::npos;
        const Frame* frame = nullptr;
        for (const Frame& f : frames) {
            const std::size_t at = text.find(f.open + "qiv ", from);
            if (at < first) {
                first = at;
                frame = &f;
            }
        }
        if (frame == nullptr) break;
        const std::size_t start = first + frame->open.size();
        const std::size_t end = text.find(frame->close, start);
        commands.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return commands;
        from = end + frame->close.size();
    }
    if (const std::size_t start = text.find("qiv ", from); start != std::string::npos) {
        const bool word_start = start == 0 || text[start - 1] == ' ';
        if (word_start) commands.push_back(text.substr(start));
    }
    return commands;
}

// The first command a message names for the user to run.
inline std::string printed_command(const std::string& text) {
    const std::vector<std::string> commands = printed_commands(text);
    return commands.empty() ? std::string() : commands.front();
}

// Slugs a server may send, each holding what a shell reads otherwise, or
// what qiv's parser takes for an option, or a message's own backquote.
inline const std::vector<std::string> slugs = {"acme$x", "o'brien", "acme corp", "a&b", "beta", "-x", "a`b"};

// One part of a long table of runs, so that the table is several tests:
// the rows whose index leaves `index` when divided by `parts`.
struct Part {
    std::size_t index = 0;
    std::size_t parts = 1;

    [[nodiscard]] bool has(std::size_t row) const { return row % parts == index; }
};

// The -w option picking `slug`, as a user types it: joined where the slug
// begins with "-", which the parser would read as an option.
inline std::vector<std::string> workspace_args(const std::string& slug) {
    if (slug.starts_with('-')) return {"--workspace=" + slug};
    return {"-w", slug};
}

class HintsE2eTest : public E2eTest {
protected:
    HintsE2eTest() {
        unset_selection_env({"QIV_NO_INPUT", "QIV_NO_KEYCHAIN", "QIV_NO_UPDATE_NOTIFIER"});
        base_env["QIV_DEVICE_NAME"] = "e2e-box";
        base_env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        base_env["XDG_RUNTIME_DIR"] = std::nullopt;
        stub_program("qiv", "exec '" + qiv_binary() + "' \"$@\"");
        for (FakeServer* s : {&server, &other}) s->on("POST", "/oauth/revoke", Answer::text("", 200));
    }

    // Signed in to `local_slugs` on `server` (the remote "local", the first
    // current) and to `other_slugs` on `other` (the remote "other"), every key
    // in credentials.json as "key-{profile}".
    Json two_servers(const std::vector<std::string>& local_slugs, const std::vector<std::string>& other_slugs) const {
        Json config = signed_in_config(server, local_slugs);
        if (!other_slugs.empty()) {
            const Json there = signed_in_config(other, other_slugs);
            for (const auto& [name, profile] : there["profiles"].items()) config["profiles"][name] = profile;
            config["discovery"][other.url()] = there["discovery"][other.url()];
            config["remotes"]["other"] = there["remotes"]["local"];
        }
        return config;
    }

    // Writes the configuration and a key for each of its profiles kept in
    // the file.
    void write_signed_in(const Json& config) const {
        write_config(config);
        Json keys = Json::object();
        for (const auto& [name, profile] : config["profiles"].items()) {
            if (profile["storage"] == "file") keys[name] = "key-" + name;
        }
        write_credentials(keys);
    }

    // The command that `text` names, run as a user pastes it: through bash,
    // dash and zsh in turn, in this test's environment with `env` over it,
    // but in a shell where none of the selection's variables is set: what
    // picked the run's server and workspace must be in the command.
    RunResult follow(const std::string& text, Env env = {}) const {
        const std::string command = printed_command(text);
        EXPECT_FALSE(command.empty()) << text;
        for (const char* name : {"QIV_REMOTE", "QIV_HOST", "QIV_WORKSPACE"}) env[name] = std::nullopt;
        RunOptions opts;
        opts.env = std::move(env);
        const char* shell = shells[follows_++ % std::size(shells)];
        RunResult followed = run_other(shell, {"-c", command}, opts);
        if (followed.exit_code != 0) followed.err = std::string("(followed in ") + shell + ") " + followed.err;
        return followed;
    }

    static constexpr const char* shells[] = {"/bin/bash", "/bin/dash", "/bin/zsh"};
    mutable std::size_t follows_ = 0;

    // The `error` member of a run's JSON error, the last line of its
    // standard error (a device sign-in writes its code before it).
    static Json error_of(const RunResult& r) {
        std::string_view err = r.err;
        while (err.ends_with('\n')) err.remove_suffix(1);
        const std::size_t line = err.rfind('\n');
        return parse_json(line == std::string_view::npos ? err : err.substr(line + 1))["error"];
    }
    static std::string hint_of(const RunResult& r) { return error_of(r)["hint"].get<std::string>(); }

    std::vector<std::string> profiles() const {
        std::vector<std::string> names;
        const Json config = read_config();
        for (const auto& [name, profile] : config["profiles"].items()) names.push_back(name);
        return names;
    }

    // The names, in order, without `gone`.
    static std::vector<std::string> without(std::vector<std::string> names, const std::string& gone) {
        std::erase(names, gone);
        std::ranges::sort(names);
        return names;
    }

    // The selectors a user may be in: none, each option, each variable; and
    // the profile they pick of a configuration with a current profile and
    // `local_slug` on `server`, and `other_slug` alone on `other`.
    enum class Picks { current, local_slug, other_slug };
    struct Selected {
        const char* name;
        std::vector<std::string> args;
        Env env;
        Picks picks;
    };
    std::vector<Selected> selections(const std::string& local_slug, const std::string& other_slug) const {
        return {
            {"none", {}, {}, Picks::current},
            {"-w", workspace_args(local_slug), {}, Picks::local_slug},
            {"--remote", {"--remote", "other"}, {}, Picks::other_slug},
            {"-w and --remote", with({"--remote", "other"}, workspace_args(other_slug)), {}, Picks::other_slug},
            {"QIV_REMOTE", {}, {{"QIV_REMOTE", "other"}}, Picks::other_slug},
            {"QIV_HOST", {}, {{"QIV_HOST", other.url()}}, Picks::other_slug},
            {"QIV_WORKSPACE", {}, {{"QIV_WORKSPACE", local_slug}}, Picks::local_slug},
        };
    }
    // The profile the selection picks, of `current`, `local_slug` and `other_slug`.
    std::string picked(const Selected& s, const std::string& current, const std::string& local_slug,
                       const std::string& other_slug) const {
        switch (s.picks) {
            case Picks::current: return account_on(server, current);
            case Picks::local_slug: return account_on(server, local_slug);
            case Picks::other_slug: return account_on(other, other_slug);
        }
        return "";
    }

    static std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // `logout` of each selection, its keyring refusing (run with `keyrings`
    // in turn), names `logout --local-only` with the selectors of the run:
    // followed, it signs out the profile that was asked for and no other.
    // The other workspace on `server` is `slug`; the selections of `part`.
    void expect_logout_ways_out(const std::vector<RunOptions>& keyrings, const std::string& slug, Part part) {
        Json config = two_servers({"acme", slug}, {"gamma"});
        for (auto& [name, profile] : config["profiles"].items()) profile["storage"] = "keychain";
        std::vector<std::string> all = {account_on(server, "acme"), account_on(server, slug),
                                        account_on(other, "gamma")};
        std::ranges::sort(all);
        const std::vector<Selected> selected = selections(slug, "gamma");
        for (std::size_t i = 0; i < selected.size(); ++i) {
            if (!part.has(i)) continue;
            const Selected& s = selected[i];
            const std::string gone = picked(s, "acme", slug, "gamma");
            write_signed_in(config);
            RunOptions opts = keyrings[i % keyrings.size()];
            for (const auto& [k, v] : s.env) opts.env[k] = v;
            const RunResult refused = run(with(s.args, {"logout"}), opts);
            ASSERT_EQ(refused.exit_code, 1) << s.name << ": " << refused.err;
            EXPECT_EQ(read_config()["profiles"].size(), 3u) << s.name;
            const RunResult followed = follow(hint_of(refused), opts.env);
            ASSERT_EQ(followed.exit_code, 0) << s.name << ": " << hint_of(refused) << "\n" << followed.err;
            EXPECT_EQ(profiles(), without(all, gone)) << s.name << ": " << hint_of(refused);
        }
        EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
        EXPECT_TRUE(other.requests_to("/oauth/revoke").empty());
    }

    // `remote remove --logout`, the keyring refusing the key of one profile
    // (run with `keyrings` in turn), names a way out for that profile: every
    // slug, signed in elsewhere too or not, each under one of the
    // environments in turn; followed, it signs out that profile alone. The
    // slugs of `part`.
    void expect_remote_remove_ways_out(const std::vector<RunOptions>& keyrings, Part part) {
        const std::vector<Env> environments = {
            {}, {{"QIV_REMOTE", "other"}}, {{"QIV_HOST", other.url()}}, {{"QIV_WORKSPACE", "zed"}}};
        for (std::size_t i = 0; i < slugs.size(); ++i) {
            if (!part.has(i)) continue;
            const std::string& slug = slugs[i];
            for (const bool elsewhere : {false, true}) {
                const std::size_t turn = i + (elsewhere ? 1 : 0);
                const Env& env = environments[turn % environments.size()];
                Json config = two_servers({"zed", slug}, elsewhere ? std::vector<std::string>{slug, "omega"}
                                                                   : std::vector<std::string>{"omega"});
                const std::string target = account_on(server, slug);
                config["profiles"][target]["storage"] = "keychain";
                write_signed_in(config);
                const std::vector<std::string> before = profiles();
                RunOptions opts = keyrings[turn % keyrings.size()];
                for (const auto& [k, v] : env) opts.env[k] = v;
                const RunResult refused = run({"remote", "remove", "local", "--logout"}, opts);
                const std::string where = slug + (elsewhere ? " (also elsewhere)" : "") +
                                          (env.empty() ? "" : " with " + env.begin()->first);
                ASSERT_EQ(refused.exit_code, 1) << where << ": " << refused.err;
                const std::string hint = hint_of(refused);
                EXPECT_NE(hint.find("or sign out of " + framed(target) + " on this machine only with "),
                          std::string::npos)
                    << where << ": " << hint;
                const RunResult followed = follow(hint, opts.env);
                ASSERT_EQ(followed.exit_code, 0) << where << ": " << hint << "\n" << followed.err;
                EXPECT_EQ(profiles(), without(before, target)) << where << ": " << hint;
                EXPECT_TRUE(read_config()["remotes"].contains("local")) << where;
            }
        }
    }

    FakeServer server;
    FakeServer other;
};

}  // namespace qiv::test
