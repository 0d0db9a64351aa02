/*
 * Turns the argument words into a Cli record, or into a ParseExit holding the text to print and
 * the exit code. A Parser reads the words once and keeps one Level per command on the path. It
 * starts with the root level and pushes a new level whenever a word names a subcommand. It stores
 * option and positional values into the deepest level, checking value kinds, repeats and conflicts
 * as it goes. After the last word, finish_checks demands a subcommand or the required arguments,
 * merge_globals settles the global options from the levels and the environment, and read_commands
 * builds the typed command. Help, version and usage errors end the run early as a ParseExit.
 */
#include "cli_args/parse_cli.hpp"

#include <limits>
#include <optional>
#include <type_traits>

#include "cli_args/help.hpp"
#include "cli_args/matches.hpp"
#include "platform/build_info.hpp"
#include "platform/env.hpp"
#include "platform/shell_words.hpp"
#include "platform/utf8.hpp"

namespace qiv {

namespace {

// Version output has the same shape as help: standard output with exit code 0.
ParseExit version_exit() { return ParseExit{program_release(build::version) + "\n", true, 0}; }

// What one level of the command path (qiv, then each subcommand) was given.
struct Level {
    // The values vector is sized to the command's arguments when the level is pushed, so the index
    // that find returns for this level's command is in range.
    ParsedCommand parsed;
    // Indexed like root_.args. A global given at this level is kept here instead of in parsed, so
    // merge_globals can let the deepest level win.
    std::vector<std::optional<std::string>> global_values;  // per argument of `qiv`; set when given
    // Counts the non-list positionals already filled. A list positional does not advance it, so
    // the list keeps taking words.
    std::size_t next_positional = 0;  // index into the positional arguments
    // Counted at the top of run's loop, so a subcommand word counts for its parent and an option's
    // separate value word is not counted. finish_checks uses zero to tell a bare command from one
    // given options.
    std::size_t tokens = 0;           // words given at this level
};

// An argument found for an option word.
struct Target {
    const ArgDef* arg = nullptr;
    // For a global, this is the position in root_.args, so it indexes global_values rather than
    // parsed.values.
    std::size_t index = 0;  // in the level's command, or in `qiv` for a global
    bool global = false;
};

bool all_digits(std::string_view s) {
    // An empty string is not a number, so "-" alone never looks like a negative number.
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "-5" qualifies; "-", "--5" and "-5x" do not, because everything after the one minus must be
// digits.
bool looks_negative_number(std::string_view s) { return s.size() > 1 && s[0] == '-' && all_digits(s.substr(1)); }

// Why `value` is no decimal integer of type T, or nothing when it is one.
template <typename T>
std::optional<std::string> check_integer(std::string_view value) {
    // Only signed types strip a leading minus. So "-1" for a u32 fails as "expected a decimal
    // integer" rather than as out of range. Digits that parse_decimal rejects get the range text,
    // for example "0 to 4294967295" for u32.
    std::string_view digits = value;
    if (std::is_signed_v<T> && digits.starts_with('-')) digits.remove_prefix(1);
    if (!all_digits(digits)) return std::string("expected a decimal integer");
    if (!parse_decimal<T>(value)) {
        return "out of range (" + std::to_string(std::numeric_limits<T>::min()) + " to " +
               std::to_string(std::numeric_limits<T>::max()) + ")";
    }
    return std::nullopt;
}

// The message when `value` does not fit the kind of `arg`, else nothing.
std::optional<std::string> check_value(const ArgDef& arg, std::string_view value) {
    // The three integer kinds share check_integer; an i32_list is checked one value at a time,
    // because store is called once per value. truth and choice must equal one of arg.allowed
    // exactly and get a message listing the possible values. Every other kind accepts any text.
    std::optional<std::string> reason;
    switch (arg.kind) {
        case ArgKind::u32:
            reason = check_integer<std::uint32_t>(value);
            break;
        case ArgKind::i64:
            reason = check_integer<std::int64_t>(value);
            break;
        case ArgKind::i32_list:
            reason = check_integer<std::int32_t>(value);
            break;
        case ArgKind::truth:
        case ArgKind::choice: {
            for (std::string_view allowed : arg.allowed) {
                if (allowed == value) return std::nullopt;
            }
            return "invalid value '" + std::string(value) + "' for '" + arg_display(arg) +
                   "'\n  " + possible_values_note(arg.allowed);
        }
        default:
            break;
    }
    if (!reason) return std::nullopt;
    return "invalid value '" + std::string(value) + "' for '" + arg_display(arg) + "': " + *reason;
}

// path_ and levels_ grow together and are never popped, so levels_.back() always belongs to
// current(). pos_ is shared with next_value, which moves it past a value word it consumes.
class Parser {
public:
    Parser(const CommandDef& root, const std::vector<std::string>& args) : root_(root), args_(args) {
        // The root level exists before any word is read, so levels_.back() and current() are valid
        // from the first word on.
        push(root);
    }

    std::variant<Cli, ParseExit> run();

private:
    void push(const CommandDef& cmd) {
        path_.push_back(&cmd);
        Level level;
        level.parsed.command = &cmd;
        level.parsed.values.resize(cmd.args.size());
        level.global_values.resize(root_.args.size());
        levels_.push_back(std::move(level));
    }

    const CommandDef& current() const { return *path_.back(); }
    bool at_root() const { return path_.size() == 1; }

    ParseExit error(std::string_view message) const {
        // Usage errors go to standard error with exit code 2 and are rendered against the path
        // reached so far, so the usage line is that of the deepest command.
        return ParseExit{render_error(path_, message), false, 2};
    }
    ParseExit help(bool long_help) const { return ParseExit{render_help(path_, long_help), true, 0}; }

    // The first argument that `matches`: the current command's own (not at
    // the root), then the global options that reach it.
    template <typename Match>
    std::optional<Target> find(Match matches) const;
    std::optional<Target> find_long(std::string_view name) const {
        return find([name](const ArgDef& a) { return a.named(name); });
    }
    std::optional<Target> find_short(char letter) const {
        return find([letter](const ArgDef& a) { return a.short_name == letter; });
    }
    // Stores one value (or a flag's presence); an error text when refused.
    std::optional<ParseExit> store(const Target& t, std::string value);
    std::optional<ParseExit> positional_word(const std::string& word);
    std::optional<ParseExit> help_subcommand(std::size_t next);
    // The value of an option whose word carries none: the next word.
    std::optional<ParseExit> next_value(const ArgDef& arg, std::string& out);
    std::optional<ParseExit> finish_checks();
    GlobalOptions merge_globals() const;

    const CommandDef& root_;
    const std::vector<std::string>& args_;
    CommandPath path_;
    std::vector<Level> levels_;
    std::size_t pos_ = 0;  // the word being read
};

template <typename Match>
std::optional<Target> Parser::find(Match matches) const {
    // At the root, the command's own list is skipped and only what inherited_globals yields can
    // match. Deeper down, a command's own argument is checked first, so it shadows a global with
    // the same name.
    const CommandDef& cmd = current();
    if (!at_root()) {
        for (std::size_t i = 0; i < cmd.args.size(); ++i) {
            if (matches(cmd.args[i])) return Target{&cmd.args[i], i, false};
        }
    }
    for (const ArgDef* g : inherited_globals(path_)) {
        // The pointer difference assumes g points into root_.args; that is what makes index usable
        // with global_values.
        if (matches(*g)) return Target{g, static_cast<std::size_t>(g - root_.args.data()), true};
    }
    return std::nullopt;
}

// The checks run in this order: repeat, value kind, conflicts, then the value is appended. A
// global skips the kind and conflict checks.
std::optional<ParseExit> Parser::store(const Target& t, std::string value) {
    Level& level = levels_.back();
    const ArgDef& arg = *t.arg;
    const std::string shown = arg_display(arg);
    if (t.global) {
        // A global may be given once per level. Giving it again at a deeper level fills that
        // level's slot, and merge_globals then prefers it.
        if (level.global_values[t.index]) {
            return error("the argument '" + shown + "' cannot be used multiple times");
        }
        level.global_values[t.index] = std::move(value);
        return std::nullopt;
    }
    const CommandDef& cmd = current();
    // Only arguments that accept several values may repeat. Each repeat appends, so giving a list
    // option twice yields two entries.
    if (level.parsed.given(t.index) && !arg.multiple()) {
        return error("the argument '" + shown + "' cannot be used multiple times");
    }
    // A flag stores an empty string, so only arguments that take a value get the kind check.
    if (arg.takes_value()) {
        if (auto bad = check_value(arg, value)) return error(*bad);
    }
    // Two arguments declared as conflicting may not both be given.
    for (std::size_t i = 0; i < cmd.args.size(); ++i) {
        if (!level.parsed.given(i) || i == t.index) continue;
        const ArgDef& other = cmd.args[i];
        // The check works in both directions: either side may name the other in conflicts_with. It
        // only looks at arguments already given, so the second of the pair to appear is the one
        // reported.
        if (other.conflicts_with == arg.id || arg.conflicts_with == other.id) {
            return error("the argument '" + shown + "' cannot be used with '" + arg_display(other) +
                         "'");
        }
    }
    level.parsed.values[t.index].push_back(std::move(value));
    return std::nullopt;
}

std::optional<ParseExit> Parser::next_value(const ArgDef& arg, std::string& out) {
    // Only the numeric kinds accept a negative-looking word as a value. For example, `--limit -5`
    // on a u32 option takes "-5" here and check_integer then rejects it, while `--name -x` reports
    // a missing value.
    const bool numeric =
        arg.kind == ArgKind::u32 || arg.kind == ArgKind::i64 || arg.kind == ArgKind::i32_list;
    // On the last word there is nothing to take, and the missing-value error follows.
    if (pos_ + 1 < args_.size()) {
        const std::string& next = args_[pos_ + 1];
        // A following option word is not taken as the value; "-" (standard
        // input) and negative numbers for numeric options are.
        const bool option_like = next.size() > 1 && next[0] == '-' &&
                                 !(numeric && looks_negative_number(next));
        if (!option_like) {
            if (!is_valid_utf8(next)) return error("invalid UTF-8 was found in '" + arg_display(arg) + "'");
            // Advancing pos_ makes the loop in run skip the word just consumed.
            ++pos_;
            out = next;
            return std::nullopt;
        }
    }
    return error("a value is required for '" + arg_display(arg) + "' but none was supplied");
}

// Positionals are filled in declaration order: next_positional skips the ones already filled, and
// the first remaining one takes the word. For rename OLD NEW, the first word goes to old and moves
// the counter to 1, and the second goes to new.
std::optional<ParseExit> Parser::positional_word(const std::string& word) {
    const CommandDef& cmd = current();
    Level& level = levels_.back();
    std::size_t seen = 0;
    for (std::size_t i = 0; i < cmd.args.size(); ++i) {
        const ArgDef& a = cmd.args[i];
        if (!a.positional()) continue;
        if (seen++ < level.next_positional) continue;
        // A list takes every remaining word, up to its bound.
        const bool list = a.kind == ArgKind::list;
        // A bounded list that is full ends the search, so the extra word is reported as
        // unexpected. An example is a third word for remote add's args, whose max_values is 2.
        if (list && a.max_values != 0 && level.parsed.values[i].size() >= a.max_values) break;
        level.parsed.values[i].push_back(word);
        if (!list) ++level.next_positional;
        return std::nullopt;
    }
    return error("unexpected argument '" + word + "' found");
}

// The words after `help` are resolved as subcommand names starting from the current command, so
// `qiv help remote add` prints the long help of remote add on standard output. A name that does
// not resolve is reported against the path resolved so far. The function returns a ParseExit on
// every path, which run relies on when it dereferences the result.
std::optional<ParseExit> Parser::help_subcommand(std::size_t next) {
    CommandPath target = path_;
    for (std::size_t i = next; i < args_.size(); ++i) {
        // The words after `help` get the check every argument gets.
        if (!is_valid_utf8(args_[i])) return error("invalid UTF-8 was found in argument " + std::to_string(i + 1));
        const CommandDef* sub = target.back()->find_subcommand(args_[i]);
        if (sub == nullptr) {
            return ParseExit{render_error(target, "unrecognized subcommand '" + args_[i] + "'"), false, 2};
        }
        target.push_back(sub);
    }
    return ParseExit{render_help(target, true), true, 0};
}

std::optional<ParseExit> Parser::finish_checks() {
    const CommandDef& cmd = current();
    const Level& level = levels_.back();
    if (!cmd.subcommands.empty()) {
        // A family command given nothing at its own level prints its short help on standard error
        // with exit code 2. If it was given options, the error lists its subcommand names followed
        // by help.
        if (level.tokens == 0) return ParseExit{render_help(path_, false), false, 2};
        std::string names;
        for (const CommandDef& sub : cmd.subcommands) {
            names += std::string(sub.name) + ", ";
        }
        names += "help";
        return error("'" + command_title(path_) +
                     "' requires a subcommand but one was not provided\n  [subcommands: " + names +
                     "]");
    }
    std::string missing;
    for (std::size_t i = 0; i < cmd.args.size(); ++i) {
        const ArgDef& a = cmd.args[i];
        // An argument with a default is not counted as missing, because the reader falls back to
        // the default. All missing arguments are gathered into one message.
        if (a.required && !level.parsed.given(i) && a.default_value.empty()) {
            missing += "\n  " + arg_display(a);
        }
    }
    if (!missing.empty()) return error("the following required arguments were not provided:" + missing);
    return std::nullopt;
}

GlobalOptions Parser::merge_globals() const {
    GlobalOptions g;
    // Each global of the root is settled on its own, in this order: the deepest level that has a
    // value, then the environment variable named by arg.env, else unset.
    for (std::size_t gi = 0; gi < root_.args.size(); ++gi) {
        const ArgDef& arg = root_.args[gi];
        if (!arg.global) continue;
        std::optional<std::string> value;
        bool given = false;
        // The deepest level that holds a value wins; a command's own argument
        // of the same id (login's REMOTE) counts as that level's value.
        for (std::size_t li = levels_.size(); li-- > 0 && !given;) {
            const Level& level = levels_[li];
            // Level 0 is not scanned for same-id arguments of its own; the root's globals come
            // only from its global_values.
            if (li > 0) {
                const auto& own = level.parsed.command->args;
                for (std::size_t i = 0; i < own.size(); ++i) {
                    if (own[i].id == arg.id && level.parsed.given(i)) {
                        // When the same-id argument holds several values, only its first one
                        // becomes the global's value.
                        value = level.parsed.values[i].front();
                        given = true;
                    }
                }
                if (given) break;
            }
            if (level.global_values[gi]) {
                value = level.global_values[gi];
                given = true;
            }
        }
        // An empty environment value counts as unset.
        if (!given && !arg.env.empty()) {
            const std::string env_name(arg.env);
            if (auto env = env_text(env_name.c_str()); env && !env->empty()) {
                value = std::move(*env);
                given = true;
            }
        }
        // remote and workspace keep the text. The others are switches: true when given at any
        // level or set in the environment, even though a flag's stored text is empty.
        if (arg.id == "remote") g.remote = value;
        else if (arg.id == "workspace") g.workspace = value;
        else if (arg.id == "json") g.json = given;
        else if (arg.id == "no_input") g.no_input = given;
        else if (arg.id == "quiet") g.quiet = given;
        else if (arg.id == "verbose") g.verbose = given;
    }
    return g;
}

std::variant<Cli, ParseExit> Parser::run() {
    // No words at all prints the root's short help on standard error with exit 2, not an error
    // message.
    if (args_.empty()) return ParseExit{render_help(path_, false), false, 2};
    bool only_positionals = false;
    for (pos_ = 0; pos_ < args_.size(); ++pos_) {
        const std::string& word = args_[pos_];
        if (!is_valid_utf8(word)) {
            return error("invalid UTF-8 was found in argument " + std::to_string(pos_ + 1));
        }
        ++levels_.back().tokens;

        // Only the first "--" switches modes; any later "--" is treated as a positional word.
        if (!only_positionals && word == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && word.starts_with("--")) {
            const std::size_t eq = word.find('=');
            // `--limit=5` yields the name limit with the value 5. `--limit` alone yields limit,
            // and the value comes from the next word.
            const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            std::optional<Target> t = find_long(name);
            if (!t) {
                // --help and --version are handled only when no argument of that name is found
                // here, and --version only at the root.
                if (name == "help") return help(true);
                if (name == "version" && at_root()) return version_exit();
                std::string message = "unexpected argument '--" + name + "' found";
                // The loop looks for a global with this name that the current command does not
                // receive. The tip is added only when the command has its own argument with the
                // same id.
                for (const ArgDef& g : root_.args) {
                    // A global option that this command does not receive (it
                    // has an argument of the same id, given positionally).
                    if (!g.global || !g.named(name)) continue;
                    if (const ArgDef* own = current().find_arg(g.id)) {
                        message += "\n\n  tip: after '" + std::string(current().name) +
                                   "', give the value as its " + arg_display(*own) + " argument";
                    }
                    break;
                }
                return error(message);
            }
            std::string value;
            if (!t->arg->takes_value()) {
                // A flag given as `--flag=x` is refused rather than having its text ignored.
                if (eq != std::string::npos) {
                    return error("unexpected value '" + word.substr(eq + 1) + "' for '--" + name +
                                 "' found; no more were expected");
                }
            } else if (eq != std::string::npos) {
                value = word.substr(eq + 1);
            } else if (auto e = next_value(*t->arg, value)) {
                return *e;
            }
            if (auto e = store(*t, std::move(value))) return *e;
            continue;
        }
        if (!only_positionals && word.size() > 1 && word[0] == '-') {
            // In a cluster such as -qv, each flag is stored in turn. The first letter that takes a
            // value uses the rest of the word, after an optional '=', or else the next word, and
            // ends the cluster. For example, -n5 and -n=5 both give "5".
            for (std::size_t k = 1; k < word.size(); ++k) {
                const char letter = word[k];
                std::optional<Target> t = find_short(letter);
                if (!t) {
                    if (letter == 'h') return help(false);
                    if (letter == 'V' && at_root()) return version_exit();
                    // The word is valid UTF-8: quote the whole character.
                    return error("unexpected argument '-" + word.substr(k, char_length_at(word, k)) + "' found");
                }
                if (!t->arg->takes_value()) {
                    if (auto e = store(*t, {})) return *e;
                    continue;
                }
                std::string value;
                if (k + 1 < word.size()) {
                    value = word.substr(word[k + 1] == '=' ? k + 2 : k + 1);
                } else if (auto e = next_value(*t->arg, value)) {
                    return *e;
                }
                if (auto e = store(*t, std::move(value))) return *e;
                break;
            }
            continue;
        }
        // A word: a subcommand, the help subcommand, or a positional value.
        if (!current().subcommands.empty()) {
            if (!only_positionals) {
                // help_subcommand returns a value on every path, so the dereference is sound.
                if (word == "help") return *help_subcommand(pos_ + 1);
                if (const CommandDef* sub = current().find_subcommand(word)) {
                    // Later words belong to the new level, and their options are looked up against
                    // the subcommand.
                    push(*sub);
                    continue;
                }
                return error("unrecognized subcommand '" + word + "'");
            }
            return error("unexpected argument '" + word + "' found");
        }
        if (auto e = positional_word(word)) return *e;
    }
    if (auto e = finish_checks()) return *e;

    const GlobalOptions globals = merge_globals();
    // Only the first two levels below the root are handed to read_commands; index 0 is the root
    // itself.
    const ParsedCommand* top = levels_.size() > 1 ? &levels_[1].parsed : nullptr;
    const ParsedCommand* sub = levels_.size() > 2 ? &levels_[2].parsed : nullptr;
    ArgsResult<Commands> command = read_commands(top, sub, globals);
    if (!command) {
        // A reader's error text is rendered against the root alone, not against the full command
        // path.
        return ParseExit{render_error(CommandPath{&root_}, command.error()), false, 2};
    }
    return Cli{globals, std::move(*command)};
}

}  // namespace

std::variant<Cli, ParseExit> parse_cli(const std::vector<std::string>& args) {
    Parser parser(cli_command(), args);
    return parser.run();
}

std::variant<Cli, ParseExit> parse_cli(int argc, char** argv) {
    std::vector<std::string> args;
    if (argc > 1) args.reserve(static_cast<std::size_t>(argc - 1));
    // argv[0], the program name, is skipped; an argc of 0 or 1 yields no words, and run then
    // prints the root help.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_cli(args);
}

}  // namespace qiv
