/*
 * Tests how the program decides whether it may prompt, and how it tells terminals from other
 * descriptors. A pseudo-terminal stands in for an interactive terminal, and ScopedStdin points
 * standard input at it, at the null device or at a pipe. ScopedEnv sets or unsets CI and
 * QIV_NO_INPUT for each case.
 */
#include "support/scoped_env.hpp"
#include "platform/prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/terminal.hpp"

namespace qiv {
namespace {

using test::ScopedEnv;

// Puts `fd` on standard input for the life of the object.
class ScopedStdin {
public:
    // The old standard input is duplicated before dup2 replaces it, so the destructor can restore
    // it. The caller keeps `fd` and closes it after this object is gone.
    explicit ScopedStdin(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~ScopedStdin() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor twice.
    ScopedStdin(const ScopedStdin&) = delete;
    ScopedStdin& operator=(const ScopedStdin&) = delete;

private:
    int saved_;
};

struct Pty {
    int master = -1;
    int slave = -1;
    // If openpty fails, the failure is recorded and both ends stay -1.
    Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

TEST(MayPrompt, SwitchesForbidPromptsEvenAtATerminal) {
    struct Case {
        const char* what;
        bool no_input;
        std::optional<std::string> ci;
        std::optional<std::string> no_input_env;
        bool expected;
    };
    // Any value of CI or QIV_NO_INPUT forbids prompts, even empty, "false", "0" or "no". Only a CI
    // value that is not UTF-8 counts as unset.
    const Case cases[] = {
        {"nothing set", false, std::nullopt, std::nullopt, true},
        {"--no-input", true, std::nullopt, std::nullopt, false},
        {"CI empty", false, "", std::nullopt, false},
        {"CI=false", false, "false", std::nullopt, false},
        {"CI=0", false, "0", std::nullopt, false},
        {"QIV_NO_INPUT empty", false, std::nullopt, "", false},
        {"QIV_NO_INPUT=no", false, std::nullopt, "no", false},
        {"CI not UTF-8 counts as unset", false, "\xFF", std::nullopt, true},
    };
    Pty pty;
    ScopedStdin on_tty(pty.slave);
    ASSERT_TRUE(stdin_is_terminal());
    for (const Case& c : cases) {
        // A nullopt value unsets the variable, so no case inherits the previous case's setting.
        ScopedEnv ci("CI", c.ci);
        ScopedEnv no_input("QIV_NO_INPUT", c.no_input_env);
        EXPECT_EQ(may_prompt(c.no_input), c.expected) << c.what;
    }
}

TEST(MayPrompt, StandardInputThatIsNoTerminalForbidsPrompts) {
    ScopedEnv ci("CI", std::nullopt);
    ScopedEnv no_input("QIV_NO_INPUT", std::nullopt);

    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    {
        ScopedStdin redirected(null_fd);
        EXPECT_FALSE(stdin_is_terminal());
        EXPECT_FALSE(may_prompt(false));
    }
    ::close(null_fd);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    {
        ScopedStdin piped(pipe_fds[0]);
        EXPECT_FALSE(may_prompt(false));
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(Terminal, TellsTerminalsFromOtherDescriptors) {
    Pty pty;
    EXPECT_TRUE(is_terminal(pty.slave));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_FALSE(is_terminal(pipe_fds[0]));
    // An invalid descriptor counts as no terminal and does not fail.
    EXPECT_FALSE(is_terminal(-1));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace qiv
