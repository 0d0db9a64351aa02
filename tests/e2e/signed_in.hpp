// The fixture of the data commands' end-to-end tests: signed in to the
// workspace "acme" of a fake server, its discovery document cached and the
// key in the credentials file, so that a run's requests are its tool calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/e2e.hpp"

namespace qiv::test {

class SignedInTest : public E2eTest {
protected:
    SignedInTest() {
        base_env["QIV_NO_KEYCHAIN"] = "1";
        write_config(signed_in_config(server, {"acme"}));
        write_credentials({{account_on(server, "acme"), "qiv_data_key"}});
    }

    // The tools the server was asked for, in order.
    std::vector<std::string> tools() const {
        std::vector<std::string> names;
        for (const RecordedRequest& r : server.tool_calls()) names.push_back(r.tool());
        return names;
    }

    // The arguments of call `n` (from 0) of `tool`; null when there is none.
    Json arguments_of(std::string_view tool, std::size_t n = 0) const {
        const std::vector<RecordedRequest> calls = server.tool_calls(tool);
        return n < calls.size() ? calls[n].tool_arguments() : Json();
    }

    // The `error` member of a run's JSON error output.
    static Json error_of(const RunResult& r) { return parse_json(r.err)["error"]; }

    // A run at a terminal: what the terminal showed.
    std::string at_terminal(const std::vector<std::string>& args, const TtyOptions& tty = {}) const {
        RunResult r = run_tty(args, {}, tty);
        EXPECT_EQ(r.exit_code, 0) << normalize_newlines(r.tty);
        return normalize_newlines(r.tty);
    }

    FakeServer server;
};

}  // namespace qiv::test
