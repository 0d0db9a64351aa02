#include "platform/shell_words.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "errors/message.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

// The program's name, the first word of every command line built here.
constexpr std::string_view program = "qiv";

bool is_plain_shell_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quote(std::string_view value) {
    if (!value.empty() && !value.starts_with('=') && std::ranges::all_of(value, is_plain_shell_char)) {
        return std::string(value);
    }
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

bool can_be_typed(std::string_view value) { return terminal_safe_text(value, KeptControls::none) == value; }

std::string_view program_name() { return program; }

std::string program_release(std::string_view version) { return std::string(program) + " " + std::string(version); }

std::string cannot_be_typed(std::string_view what) {
    return std::string(what) + " can't be typed here: it holds a control character";
}

std::string option_words(std::string_view name, std::string_view value) {
    const char* joint = value.starts_with('-') ? "=" : " ";
    return std::string(name) + joint + shell_quote(value);
}

std::string workspace_option_words(std::string_view value) {
    return value.starts_with('-') ? option_words("--workspace", value) : option_words("-w", value);
}

std::string framed(std::string_view text) { return in_frame(terminal_safe_text(text, KeptControls::none)); }

void CommandLine::note_value(std::string_view value) {
    if (typeable_ && !can_be_typed(value)) typeable_ = false;
}

CommandLine& CommandLine::with_selectors(const std::optional<std::string>& remote,
                                         const std::optional<std::string>& workspace) {
    if (remote) option("--remote", *remote);
    if (workspace) {
        note_value(*workspace);
        parts_.push_back({workspace_option_words(*workspace)});
    }
    return *this;
}

CommandLine& CommandLine::word(std::string_view fixed) {
    parts_.push_back({std::string(fixed)});
    return *this;
}

CommandLine& CommandLine::option(std::string_view name, std::string_view value) {
    note_value(value);
    parts_.push_back({option_words(name, value)});
    return *this;
}

CommandLine& CommandLine::value(std::string_view value) {
    note_value(value);
    parts_.push_back({shell_quote(value), true, value.starts_with('-')});
    return *this;
}

CommandLine& CommandLine::placeholder(std::string_view word) {
    parts_.push_back({std::string(word), true});
    return *this;
}

std::string CommandLine::text() const {
    std::string line(program);
    const auto append = [&line](const Part& part) {
        line += ' ';
        line += part.text;
    };
    // qiv's parser reads a word that begins with "-" as an option, unless it
    // comes after "--", where every word is positional.
    if (std::ranges::none_of(parts_, &Part::dashed)) {
        std::ranges::for_each(parts_, append);
        return line;
    }
    for (const Part& part : parts_) {
        if (!part.positional) append(part);
    }
    line += " --";
    for (const Part& part : parts_) {
        if (part.positional) append(part);
    }
    return line;
}

std::string CommandLine::framed() const {
    const std::string line = text();
    // Unframed in the middle of a sentence, the rest of the sentence would
    // be read as more of the command.
    std::string shown = in_a_frame(line).value_or("\n" + line + "\n");
    if (!typeable_) shown += " (" + cannot_be_typed("which") + ")";
    return shown;
}

}  // namespace qiv
