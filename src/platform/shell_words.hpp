// The commands that messages print for the user to run, and the values put
// into them. Every `qiv …` command the program prints is built here
// (CommandLine), so that it runs as printed when pasted into a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiv {

// The value as one word of a POSIX shell command line: as it is when it is
// made only of ASCII letters, digits and `_ @ % + = : , . / -` (characters
// no shell treats specially) and does not begin with "=" (which zsh expands
// to a command's path at the start of a word), else in single quotes, each
// ' inside written as '\''; the empty value as ''.
std::string shell_quote(std::string_view value);

// Whether the value can be typed as a terminal shows it, judged by what may
// be in it: printable ASCII, which needs no lookup, and letters, marks,
// digits, punctuation and symbols (Unicode general categories L, M, N, P
// and S) that are neither default-ignorable nor white space, nor the
// Braille blank. So a value holding a control (line feed and tab
// included), a format character (the zero-width space and joiners, the
// direction marks, the byte order mark, the soft hyphen, tags), a
// variation selector, a Hangul filler, a separator other than the blank, a
// non-ASCII space, a private-use or unassigned character, or ill-formed
// UTF-8 can't be. A value that isn't ASCII is looked up in ICU; where that
// can't be loaded, it can't be typed.
bool can_be_typed(std::string_view value);

// The value as a message shows a value that can't be typed: each character
// that can't be typed (can_be_typed) written as an escape, \u200b or
// \U000e0041, and each ill-formed part as U+FFFD, so that the message stays
// on its line and shows what the value holds.
std::string escape_untypable(std::string_view value);

// An option with its value as the shell and qiv's parser read them back:
// "{name} {value}", or "{name}={value}" when the value begins with "-" (a
// word that qiv's parser never takes as a value), the value quoted for the
// shell. `name` is the long form ("--cursor").
std::string option_words(std::string_view name, std::string_view value);

// The -w option with its value: "-w {value}", or "--workspace={value}" when
// the value begins with "-" (as option_words).
std::string workspace_option_words(std::string_view value);

// A value framed for a message: made safe for a terminal as a table cell is
// (terminal_safe_text, no control kept, so that a line break, a control or
// a bidirectional control in it shows as an escape and the message stays
// on its line), in backquotes, or, when it holds a backquote, in the first
// of "…", «…» and ‹…› whose marks it does not hold; when it holds them all,
// in backquotes with each of its own shown as the escape \u0060. Never
// unframed. Commands are framed by CommandLine::framed.
std::string framed(std::string_view text);

// The program's name, the first word of every command it names: the one
// place it is written, for every text that names the program to take it
// from.
constexpr std::string_view program_name() { return "qiv"; }

// A release of the program as messages name it: "qiv {version}".
std::string program_release(std::string_view version);

// What is said of a command or value that can't be typed as it would be
// shown, for the value that keeps it from being typed: "{what} can't be
// typed here: it holds a control character" where the value holds one (or
// a bidirectional control, or ill-formed UTF-8, which a terminal shows as
// an escape), else "... it holds a character that can't be seen or told
// apart from another".
std::string cannot_be_typed(std::string_view what, std::string_view value);

// A qiv command line built a word at a time:
//
//   CommandLine().with_selectors(remote, workspace).word("logout").word("--local-only").text()
//     -> "qiv --remote other -w beta logout --local-only"
//
// Values are quoted for the shell; an option whose value begins with "-"
// takes it joined ("--workspace=-x", as option_words); positional values
// stay in their order behind every option and word, after "--", when one of
// them begins with "-" (without one, every part keeps the order given).
class CommandLine {
public:
    // --remote and -w (the long --workspace where its value begins with "-"),
    // where given, in that order.
    CommandLine& with_selectors(const std::optional<std::string>& remote, const std::optional<std::string>& workspace);
    // Words the program writes itself, as they are: subcommands and flags
    // ("remote remove", "--logout").
    CommandLine& word(std::string_view fixed);
    // An option and its value (option_words).
    CommandLine& option(std::string_view name, std::string_view value);
    // A positional value, quoted for the shell.
    CommandLine& value(std::string_view value);
    // A positional word the user fills in, as it is ("NAME", "ADDRESS").
    CommandLine& placeholder(std::string_view word);

    // "qiv {parts}", for a shell.
    [[nodiscard]] std::string text() const;
    // The text framed for a message (framed). A command that no mark can
    // frame stands on a line of its own, so that it is what a user takes to
    // the end of that line. A command with a value that can't be typed as
    // shown (can_be_typed) is shown with what it can't be typed for escaped
    // (escape_untypable) and followed by cannot_be_typed's sentence.
    [[nodiscard]] std::string framed() const;
    // The parts without the program's name, as a message names options to
    // pass ("-w beta --cursor c2"): escaped as framed() shows them where a
    // value can't be typed.
    [[nodiscard]] std::string shown_words() const;
    // Where a value can't be typed as shown, cannot_be_typed's sentence on
    // `what` for it; else nothing.
    [[nodiscard]] std::optional<std::string> untyped_note(std::string_view what) const;
    // Whether every value of the command can be typed as shown.
    [[nodiscard]] bool typeable() const { return !untyped_; }

private:
    struct Part {
        std::string text;
        bool positional = false;
        bool dashed = false;  // a positional value that begins with "-"
    };
    // Records the first value that can't be typed.
    void note_value(std::string_view value);
    // The parts, each after a blank.
    [[nodiscard]] std::string parts_text() const;
    std::vector<Part> parts_;
    std::optional<std::string> untyped_;
};

}  // namespace qiv
