// Helpers of the command-line tests: parse a line, and keep the environment
// variables of the definition under control.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli_args/parse_cli.hpp"
#include "support/scoped_env.hpp"

namespace qiv::testing {

// Splits on blanks; good enough for the lines of these tests.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

using EnvGuard = qiv::test::ScopedEnv;

// Clears QIV_REMOTE and QIV_WORKSPACE for a test.
class CliTest : public ::testing::Test {
protected:
    EnvGuard remote_{"QIV_REMOTE", std::nullopt};
    EnvGuard workspace_{"QIV_WORKSPACE", std::nullopt};
};

inline std::variant<Cli, ParseExit> run(const std::vector<std::string>& args) { return parse_cli(args); }

// The Cli of a line that must parse.
inline Cli parsed(const std::vector<std::string>& args) {
    auto r = parse_cli(args);
    if (auto* e = std::get_if<ParseExit>(&r)) {
        ADD_FAILURE() << "refused: " << e->text;
        return Cli{};
    }
    return std::get<Cli>(std::move(r));
}
inline Cli parsed(const std::string& line) { return parsed(words(line)); }

// The record of the chosen command; fails the test on another command.
template <typename Family, typename Record>
Record record_of(const Cli& cli) {
    const Family* family = std::get_if<Family>(&cli.command);
    if (family == nullptr) {
        ADD_FAILURE() << "other command, index " << cli.command.index();
        return Record{};
    }
    if constexpr (std::is_same_v<Family, Record>) {
        return *family;
    } else {
        const Record* rec = std::get_if<Record>(family);
        if (rec == nullptr) {
            ADD_FAILURE() << "other subcommand, index " << family->index();
            return Record{};
        }
        return *rec;
    }
}

template <typename Family, typename Record = Family>
Record record(const std::string& line) {
    return record_of<Family, Record>(parsed(line));
}

// The exit of a line that must not come back as a Cli.
inline ParseExit exit_of(const std::vector<std::string>& args) {
    auto r = parse_cli(args);
    if (auto* e = std::get_if<ParseExit>(&r)) return *e;
    ADD_FAILURE() << "accepted";
    return ParseExit{};
}
inline ParseExit exit_of(const std::string& line) { return exit_of(words(line)); }

}  // namespace qiv::testing
