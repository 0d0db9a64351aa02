// The command-line definition: one declarative tree of commands and their
// arguments. The parser, the help pages, the readers and the `schema` document
// are all driven by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qiv {

enum class ArgKind : std::uint8_t {
    text,      // one text value
    flag,      // no value; true when given
    list,      // repeatable option, or a positional taking the remaining words
    u32,       // one decimal integer, 0 to 4294967295
    i64,       // one decimal integer in the signed 64-bit range
    i32_list,  // repeatable option of signed 32-bit decimal integers
    truth,     // exactly "true" or "false"
    choice,    // exactly one of `allowed`
};

struct ArgDef {
    std::string_view id;           // the record field it fills
    std::string_view long_name;    // without "--"; empty for a positional
    char short_name = 0;           // 0 when none
    std::string_view alias;        // a visible alias of the long name
    std::string_view value_name;   // shown in usage and help
    std::string_view value_name2;  // second value name of a two-value positional
    ArgKind kind = ArgKind::text;
    bool required = false;
    bool global = false;
    bool hidden = false;
    std::string_view env;            // environment fall-back
    std::string_view default_value;  // empty when none
    std::vector<std::string_view> allowed;
    std::string_view conflicts_with;  // id of an argument that may not be given with it
    std::string_view help;
    std::uint8_t max_values = 0;  // bound of a positional list; 0 means no bound

    bool positional() const { return long_name.empty() && short_name == 0; }
    // Whether `--word` names it (its long name or alias).
    bool named(std::string_view word) const {
        return !long_name.empty() && (long_name == word || (!alias.empty() && alias == word));
    }
    bool takes_value() const { return kind != ArgKind::flag; }
    bool multiple() const { return kind == ArgKind::list || kind == ArgKind::i32_list; }
};

struct CommandDef {
    std::string_view name;
    std::string_view alias;  // a visible alias
    std::string about;       // one-line description (-h)
    std::string long_about;  // longer description (--help); empty when none
    std::string after_help;
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;

    CommandDef& arg(ArgDef a) {
        args.push_back(std::move(a));
        return *this;
    }
    const CommandDef* find_subcommand(std::string_view word) const;
    const ArgDef* find_arg(std::string_view id) const;
};

// Argument builders. Long names are written without the leading "--".
ArgDef text_option(std::string_view id, std::string_view long_name, std::string_view value_name,
                   std::string_view help, bool required = false);
ArgDef flag_option(std::string_view id, std::string_view long_name, std::string_view help);
ArgDef list_option(std::string_view id, std::string_view long_name, std::string_view value_name,
                   std::string_view help, bool required = false);
ArgDef i64_option(std::string_view id, std::string_view long_name, std::string_view value_name,
                  std::string_view help);
ArgDef positional(std::string_view id, std::string_view value_name, std::string_view help,
                  bool required = true);
ArgDef positional_list(std::string_view id, std::string_view value_name, std::string_view help,
                       bool required = false);

// The `--version` of the commands that guard an update with the version read.
ArgDef version_option(std::string_view help = "The version you read");

// A command of the tree. One with subcommands requires one of them.
CommandDef command(std::string_view name, std::string about = {});

// Option groups flattened into subcommands.
void paging_args(CommandDef& cmd);
void product_fields_args(CommandDef& cmd);
void storyline_fields_args(CommandDef& cmd);
void opportunity_fields_args(CommandDef& cmd);
void obligation_fields_args(CommandDef& cmd);

// Families and commands, each adding its subcommands and arguments.
CommandDef login_command();
CommandDef logout_command();
void auth_subcommands(CommandDef& cmd);
void workspace_subcommands(CommandDef& cmd);
void remote_subcommands(CommandDef& cmd);
void context_subcommands(CommandDef& cmd);
void company_subcommands(CommandDef& cmd);
void products_subcommands(CommandDef& cmd);
void storylines_subcommands(CommandDef& cmd);
void timeline_subcommands(CommandDef& cmd);
void funding_subcommands(CommandDef& cmd);
void obligations_subcommands(CommandDef& cmd);
void apps_subcommands(CommandDef& cmd);
void questions_subcommands(CommandDef& cmd);
void answer_subcommands(CommandDef& cmd);
void reviews_subcommands(CommandDef& cmd);
void memory_subcommands(CommandDef& cmd);
void team_subcommands(CommandDef& cmd);
CommandDef open_command();
void tool_subcommands(CommandDef& cmd);
CommandDef upgrade_command();

// The whole command line: `qiv`, its global options and the tree. Built once
// per process and shared (it never changes).
const CommandDef& cli_command();

}  // namespace qiv
