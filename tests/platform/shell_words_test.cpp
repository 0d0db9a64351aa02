#include "platform/shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace qiv {
namespace {

struct Case {
    std::string value;
    std::string quoted;
};

// Values made only of characters no shell treats specially stay as they
// are; every other one is put in single quotes.
const std::vector<Case> cases = {
    {"acme", "acme"},
    {"127.0.0.1:8080/acme", "127.0.0.1:8080/acme"},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
    {"a_b-c+d=e,f%g@h", "a_b-c+d=e,f%g@h"},
    {"", ""},
    {"acme$x", "'acme$x'"},
    {"o'brien", "'o'\\''brien'"},
    {"acme corp", "'acme corp'"},
    {"a&b", "'a&b'"},
    {"p=2&t=9", "'p=2&t=9'"},
    {"***@127.0.0.1:8080/acme", "'***@127.0.0.1:8080/acme'"},
    {"<new>", "'<new>'"},
    {"[::1]", "'[::1]'"},
    {"~me", "'~me'"},
    {"{a,b}", "'{a,b}'"},
    {"a\"b`c\\d;e|f(g)h#i!j?k", "'a\"b`c\\d;e|f(g)h#i!j?k'"},
    {"tab\tline\n", "'tab\tline\n'"},
    {"''", "''\\'''\\'''"},
    {"caf\xC3\xA9", "'caf\xC3\xA9'"},
};

TEST(ShellQuote, PlainValuesStayAndOthersAreSingleQuoted) {
    for (const Case& c : cases) EXPECT_EQ(shell_quote(c.value), c.quoted) << c.value;
}

// What a shell makes of the quoted value is the value, whole, as one word.
TEST(ShellQuote, AShellReadsTheValueBack) {
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        if (!find_program(shell)) continue;
        for (const Case& c : cases) {
            if (c.value.empty()) continue;  // an empty word needs no quoting where it is used
            const Result<ProcessOutput> read =
                run_capture({shell, "-c", "printf '%s|%s' " + c.quoted + " end"});
            ASSERT_TRUE(read) << shell;
            EXPECT_EQ(read->out, c.value + "|end") << shell << ": " << c.quoted;
        }
    }
}

}  // namespace
}  // namespace qiv
