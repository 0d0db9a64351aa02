#include "platform/shell_words.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "errors/message.hpp"
#include "platform/icu_api.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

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

namespace {

bool is_printable_ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

// Whether the well-formed character `c`, not ASCII, is one a reader sees
// and tells apart as it is typed (can_be_typed); `icu` loaded.
bool is_typable(const IcuApi& icu, char32_t c) {
    // Braille's blank pattern shows as nothing, yet is a symbol.
    if (c == 0x2800 || is_default_ignorable(c) || is_white_space(c)) return false;
    switch (icu.char_type(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL:
            return true;
        default:
            return false;
    }
}

// Whether the character `c` can be typed as it is shown: printable ASCII
// without asking; any other through ICU, loaded on the first such
// character; none where ICU can't be loaded.
class TypableChars {
public:
    bool operator()(char32_t c) {
        if (is_printable_ascii(c)) return true;
        if (is_control(c)) return false;
        if (!icu_) icu_ = &icu_api();
        return icu_->has_value() && is_typable(***icu_, c);
    }

private:
    const ApiLoad<IcuApi>* icu_ = nullptr;
};

}  // namespace

bool can_be_typed(std::string_view value) {
    // Printable ASCII needs no lookup; any other value can be typed when
    // nothing of it is escaped.
    return printable_ascii_prefix(value) == value.size() || escape_untypable(value) == value;
}

std::string escape_untypable(std::string_view value) { return escaped_text(value, TypableChars()); }

std::string program_release(std::string_view version) {
    return std::string(program_name()) + " " + std::string(version);
}

std::string cannot_be_typed(std::string_view what, std::string_view value) {
    const bool control = terminal_safe_text(value, KeptControls::none) != value;
    return std::string(what) + " can't be typed here: it holds " +
           (control ? "a control character" : "a character that can't be seen or told apart from another");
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
    if (!untyped_ && !can_be_typed(value)) untyped_ = std::string(value);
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

std::string CommandLine::parts_text() const {
    std::string line;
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

std::string CommandLine::text() const { return std::string(program_name()) + parts_text(); }

std::string CommandLine::shown_words() const {
    std::string words = parts_text();
    if (!words.empty()) words.erase(0, 1);
    return untyped_ ? escape_untypable(words) : words;
}

std::optional<std::string> CommandLine::untyped_note(std::string_view what) const {
    if (!untyped_) return std::nullopt;
    return cannot_be_typed(what, *untyped_);
}

std::string CommandLine::framed() const {
    // A value that can't be typed is not written raw: a line break in it
    // would end the message's line.
    const std::string line = untyped_ ? escape_untypable(text()) : text();
    // Unframed in the middle of a sentence, the rest of the sentence would
    // be read as more of the command.
    std::string shown = in_a_frame(line).value_or("\n" + line + "\n");
    if (const std::optional<std::string> note = untyped_note("which")) shown += " (" + *note + ")";
    return shown;
}

}  // namespace qiv
