// Values put into a command line that messages print for the user to run.
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// The value as one word of a POSIX shell command line: as it is when it is
// made only of ASCII letters, digits and `_ @ % + = : , . / -` (characters
// no shell treats specially; the empty value too), else in single quotes,
// each ' inside written as '\''.
std::string shell_quote(std::string_view value);

}  // namespace qiv
