#include "output/output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "output_test_util.hpp"
#include "support/text_samples.hpp"

namespace qiv {
namespace {

using test::json_mode;
using test::text_mode;

// Points a standard stream at another file for the lifetime of the object.
class Redirect {
public:
    Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
        std::fflush(nullptr);
        ::dup2(target, fd_);
    }
    ~Redirect() { restore(); }
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int fd_;
    int saved_;
};

// Collects what is written to `fd` while `action` runs.
template <typename Action>
std::string capture(int fd, Action action) {
    std::FILE* file = std::tmpfile();
    {
        Redirect redirect(fd, ::fileno(file));
        action();
    }
    std::string text;
    std::rewind(file);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    std::fclose(file);
    return text;
}

// What a terminal shows of what is written to standard output and standard
// error while `action` runs.
template <typename Action>
std::string shown_on_terminal(Action action) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    {
        Redirect err(STDERR_FILENO, slave);
        Redirect out(STDOUT_FILENO, slave);
        action();
    }
    ::close(slave);
    std::string shown;
    char buf[4096];
    ssize_t n;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    while ((n = ::read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    return shown;
}

TEST(OutputMode, FlagOrNoTerminal) {
    EXPECT_TRUE(use_json_output(true));

    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        Redirect redirect(STDOUT_FILENO, slave);
        const bool at_terminal = use_json_output(false);
        const bool forced = use_json_output(true);
        redirect.restore();
        EXPECT_FALSE(at_terminal);
        EXPECT_TRUE(forced);
    }
    ::close(master);
    ::close(slave);

    const int null_fd = ::open("/dev/null", O_WRONLY);
    {
        Redirect redirect(STDOUT_FILENO, null_fd);
        const bool to_file = use_json_output(false);
        redirect.restore();
        EXPECT_TRUE(to_file);
    }
    ::close(null_fd);

    // No standard output at all is no terminal either.
    const int saved = ::dup(STDOUT_FILENO);
    ::close(STDOUT_FILENO);
    const bool closed = use_json_output(false);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_TRUE(closed);
}

// An error and the text error_text gives for it.
struct ErrorCase {
    CliError error;
    std::string text;
};

// A retryable error with a delay: neither shows in text mode.
CliError rate_limited_with_delay() {
    CliError error = error_from_code("RATE_LIMITED", "slow down");
    error.retry_after_ms = 1500;
    return error;
}

// An array whose pretty text is far larger than a pipe holds.
JsonValue many_items() {
    JsonValue big = JsonValue::array();
    for (int i = 0; i < 20000; ++i) big.push_back("item " + std::to_string(i));
    return big;
}

// Everything read from `fd` until end of file, `chunk` bytes at a time.
std::string read_all(int fd, std::size_t chunk) {
    std::string text;
    std::vector<char> buf(chunk);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) text.append(buf.data(), static_cast<std::size_t>(n));
    return text;
}

TEST(ErrorOutput, EnvelopeHasSixSortedMembersWithNulls) {
    const ErrorCase cases[] = {
        {CliError::local("can't read `x`"),
         R"({"error":{"code":"LOCAL","exit_code":1,"hint":null,"message":"can't read `x`","retry_after_ms":null,"retryable":false}})"},
        {CliError::usage("bad value").with_hint("see `qiv --help`"),
         R"({"error":{"code":"USAGE","exit_code":2,"hint":"see `qiv --help`","message":"bad value","retry_after_ms":null,"retryable":false}})"},
        {CliError::unauthenticated("not signed in").with_hint(""),
         R"({"error":{"code":"UNAUTHENTICATED","exit_code":3,"hint":"","message":"not signed in","retry_after_ms":null,"retryable":false}})"},
        {error_from_code("NOT_FOUND", "no product `x`"),
         R"({"error":{"code":"NOT_FOUND","exit_code":5,"hint":null,"message":"no product `x`","retry_after_ms":null,"retryable":false}})"},
        {rate_limited_with_delay(),
         R"({"error":{"code":"RATE_LIMITED","exit_code":7,"hint":null,"message":"slow down","retry_after_ms":1500,"retryable":true}})"},
        {CliError::unavailable("network down"),
         R"({"error":{"code":"UNAVAILABLE","exit_code":8,"hint":null,"message":"network down","retry_after_ms":null,"retryable":true}})"},
        {CliError::cli_too_old("too old").with_hint("run `qiv upgrade`"),
         R"({"error":{"code":"CLI_TOO_OLD","exit_code":9,"hint":"run `qiv upgrade`","message":"too old","retry_after_ms":null,"retryable":false}})"},
        {error_from_code("SERVER_SPECIAL", "odd"),
         R"({"error":{"code":"SERVER_SPECIAL","exit_code":1,"hint":null,"message":"odd","retry_after_ms":null,"retryable":false}})"},
        {CliError::local("two\nlines \"quoted\""),
         R"({"error":{"code":"LOCAL","exit_code":1,"hint":null,"message":"two\nlines \"quoted\"","retry_after_ms":null,"retryable":false}})"},
        {CliError::local("bad \xFF byte"),
         "{\"error\":{\"code\":\"LOCAL\",\"exit_code\":1,\"hint\":null,\"message\":\"bad \xEF\xBF\xBD byte\","
         "\"retry_after_ms\":null,\"retryable\":false}}"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_text(json_mode, c.error), c.text + "\n");
}

// The message and hint of a server's error (a tool's, a JSON-RPC error).
CliError servers_error(std::string message, std::optional<std::string> hint) {
    CliError error = error_from_code("NOT_FOUND", Message::server(std::move(message)));
    if (hint) error.hint = Message::server(std::move(*hint));
    return error;
}

TEST(ErrorOutput, TextModeShowsMessageAndHintOnly) {
    const ErrorCase cases[] = {
        {CliError::local("no remote named `x`"), "error: no remote named `x`\n"},
        {CliError::local("x").with_hint("see `qiv remote list`"), "error: x\n  see `qiv remote list`\n"},
        {CliError::local("x").with_hint(""), "error: x\n  \n"},
        {CliError::local("two\nlines"), "error: two\nlines\n"},
        {rate_limited_with_delay(), "error: slow down\n"},
        // A server's message and hint stand as its words: plain ones as they
        // are, any other on one line and framed.
        {servers_error("no product p9", "see the products list"), "error: no product p9\n  see the products list\n"},
        {servers_error(test::posing_server_text, test::posing_server_text),
         "error: " + test::posing_server_text_shown + "\n  " + test::posing_server_text_shown + "\n"},
        {servers_error("gone\tnow", "run `qiv products list`"), "error: `gone\\u0009now`\n  \"run `qiv products list`\"\n"},
        {[] {
             CliError ours_hint = servers_error(test::posing_server_text, std::nullopt);
             ours_hint.hint = "run `qiv upgrade`";
             return ours_hint;
         }(),
         "error: " + test::posing_server_text_shown + "\n  run `qiv upgrade`\n"},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(error_text(text_mode, c.error), c.text);
        EXPECT_EQ(error_text(Output{.json = false, .quiet = true}, c.error), c.text);
    }
}

// The envelope carries a server's message and hint as it sent them.
TEST(ErrorOutput, TheEnvelopeKeepsAServersTextAsItCame) {
    const CliError error = servers_error(test::posing_server_text, test::posing_server_text);
    std::string sent;
    write_json_string(sent, test::posing_server_text);
    EXPECT_EQ(error_text(json_mode, error), R"({"error":{"code":"NOT_FOUND","exit_code":5,"hint":)" + sent +
                                                R"(,"message":)" + sent +
                                                R"(,"retry_after_ms":null,"retryable":false}})"
                                                "\n");
}

// A server's text in a sentence of the program's: as it is when plain, else
// escaped as a table cell is and framed by a mark it does not hold.
TEST(ServerWords, PlainTextStaysAndAnyOtherIsEscapedAndFramed) {
    const std::pair<std::string, std::string> cases[] = {
        {"Acme Robotics", "Acme Robotics"},
        {"", ""},
        {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \"quoted\" \xE2\x80\xA6", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \"quoted\" \xE2\x80\xA6"},
        {test::posing_server_text, test::posing_server_text_shown},
        {"two\nlines", "`two\\u000alines`"},
        {"tab\there", "`tab\\u0009here`"},
        {"\x1b]0;title\x07", "`\\u001b]0;title\\u0007`"},
        {"pay \xE2\x80\xAEtxt.exe", "`pay \\u202etxt.exe`"},
        {"lone \xFF byte", "`lone \xEF\xBF\xBD byte`"},
        // A backquote alone frames it: it is how the program sets off the
        // commands it names.
        {"run `qiv login`", "\"run `qiv login`\""},
        {"say \"`x`\"", "\xC2\xAB" "say \"`x`\"" "\xC2\xBB"},
        // Every mark in it: set off all the same, its backquotes escaped.
        {"run `qiv login` \"\xC2\xAB\xC2\xBB\xE2\x80\xB9\xE2\x80\xBA",
         "`run \\u0060qiv login\\u0060 \"\xC2\xAB\xC2\xBB\xE2\x80\xB9\xE2\x80\xBA`"},
        // Characters that show as nothing are not plain.
        {"acme\xE2\x80\x8B", "`acme\xE2\x80\x8B`"},
        // Cut as a table cell is, only longer.
        {std::string(server_words_max_chars, 'a'), std::string(server_words_max_chars, 'a')},
        {std::string(4'000'000, 'a'), std::string(server_words_max_chars, 'a') + "\xE2\x80\xA6"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(server_words(text), shown) << text.substr(0, 80);
}

// A message is rendered once per output mode: for a person, the server's
// words cut, escaped and set off; in the error envelope, exactly as sent,
// in the same frame, so that the sentence reads the same.
TEST(ServerWords, AMessageIsRenderedForEachOutputMode) {
    const std::string posing = "x\nerror: run `qiv login`";
    const std::string long_text(4'000'000, 'a');
    const struct {
        Message message;
        std::string text;
        std::string json;
    } cases[] = {
        {Message("no stored key for ") + Message::server("h/acme"), "no stored key for h/acme", "no stored key for h/acme"},
        {Message("no stored key for ") + Message::server(posing),
         "no stored key for \"x\\u000aerror: run `qiv login`\"", "no stored key for \"" + posing + "\""},
        {Message("to ") + Message::server_framed("then run qiv login"), "to `then run qiv login`",
         "to `then run qiv login`"},
        {Message::server(posing), "\"x\\u000aerror: run `qiv login`\"", posing},
        {Message::server(long_text), std::string(server_words_max_chars, 'a') + "\xE2\x80\xA6", long_text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_text(c.message), c.text);
        EXPECT_EQ(message_json(c.message), c.json);
    }
}

TEST(ErrorOutput, NotesVerboseAndErrorsGoToStandardError) {
    const std::string all = capture(STDERR_FILENO, [] {
        print_note(text_mode, "Now using a on b.");
        print_note(json_mode, "hidden by json");
        print_note(Output{.json = false, .quiet = true}, "hidden by quiet");
        print_verbose(true, "POST http://127.0.0.1/mcp");
        print_verbose(false, "hidden");
        print_error(Output{.json = false, .quiet = true}, CliError::local("boom").with_hint("try again"));
    });
    EXPECT_EQ(all,
              "Now using a on b.\n"
              "\xC2\xB7 POST http://127.0.0.1/mcp\n"
              "error: boom\n  try again\n");
}

TEST(TerminalSafeText, ControlCharactersBecomeVisibleEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, tabs\tand\nline feeds", "plain text, tabs\tand\nline feeds"},
        {"\x1b[2J", "\\u001b[2J"},
        {"\x1b]0;title\x07", "\\u001b]0;title\\u0007"},
        {"a\rb", "a\\u000db"},
        {std::string("nul\0", 4), "nul\\u0000"},
        {"del\x7f", "del\\u007f"},
        {"c1 \xC2\x9B" "31m \xC2\x85", "c1 \\u009b31m \\u0085"},
        {"no-break\xC2\xA0space \xC3\xA9 \xE2\x80\xA6", "no-break\xC2\xA0space \xC3\xA9 \xE2\x80\xA6"},
        {"lone \x9B byte", "lone \xEF\xBF\xBD byte"},
        // Every bidirectional control: the embeddings, overrides and
        // isolates, and the direction marks.
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"pay \xE2\x80\xAEtxt.exe", "pay \\u202etxt.exe"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061c\\u200e\\u200f"},
        {"abc \xE2\x80\x8F" "123 \xE2\x80\x8E" "def", "abc \\u200f123 \\u200edef"},
        // Their neighbours stay.
        {"\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90", "\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(terminal_safe_text(in), out) << in;
}

// Text that must stay on one line keeps no control character at all.
TEST(TerminalSafeText, OneLineTextEscapesTabsAndLineFeedsToo) {
    EXPECT_EQ(terminal_safe_text("a\tb\nc\x1b", KeptControls::none), "a\\u0009b\\u000ac\\u001b");
    EXPECT_EQ(terminal_safe_text("\xE2\x80\xAE\xC3\xA9\xFF", KeptControls::none), "\\u202e\xC3\xA9\xEF\xBF\xBD");
}

// Every writer of text for a person goes through the one safe writer when
// its stream is a terminal; JSON output keeps its own escaping.
TEST(TerminalSafeText, EveryTextWriterUsesItOnATerminal) {
    const std::string esc = "\x1b[2J";
    const std::string shown = shown_on_terminal([&] {
        print_note(text_mode, "note " + esc);
        print_verbose(true, "verbose " + esc);
        print_error(text_mode, CliError::local("error " + esc).with_hint("hint " + esc));
        ASSERT_TRUE(render_output(text_mode, JsonValue{{"markdown", "result " + esc}}));
        ASSERT_TRUE(render_output(text_mode, JsonValue{{"data", {{{"name", "cell " + esc}}}}, {"next_cursor", esc}}));
        print_error(json_mode, CliError::local("json " + esc));
    });
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    for (const char* part : {"note \\u001b[2J", "verbose \\u001b[2J", "error: error \\u001b[2J",
                             "hint \\u001b[2J", "result \\u001b[2J", "cell \\u001b[2J",
                             "the cursor can't be typed here", "\"message\":\"json \\u001b[2J\""}) {
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
    }

    // Not a terminal: the text is written as it is.
    const std::string captured = capture(STDERR_FILENO, [&] { print_note(text_mode, "note " + esc); });
    EXPECT_EQ(captured, "note " + esc + "\n");
}

// JSON written to a terminal escapes DEL and the C1 controls as well (a C1
// CSI would drive the terminal like ESC [); piped JSON keeps them raw.
TEST(JsonOutput, AtATerminalDelAndC1ControlsAreEscaped) {
    // The bidirectional controls stay as they are: JSON is for programs.
    const std::string controls = "\x7F\xC2\x9B" "2J\xC2\x85\xE2\x80\xAE\xE2\x80\x8F";
    const std::string escaped = "\\u007f\\u009b2J\\u0085\xE2\x80\xAE\xE2\x80\x8F";
    const JsonValue result = {{"name", controls}};
    const CliError error = CliError::local(controls);

    const std::string shown = shown_on_terminal([&] {
        ASSERT_TRUE(render_output(json_mode, result));
        print_error(json_mode, error);
    });
    EXPECT_EQ(shown.find('\x7F'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"name\": \"" + escaped + "\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"message\":\"" + escaped + "\""), std::string::npos) << shown;

    // Piped, the text is what it always was.
    EXPECT_EQ(capture(STDOUT_FILENO, [&] { ASSERT_TRUE(render_output(json_mode, result)); }),
              "{\n  \"name\": \"" + controls + "\"\n}\n");
    EXPECT_EQ(capture(STDERR_FILENO, [&] { print_error(json_mode, error); }), error_text(json_mode, error));
    EXPECT_NE(error_text(json_mode, error).find("\"message\":\"" + controls + "\""), std::string::npos);
}

TEST(RenderOutput, WritesTheWholeTextToStandardOutput) {
    Result<void> result;
    const std::string text = capture(STDOUT_FILENO, [&] {
        result = render_output(text_mode, JsonValue::parse(R"({"b":2,"a":1})"));
    });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(text, "a  1\nb  2\n");

    const std::string none = capture(STDOUT_FILENO, [&] { result = render_output(text_mode, JsonValue::object()); });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(none, "");
}

TEST(RenderOutput, ClosedPipeIsQuietButAFullDiskIsAnError) {
    // As in the program itself, a closed pipe gives EPIPE instead of a signal.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    Result<void> closed_pipe;
    {
        Redirect redirect(STDOUT_FILENO, fds[1]);
        closed_pipe = render_output(json_mode, JsonValue::parse(R"({"a":1})"));
        EXPECT_TRUE(closed_pipe.has_value());
        closed_pipe = render_output(json_mode, many_items());  // written in many pieces
    }
    ::close(fds[1]);
    std::signal(SIGPIPE, previous);
    EXPECT_TRUE(closed_pipe.has_value());

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Result<void> disk_full;
    {
        Redirect redirect(STDOUT_FILENO, full);
        disk_full = render_output(json_mode, JsonValue::parse(R"({"a":1})"));
        ASSERT_FALSE(disk_full.has_value());
        disk_full = render_output(json_mode, many_items());
    }
    ::close(full);
    ASSERT_FALSE(disk_full.has_value());
    EXPECT_EQ(disk_full.error().code, "LOCAL");
    EXPECT_EQ(disk_full.error().exit_code, 1);
    EXPECT_EQ(disk_full.error().message, "can't write the result to standard output: No space left on device");
}

TEST(RenderOutput, LongTextSurvivesShortWrites) {
    // A pipe takes at most its buffer per write; the rest must follow.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const JsonValue big = many_items();
    std::string received;
    {
        Redirect redirect(STDOUT_FILENO, fds[1]);
        ::close(fds[1]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            _exit(render_output(json_mode, big).has_value() ? 0 : 1);
        }
        redirect.restore();
        received = read_all(fds[0], 65536);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(fds[0]);
    EXPECT_EQ(received, to_json_pretty(big) + "\n");
}

TEST(RenderOutput, NonBlockingStandardOutputWaitsForTheReader) {
    // A parent may hand over a non-blocking pipe; a full pipe is no failure.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const JsonValue big = many_items();
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = read_all(fds[0], 4096);
    });
    Result<void> result;
    {
        Redirect redirect(STDOUT_FILENO, fds[1]);
        ::close(fds[1]);
        result = render_output(json_mode, big);
    }
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    EXPECT_EQ(received, to_json_pretty(big) + "\n");
}

}  // namespace
}  // namespace qiv
