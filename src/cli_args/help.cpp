/*
 * Renders help pages, usage lines and parser error texts from the command tree as plain strings. A
 * CommandPath runs from the root to the command concerned. The root supplies the global options,
 * and the last element supplies the arguments and subcommands shown. render_help assembles a page
 * from usage_line, arg_display and option rows that append_rows lays out in two columns, and
 * render_error reuses usage_line. Only decorated_help looks outside the tree: it reads the
 * environment for env-backed options.
 */
#include "cli_args/help.hpp"

#include <algorithm>

#include "platform/env.hpp"

namespace qiv {

// Joins the names with single spaces, so root "qiv", then "products", then "list" gives "qiv
// products list". An empty path gives an empty string.
std::string command_title(const CommandPath& path) {
    std::string title;
    for (const CommandDef* c : path) {
        if (!title.empty()) title += ' ';
        title += c->name;
    }
    return title;
}

// Only the root's args are considered. A global is shadowed when any later command on the path
// declares the same id, so for a path qiv, X where X declares "workspace", that global is left
// out. A root-only path returns all the root's globals.
std::vector<const ArgDef*> inherited_globals(const CommandPath& path) {
    std::vector<const ArgDef*> out;
    if (path.empty()) return out;
    for (const ArgDef& a : path.front()->args) {
        if (!a.global) continue;
        const bool shadowed = std::any_of(path.begin() + 1, path.end(), [&a](const CommandDef* c) {
            return c->find_arg(a.id) != nullptr;
        });
        if (!shadowed) out.push_back(&a);
    }
    return out;
}

// Named arguments show the long form when there is one, otherwise "-" and the short letter, then
// <VALUE> for every kind except flag. A positional with value_name2 always shows an optional first
// and a required second value, whatever required says.
std::string arg_display(const ArgDef& arg) {
    if (!arg.positional()) {
        std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name
                                                : "--" + std::string(arg.long_name);
        if (arg.takes_value()) out += " <" + std::string(arg.value_name) + ">";
        return out;
    }
    if (!arg.value_name2.empty()) {
        return "[" + std::string(arg.value_name) + "] <" + std::string(arg.value_name2) + ">";
    }
    std::string out = arg.required ? "<" + std::string(arg.value_name) + ">"
                                   : "[" + std::string(arg.value_name) + "]";
    if (arg.kind == ArgKind::list) out += "...";
    return out;
}

// An empty list yields "[possible values: ]".
std::string possible_values_note(const std::vector<std::string_view>& allowed) {
    std::string out = "[possible values: ";
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) out += ", ";
        out += allowed[i];
    }
    out += ']';
    return out;
}

// path.back() requires a non-empty path. Globals are skipped. Required named options come first in
// declaration order, then every positional, then <COMMAND> when subcommands exist.
std::string usage_line(const CommandPath& path) {
    const CommandDef* cmd = path.back();
    std::string out = "Usage: " + command_title(path) + " [OPTIONS]";
    for (const ArgDef& a : cmd->args) {
        if (a.global || a.positional() || !a.required) continue;
        out += ' ';
        out += arg_display(a);
    }
    for (const ArgDef& a : cmd->args) {
        if (a.global || !a.positional()) continue;
        out += ' ';
        out += arg_display(a);
    }
    if (!cmd->subcommands.empty()) out += " <COMMAND>";
    return out;
}

namespace {

struct Row {
    std::string left;
    std::string right;
};

// Both the heading and the rows are skipped when there are no rows. Each description starts two
// spaces after the widest label. With labels of 11 and 10 characters, both descriptions start at
// column 15, counting the two-space indent. A row with no description gets no padding.
void append_rows(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const Row& r : rows) width = std::max(width, r.left.size());
    out += "\n";
    out += heading;
    out += ":\n";
    for (const Row& r : rows) {
        out += "  ";
        out += r.left;
        if (!r.right.empty()) {
            out.append(width - r.left.size() + 2, ' ');
            out += r.right;
        }
        out += '\n';
    }
}

// Appends the env variable with its current value (empty when unset), the default, the allowed
// values and the alias, in that order, each after one space. Because the env value is read at
// render time, the page reflects the current shell.
std::string decorated_help(const ArgDef& a) {
    std::string text(a.help);
    auto add = [&text](const std::string& extra) {
        if (!text.empty()) text += ' ';
        text += extra;
    };
    if (!a.env.empty()) {
        const std::string name(a.env);
        add("[env: " + name + "=" + env_text(name.c_str()).value_or("") + "]");
    }
    if (!a.default_value.empty()) add("[default: " + std::string(a.default_value) + "]");
    if (!a.allowed.empty()) add(possible_values_note(a.allowed));
    if (!a.alias.empty()) add("[aliases: --" + std::string(a.alias) + "]");
    return text;
}

Row option_row(const ArgDef& a) {
    // Four spaces stand in for "-x, " when there is no short name, so the long names line up.
    std::string left = a.short_name != 0 ? std::string("-") + a.short_name + ", " : "    ";
    left += "--";
    left += a.long_name;
    if (a.takes_value()) left += " <" + std::string(a.value_name) + ">";
    return {std::move(left), decorated_help(a)};
}

}  // namespace

// The root's own globals are skipped in the argument loop and come back through inherited_globals
// into Options. Under a subcommand they go under Global options. A help row joins Commands only
// when subcommands exist, and -V, --version only at the root.
std::string render_help(const CommandPath& path, bool long_help) {
    const CommandDef* cmd = path.back();
    const bool is_root = path.size() == 1;
    std::string out;
    // -h, or an empty long_about, falls back to the one-line about.
    const std::string& about = long_help && !cmd->long_about.empty() ? cmd->long_about : cmd->about;
    if (!about.empty()) {
        out += about;
        out += "\n\n";
    }
    out += usage_line(path);
    out += '\n';

    std::vector<Row> commands;
    for (const CommandDef& sub : cmd->subcommands) {
        std::string right = sub.about;
        if (!sub.alias.empty()) right += " [aliases: " + std::string(sub.alias) + "]";
        commands.push_back({std::string(sub.name), std::move(right)});
    }
    if (!cmd->subcommands.empty()) {
        commands.push_back({"help", "Print this message or the help of the given subcommand(s)"});
    }
    append_rows(out, "Commands", commands);

    std::vector<Row> positionals;
    std::vector<Row> options;
    for (const ArgDef& a : cmd->args) {
        if (a.hidden || (is_root && a.global)) continue;
        if (a.positional()) {
            positionals.push_back({arg_display(a), decorated_help(a)});
        } else {
            options.push_back(option_row(a));
        }
    }
    std::vector<Row> globals;
    for (const ArgDef* g : inherited_globals(path)) {
        (is_root ? options : globals).push_back(option_row(*g));
    }
    std::string help_text = "Print help";
    // The hint to the other form appears only when a long_about makes -h and --help differ.
    if (!cmd->long_about.empty()) {
        help_text += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
    }
    options.push_back({"-h, --help", help_text});
    if (is_root) options.push_back({"-V, --version", "Print version"});
    append_rows(out, "Arguments", positionals);
    append_rows(out, "Options", options);
    append_rows(out, "Global options", globals);

    if (!cmd->after_help.empty()) {
        out += '\n';
        out += cmd->after_help;
        out += '\n';
    }
    return out;
}

// The text is "error: message", a blank line, the usage line, a blank line and the pointer to
// --help, with a final newline.
std::string render_error(const CommandPath& path, std::string_view message) {
    std::string out = "error: ";
    out += message;
    out += "\n\n";
    out += usage_line(path);
    out += "\n\nFor more information, try '--help'.\n";
    return out;
}

}  // namespace qiv
