// The outside world of a data command, for in-process tests: canned tool
// answers, canned standard input and prompt answers, a fixed clock, and the
// record of every tool call, read of standard input, prompt and browser start.
//
//   FakeWorld world;
//   world.answer("product_get", Json{{"id", "p1"}});
//   DataContext cx = world.context();
//   auto result = run_data_command(cx, Commands{ProductsCommand{ProductsGet{uuid}}});
//   EXPECT_EQ(world.calls, (Calls{{"product_get", {{"id", uuid}}}}));
#pragma once

// The cases set the record fields they need with designated initializers and
// leave the others empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/data_context.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "support/e2e.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace qiv {

inline void PrintTo(const CliError& e, std::ostream* os) {
    *os << "CliError{" << e.code << ", exit " << int(e.exit_code) << ", \"" << e.message << "\""
        << (e.hint ? ", hint \"" + *e.hint + "\"" : std::string()) << (e.retryable ? ", retryable" : "") << "}";
}

namespace test {

using Json = JsonValue;

// One tool call as the command made it.
struct ToolCallRecord {
    std::string tool;
    Json arguments;
    friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
    friend void PrintTo(const ToolCallRecord& c, std::ostream* os) { *os << c.tool << " " << c.arguments.dump(); }
};
using Calls = std::vector<ToolCallRecord>;

class FakeWorld {
public:
    // The answers of a tool, one per call; the last one repeats. A tool
    // without answers fails the call with INTERNAL "no answer for {tool}".
    void answer(const std::string& tool, Result<Json> answer) { answers_[tool] = {std::move(answer)}; }
    void answers(const std::string& tool, std::vector<Result<Json>> sequence) { answers_[tool] = std::move(sequence); }

    // What standard input holds; `stdin_error` (an errno) makes reading it fail.
    std::string stdin_text;
    std::optional<int> stdin_error;
    // The lines typed at the prompts, in order; when none is left, the end of input.
    std::vector<std::string> typed;
    // 2024-02-29T23:59:59Z.
    std::int64_t clock = 1709251199;
    bool browser_starts = true;

    // What the command did.
    Calls calls;
    int stdin_reads = 0;
    std::vector<std::string> prompts;
    std::vector<std::string> opened;

    DataContext context(bool interactive = false, const Output& output = {},
                        std::string server = "https://qiv.test") {
        DataPorts ports{
            // The canned answers are values already: there is nothing to
            // read within bounds.
            .call_tool = [this](std::string_view tool, const Json& arguments, JsonBounds) {
                return call(tool, arguments);
            },
            .list_tools = [this]() { return call("tools/list", Json::object()); },
            .read_stdin = [this]() -> ReadAll {
                ++stdin_reads;
                if (stdin_error) return std::unexpected(*stdin_error);
                return stdin_text;
            },
            .ask = [this](std::string_view prompt) -> std::optional<std::string> {
                prompts.emplace_back(prompt);
                if (next_typed_ == typed.size()) return std::nullopt;
                return typed[next_typed_++];
            },
            .now = [this] { return clock; },
            .open_browser = [this](std::string_view url) {
                opened.emplace_back(url);
                return browser_starts;
            },
        };
        return DataContext(std::move(ports), std::move(server), output, interactive);
    }

    // The tools called, in order.
    std::vector<std::string> tools() const {
        std::vector<std::string> names;
        for (const ToolCallRecord& c : calls) names.push_back(c.tool);
        return names;
    }

private:
    Result<Json> call(std::string_view tool, const Json& arguments) {
        calls.push_back({std::string(tool), arguments});
        auto it = answers_.find(std::string(tool));
        if (it == answers_.end() || it->second.empty()) {
            return fail(error_from_code("INTERNAL", "no answer for " + std::string(tool)));
        }
        std::size_t& next = served_[it->first];
        const Result<Json>& answer = it->second[std::min(next, it->second.size() - 1)];
        ++next;
        return answer;
    }

    std::map<std::string, std::vector<Result<Json>>> answers_;
    std::map<std::string, std::size_t> served_;
    std::size_t next_typed_ = 0;
};

// The error of an edit made without --version where no one can be asked to
// confirm the current one.
inline CliError refused(const std::string& version) {
    return CliError::usage("pass --version (the current version is " + version + ")")
        .with_hint("versions stop you overwriting someone else's edit");
}

// The bytes the program holds on the heap now.
inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// How much the heap grows over the calls of a port, from the call
// `settled` on (what the first calls set up is not counted): `seen` is
// called at each call with its number from 0.
struct HeapGrowth {
    int settled;
    std::size_t early = 0;
    std::size_t most = 0;

    void seen(int call) {
        const std::size_t now = heap_in_use();
        if (call == settled) early = now;
        most = std::max(most, now);
    }
    std::size_t bytes() const { return most - early; }
};

// A fixture with a folder of its own for the files a command reads.
class FilesTest : public ::testing::Test {
protected:
    // Writes the file `name` in the folder; its path.
    std::string file(const std::string& name, const std::string& content) {
        write_file(dir.path() / name, content);
        return (dir.path() / name).string();
    }
    // A path in the folder where no file is, and the error of reading it.
    std::string missing() const { return (dir.path() / "missing.md").string(); }
    CliError cannot_read_missing() const {
        return CliError::usage("cannot read " + missing() + ": No such file or directory");
    }

    TempDir dir{"qiv-commands"};
};

// Runs the test in a folder of its own and goes back afterwards.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

}  // namespace test
}  // namespace qiv
