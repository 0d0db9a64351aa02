/*
 * Tests call_tool, list_tools and their helpers against a FakeServer that records each request and
 * plays back scripted answers. The fixture builds a Session from test::test_session with a sleep
 * hook that appends each wait to `sleeps`, so retry delays are checked without real waiting. The
 * tests cover the JSON-RPC request body and headers, and how a tool result is unwrapped. They also
 * check that retries happen only for tools that are read-only by name. Further tests map HTTP
 * statuses, JSON-RPC errors and tool error records to CliError codes and exit codes, and check the
 * depth and size bounds on an answer.
 */
#include "api/tool_client.hpp"

#include <gtest/gtest.h>

#include "api/session.hpp"
#include "api_test_util.hpp"

namespace qiv {
namespace {

using std::chrono::milliseconds;
using test::Answer;
using test::FakeServer;
using test::Json;
using test::ToolAnswer;

// The error record a failed call must give.
struct ExpectedError {
    const char* code;
    int exit_code;
    bool retryable;
    std::string message;
    // Hint and retry delay default to absent, so a case that leaves them out expects both unset in
    // the error.
    std::optional<std::string> hint = std::nullopt;
    std::optional<std::uint64_t> retry_after_ms = std::nullopt;
};

// Compares all six fields of the record, tagging each mismatch with the case label.
void expect_error(const CliError& e, const ExpectedError& x, const std::string& label) {
    EXPECT_EQ(e.code, x.code) << label;
    EXPECT_EQ(e.exit_code, x.exit_code) << label;
    EXPECT_EQ(e.retryable, x.retryable) << label;
    EXPECT_EQ(e.message, x.message) << label;
    EXPECT_EQ(e.hint, x.hint) << label;
    EXPECT_EQ(e.retry_after_ms, x.retry_after_ms) << label;
}

// The JSON text of `depth` arrays, each holding the next.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A JSON-RPC answer whose result is `result_text`, as text.
ToolAnswer raw_result_text(const std::string& result_text) {
    // The result text is spliced into the body unparsed, so the server sends it as given, even at
    // depths a parser would refuse.
    return ToolAnswer::raw(
        Answer::text(R"({"jsonrpc":"2.0","id":1,"result":)" + result_text + "}", 200, "application/json"));
}

class ToolClientTest : public ::testing::Test {
protected:
    ToolClientTest() : session(test::test_session(server, &sleeps)) {}

    FakeServer server;
    std::vector<milliseconds> sleeps;
    // Declared after server and sleeps, which are initialized first in declaration order;
    // test_session takes both of them.
    Session session;
};

TEST(IsReadOnlyTool, ByNameOnly) {
    // Read-only names end in _list, _get, _search or _export. "_get" passes with nothing before
    // the suffix.
    for (const char* name : {"products_list", "workspace_get", "context_search", "application_export", "_get"}) {
        EXPECT_TRUE(is_read_only_tool(name)) << name;
    }
    // Matching is case-sensitive, the suffix must come at the end, and it needs its underscore. So
    // "products_List", "get_products", "context_search2", "list" and "" all fail.
    for (const char* name : {"product_update", "products_List", "get_products", "context_search2", "list", ""}) {
        EXPECT_FALSE(is_read_only_tool(name)) << name;
    }
}

TEST_F(ToolClientTest, RequestShape) {
    server.on_tool("products_list", ToolAnswer::structured(Json{{"data", Json::array()}}));
    // Arguments are given as limit then cursor, but the expected body has its keys in sorted order
    // (cursor before limit, id before jsonrpc), so the body compares as exact text.
    ASSERT_TRUE(call_tool(session, "products_list", Json{{"limit", 5}, {"cursor", "c1"}}));
    const auto calls = server.tool_calls("products_list");
    ASSERT_EQ(calls.size(), 1u);
    const auto& r = calls[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/mcp");
    EXPECT_EQ(r.body,
              R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"cursor":"c1","limit":5},"name":"products_list"}})");
    // The bearer value is the key of the session built by test_session.
    EXPECT_EQ(r.header("Authorization"), "Bearer qiv_secret_key_42");
    EXPECT_EQ(r.header("MCP-Protocol-Version"), "2025-11-25");
    EXPECT_EQ(r.header("Mcp-Method"), "tools/call");
    EXPECT_EQ(r.header("Mcp-Name"), "products_list");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "qiv-cli/0.5.0 (linux; x86_64)");
}

TEST_F(ToolClientTest, ListToolsHasNoNameAndIsRetried) {
    // The first tools/list answer is a 502 and the second succeeds, so list_tools waits 1000 ms
    // once. Its request sends empty params and no Mcp-Name header.
    server.on_tools_list(std::vector<ToolAnswer>{ToolAnswer::raw(Answer::json(Json::object(), 502)),
                                                 ToolAnswer::raw_result(Json{{"tools", Json::array()}})});
    auto result = list_tools(session);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"tools", Json::array()}}));
    const auto requests = server.requests_to("/mcp");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    EXPECT_FALSE(requests[0].header("Mcp-Name"));
    EXPECT_EQ(requests[0].header("Mcp-Method"), "tools/list");
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(1000)}));
}

TEST_F(ToolClientTest, UnwrapsTheToolResult) {
    struct Case {
        const char* name;
        ToolAnswer answer;
        Json expected;
    };
    // Structured content that is an object holding only `result` is replaced by that member; an
    // object with more members stays whole. Without structured content, text content is parsed as
    // JSON, and text that is not JSON gives null. Null structured content falls back to the text.
    // isError counts only as boolean true. A reply without `result` gives null.
    const std::vector<Case> cases = {
        {"single result member", ToolAnswer::structured(Json{{"result", Json{1, 2}}}), Json{1, 2}},
        {"result and another member", ToolAnswer::structured(Json{{"result", 1}, {"x", 2}}),
         Json{{"result", 1}, {"x", 2}}},
        {"empty object", ToolAnswer::structured(Json::object()), Json::object()},
        {"array", ToolAnswer::structured(Json{1, "a"}), Json{1, "a"}},
        {"number", ToolAnswer::structured(7), Json(7)},
        {"text holding an object", ToolAnswer::text(R"({"a":[1]})"), Json{{"a", Json{1}}}},
        {"text holding a plain word", ToolAnswer::text("hello"), Json(nullptr)},
        {"no content at all", ToolAnswer::raw_result(Json::object()), Json(nullptr)},
        {"null structured content falls to text", ToolAnswer::raw_result(Json{
             {"structuredContent", nullptr}, {"content", Json::array({Json{{"type", "text"}, {"text", "[3]"}}})}}),
         Json{3}},
        {"isError as text is no error", ToolAnswer::raw_result(Json{{"isError", "true"}, {"structuredContent", 1}}),
         Json(1)},
        {"result member absent", ToolAnswer::raw(Answer::json(Json{{"jsonrpc", "2.0"}, {"id", 1}})), Json(nullptr)},
    };
    for (const Case& c : cases) {
        // Each case replaces the scripted answer for x_get. The name ends in _get, so the tool
        // counts as read-only.
        server.on_tool("x_get", c.answer);
        auto result = call_tool(session, "x_get", Json::object());
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

TEST_F(ToolClientTest, ReadOnlyToolsGetThreeAttemptsWithWaits) {
    // Every attempt gets a 503.
    server.on_tool("products_list", ToolAnswer::raw(Answer::json(Json::object(), 503)));
    auto result = call_tool(session, "products_list", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "UNAVAILABLE");
    EXPECT_EQ(result.error().exit_code, 8);
    EXPECT_TRUE(result.error().retryable);
    EXPECT_EQ(result.error().message, "server error (HTTP 503)");
    EXPECT_EQ(server.tool_calls("products_list").size(), 3u);
    // Three attempts with two waits between them, 1000 ms and then 3000 ms, and no wait after the
    // last attempt.
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(3000)}));
}

TEST_F(ToolClientTest, OtherToolsGetOneAttempt) {
    // product_update is not read-only by name, so its 503 is final after one attempt, with no
    // wait.
    server.on_tool("product_update", ToolAnswer::raw(Answer::json(Json::object(), 503)));
    auto result = call_tool(session, "product_update", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "server error (HTTP 503)");
    EXPECT_EQ(server.tool_calls("product_update").size(), 1u);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ToolClientTest, DroppedConnectionIsRetriedAndAnnounced) {
    // The first attempt's connection is dropped and the second attempt succeeds.
    server.on_tool("products_list", std::vector<ToolAnswer>{ToolAnswer::raw(Answer::dropped()),
                                                            ToolAnswer::structured(Json{{"ok", true}})});
    session.http.verbose = true;
    testing::internal::CaptureStderr();
    auto result = call_tool(session, "products_list", Json::object());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"ok", true}}));
    const std::string url = server.url() + "/mcp";
    // Each attempt prints one line with the method, URL, RPC method, tool name and attempt number.
    // There is no third line, because the second attempt succeeded.
    EXPECT_EQ(err, "\xC2\xB7 POST " + url + " tools/call products_list (attempt 1)\n" + "\xC2\xB7 POST " + url +
                       " tools/call products_list (attempt 2)\n");
    EXPECT_EQ(err.find("qiv_secret_key_42"), std::string::npos);
}

TEST_F(ToolClientTest, DroppedEveryTimeGivesTheNetworkError) {
    server.on_tool("products_list", ToolAnswer::raw(Answer::dropped()));
    auto result = call_tool(session, "products_list", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "UNAVAILABLE");
    // Only the prefix is checked, because the rest of the message is the transport's own text for
    // the failure.
    EXPECT_TRUE(result.error().message.as_sent().starts_with("cannot reach " + server.url() + "/mcp: "))
        << result.error().message;
    // A dropped connection is retried up to the three attempts a read-only tool gets.
    EXPECT_EQ(server.tool_calls("products_list").size(), 3u);
}

// A client whose HTTP library is unusable sends nothing; waiting and trying
// again cannot help, so even a retry-safe call ends after the first attempt.
TEST_F(ToolClientTest, UnusableClientFailsLocallyWithoutRetrying) {
    HttpClient taken = std::move(session.http);  // leaves a client without a handle
    // The hook is set again on the moved-from client, so any wait would still be recorded.
    session.http.sleep = [this](milliseconds d) { sleeps.push_back(d); };
    auto result = call_tool(session, "products_list", Json::object());
    ASSERT_FALSE(result);
    // A client without a handle gives a LOCAL error with exit code 1 and sends no request.
    EXPECT_EQ(result.error().code, "LOCAL");
    EXPECT_EQ(result.error().exit_code, 1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(server.requests().empty());
}

// A tool address (from the server's discovery document) that libcurl can't
// use: every attempt would fail alike, so even a retry-safe call makes one.
TEST_F(ToolClientTest, AnAddressLibcurlCantUseIsTriedOnce) {
    // An address whose host holds bytes that libcurl rejects as URL syntax.
    session.mcp_url = "http://b\xC3\xBC" "cher.localhost:" + std::to_string(server.port()) + "/mcp";
    auto result = call_tool(session, "products_list", Json::object());
    ASSERT_FALSE(result);
    // Unlike the retryable 503 record, this UNAVAILABLE record is not retryable. Its message
    // carries libcurl's own text for a malformed URL.
    expect_error(result.error(),
                 {"UNAVAILABLE", 8, false,
                  "cannot reach " + std::string(session.mcp_url.sent()) + ": URL using bad/illegal format or missing URL"},
                 "malformed");
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ToolClientTest, AnswersThatEndTheCallAtOnce) {
    struct Case {
        const char* name;
        ToolAnswer answer;
        ExpectedError error;  // never with a hint
    };
    // workspace_get is read-only, yet each case ends after one attempt. A record marked retryable
    // only tells the caller; call_tool does not try again. An -32602 naming an unknown tool maps
    // to CLI_TOO_OLD, but any other -32602 maps to INTERNAL. The fractional code -32601.0 is not
    // read as a missing method. An RPC error on a 400 is read as that RPC error.
    const std::vector<Case> cases = {
        {"401", ToolAnswer::raw(Answer::json(Json::object(), 401)),
         {"UNAUTHENTICATED", 3, false, "the API key was rejected (invalid, expired or revoked)"}},
        {"200 not JSON", ToolAnswer::raw(Answer::text("<html>")),
         {"UNAVAILABLE", 8, true, "unreadable response: the answer is not JSON"}},
        {"error member null", ToolAnswer::raw(Answer::json(Json{{"error", nullptr}})),
         {"INTERNAL", 8, true, "request failed"}},
        {"unknown tool", ToolAnswer::rpc_error(-32602, "unknown tool: workspace_get"),
         {"CLI_TOO_OLD", 9, false, "the server has no tool `workspace_get`; it may be older or newer than this CLI"}},
        {"invalid params otherwise", ToolAnswer::rpc_error(-32602, "bad arguments"),
         {"INTERNAL", 8, true, "bad arguments"}},
        {"code as fraction", ToolAnswer::raw(Answer::json(Json{{"error", {{"code", -32601.0}, {"message", "m"}}}})),
         {"INTERNAL", 8, true, "m"}},
        {"other rpc code", ToolAnswer::rpc_error(-32000, "boom"), {"INTERNAL", 8, true, "boom"}},
        {"rpc error on a 400", ToolAnswer::raw(Answer::json(Json{{"error", {{"code", -32000}, {"message", "no"}}}}, 400)),
         {"INTERNAL", 8, true, "no"}},
        // JSON, but no JSON-RPC answer: never an empty success.
        {"200 array", ToolAnswer::raw(Answer::text("[1,2,3]", 200, "application/json")),
         {"UNAVAILABLE", 8, true, "unreadable response: not a JSON-RPC answer"}},
        {"200 number", ToolAnswer::raw(Answer::text("42", 200, "application/json")),
         {"UNAVAILABLE", 8, true, "unreadable response: not a JSON-RPC answer"}},
        {"200 null", ToolAnswer::raw(Answer::text("null", 200, "application/json")),
         {"UNAVAILABLE", 8, true, "unreadable response: not a JSON-RPC answer"}},
        // A small answer nested deep enough to print as gigabytes.
        {"nested 20000 deep", raw_result_text(R"({"structuredContent":)" + nested_arrays(20000) + "}"),
         {"UNAVAILABLE", 8, true, "unreadable response: the answer is nested too deeply"}},
        {"text nested 20000 deep", ToolAnswer::text(nested_arrays(20000)),
         {"UNAVAILABLE", 8, true, "unreadable response: the answer is nested too deeply"}},
    };
    for (const Case& c : cases) {
        // Clears recorded requests so each case's attempt count is its own.
        server.clear();
        server.on_tool("workspace_get", c.answer);
        auto result = call_tool(session, "workspace_get", Json::object());
        ASSERT_FALSE(result) << c.name;
        expect_error(result.error(), c.error, c.name);
        EXPECT_EQ(server.tool_calls("workspace_get").size(), 1u) << c.name;
    }
    EXPECT_TRUE(sleeps.empty());
}

// 128 levels of arrays and objects are read; one more is refused.
TEST_F(ToolClientTest, NestingLimitOfAnAnswer) {
    // The answer's own object is the first level.
    server.on_tool("workspace_get", raw_result_text(nested_arrays(127)));
    // The answer's object plus 127 arrays make 128 levels, exactly the limit, so the call
    // succeeds.
    auto deepest = call_tool(session, "workspace_get", Json::object());
    ASSERT_TRUE(deepest) << deepest.error().message;
    // 128 arrays plus the answer's object make 129 levels, one past the limit.
    server.on_tool("workspace_get", raw_result_text(nested_arrays(128)));
    auto deeper = call_tool(session, "workspace_get", Json::object());
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().message, "unreadable response: the answer is nested too deeply");
}

// An answer is read within the bounds the caller gives, whether its result
// comes as structured content or as JSON text: past their values it is too
// large, at once and for good.
TEST_F(ToolClientTest, AnAnswerIsReadWithinTheBoundsGiven) {
    // Builds the array 0, 1, ..., count-1, which holds count numbers plus the array itself.
    const auto numbers = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back(i);
        return list;
    };
    const struct {
        const char* name;
        ToolAnswer answer;
        bool fits;
    } cases[] = {
        // The answer's object, `jsonrpc`, `id` and `result` are 4 of the 10.
        {"structured, 10 values", ToolAnswer::structured(numbers(5)), true},
        {"structured, 11 values", ToolAnswer::structured(numbers(6)), false},
        // The text's own values are read on their own.
        {"text of 10 values", ToolAnswer::text(numbers(9).dump()), true},
        {"text of 11 values", ToolAnswer::text(numbers(10).dump()), false},
    };
    // Only max_values is lowered; the depth limit stays that of answer_json_bounds.
    const JsonBounds ten_values{.max_depth = answer_json_bounds.max_depth, .max_values = 10};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        server.on_tool("products_list", c.answer);
        auto result = call_tool(session, "products_list", Json::object(), ten_values);
        // Even an answer that is too large uses one attempt.
        EXPECT_EQ(server.tool_calls("products_list").size(), 1u);
        if (c.fits) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        // Too large is UNAVAILABLE with exit code 8 but not retryable, since the same answer would
        // fail alike.
        expect_error(result.error(), {"UNAVAILABLE", 8, false, "the answer is unexpectedly large"}, c.name);
    }
}

TEST_F(ToolClientTest, MissingMethodMeansTooOld) {
    // Both codes mean the server lacks the method, so each maps to CLI_TOO_OLD with exit code 9
    // and keeps the server's message.
    for (const std::int64_t code : {-32601, -32022}) {
        server.on_tool("product_get", ToolAnswer::rpc_error(code, "method not found"));
        auto result = call_tool(session, "product_get", Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "CLI_TOO_OLD");
        EXPECT_EQ(result.error().exit_code, 9);
        EXPECT_EQ(result.error().message, "method not found");
        // The install script of the server that refused, not the built-in one's.
        EXPECT_EQ(result.error().hint, "upgrade with: curl -fsSL " + server.url() + "/install.sh | sh");
    }
}

TEST_F(ToolClientTest, ClientErrorsWithoutJsonRpcReplyAreFailures) {
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        ExpectedError error;
    };
    // Retry-After of 7 seconds becomes 7000 ms, while a value that is not a number leaves the
    // delay unset. 418 has no mapping of its own, so it becomes a retryable INTERNAL error.
    const std::vector<Case> cases = {
        {403, {}, {"FORBIDDEN", 4, false, "access denied (HTTP 403)"}},
        {404, {}, {"NOT_FOUND", 5, false, "not found (HTTP 404)"}},
        {429, {{"Retry-After", "7"}}, {"RATE_LIMITED", 7, true, "too many requests (HTTP 429)", std::nullopt, 7000}},
        {429, {{"Retry-After", "soon"}}, {"RATE_LIMITED", 7, true, "too many requests (HTTP 429)"}},
        {418, {}, {"INTERNAL", 8, true, "request failed (HTTP 418)"}},
    };
    // A proxy's HTML page or a rate limiter's plain text is still the refusal
    // its status says.
    const std::vector<Answer> bodies = {
        Answer::json(Json::object()),
        Answer::text("<html><body>Forbidden</body></html>", 200, "text/html"),
        Answer::text("slow down"),
        Answer::text("[1]", 200, "application/json"),
    };
    for (const Case& c : cases) {
        // Each answer is copied by value, so the status and headers set for one case never carry
        // over into the shared bodies.
        for (Answer answer : bodies) {
            answer.status = c.status;
            answer.headers = c.headers;
            server.on_tool("workspace_get", ToolAnswer::raw(answer));
            auto result = call_tool(session, "workspace_get", Json::object());
            const std::string label = std::to_string(c.status) + " " + answer.body;
            ASSERT_FALSE(result) << label;
            expect_error(result.error(), c.error, label);
        }
    }
    // A 4xx that does carry a JSON-RPC result is still that result.
    server.on_tool("workspace_get", ToolAnswer::raw(Answer::json(Json{{"result", {{"structuredContent", 1}}}}, 409)));
    auto result = call_tool(session, "workspace_get", Json::object());
    ASSERT_TRUE(result);
    // The 409's result carries structured content 1, which is returned unchanged.
    EXPECT_EQ(*result, Json(1));
}

TEST_F(ToolClientTest, FailedToolsBecomeTheirErrorRecords) {
    struct Case {
        const char* name;
        Json error;
        ExpectedError expected;
    };
    // The second entry has no message, so only the first becomes a hint.
    const Json two_fields = Json::array({Json{{"field", "name"}, {"message", "is required"}}, Json{{"field", "slug"}}});
    // Codes map to exit codes: NOT_FOUND 5, VALIDATION 10, RATE_LIMITED 7, CONFLICT 6, an unknown
    // code 1. A server hint wins over field messages. A negative retry_after_ms is dropped, and a
    // server's retryable flag replaces the code's default. A missing or mistyped error object
    // gives a generic INTERNAL "tool failed".
    const std::vector<Case> cases = {
        {"not found", {{"code", "NOT_FOUND"}, {"message", "no such product"}},
         {"NOT_FOUND", 5, false, "no such product"}},
        {"fields become the hint", {{"code", "VALIDATION"}, {"message", "invalid"}, {"fields", two_fields}},
         {"VALIDATION", 10, false, "invalid", "name: is required"}},
        {"a hint wins over fields",
         {{"code", "VALIDATION"}, {"message", "invalid"}, {"fields", two_fields}, {"hint", "see docs"}},
         {"VALIDATION", 10, false, "invalid", "see docs"}},
        {"rate limit", {{"code", "RATE_LIMITED"}, {"message", "slow"}, {"retry_after_ms", 1500}},
         {"RATE_LIMITED", 7, true, "slow", std::nullopt, 1500}},
        {"negative retry_after_ms ignored", {{"code", "RATE_LIMITED"}, {"message", "slow"}, {"retry_after_ms", -1}},
         {"RATE_LIMITED", 7, true, "slow"}},
        {"retryable replaced", {{"code", "CONFLICT"}, {"message", "c"}, {"retryable", true}},
         {"CONFLICT", 6, true, "c"}},
        {"unknown code", {{"code", "WEIRD"}, {"message", "w"}}, {"WEIRD", 1, false, "w"}},
        {"no error object", nullptr, {"INTERNAL", 8, true, "tool failed"}},
        {"wrong member types", {{"code", 5}, {"message", false}}, {"INTERNAL", 8, true, "tool failed"}},
    };
    for (const Case& c : cases) {
        Json content = Json::object();
        // A null case means the structured content has no error member at all.
        if (!c.error.is_null()) content["error"] = c.error;
        server.on_tool("product_get", ToolAnswer::raw_result(Json{{"isError", true}, {"structuredContent", content}}));
        auto result = call_tool(session, "product_get", Json::object());
        ASSERT_FALSE(result) << c.name;
        expect_error(result.error(), c.expected, c.name);
    }
    // product_get is read-only by name, yet there is exactly one call per case, so a failed tool
    // is never retried.
    EXPECT_EQ(server.tool_calls("product_get").size(), cases.size()) << "a failed tool is never retried";
}

TEST_F(ToolClientTest, ControlCharactersInToolNamesAreRefusedBeforeSending) {
    // A carriage return with a line feed, a tab, and the delete character are each refused as
    // USAGE with exit code 2. The name goes into the Mcp-Name header, and none of these ever
    // reaches the server.
    for (const char* name : {"x_get\r\nX-Evil: 1", "a\tb", "del\x7f"}) {
        auto result = call_tool(session, name, Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "USAGE");
        EXPECT_EQ(result.error().exit_code, 2);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(FieldErrorMessages, SkipsIncompleteEntries) {
    // An entry is kept only when both field and message are strings. The entry without a message,
    // the bare string, and the numeric field are skipped.
    const Json fields = Json::array({Json{{"field", "a"}, {"message", "m"}}, Json{{"field", "b"}}, Json("x"),
                                     Json{{"field", 1}, {"message", "n"}}, Json{{"field", "c"}, {"message", "o"}}});
    EXPECT_EQ(field_error_messages(fields), (std::vector<ServerText>{"a: m", "c: o"}));
    const Json two = Json::array({Json{{"field", "a"}, {"message", "m"}}, Json{{"field", "c"}, {"message", "o"}}});
    // parse_tool_error joins the field messages with "; " to form the hint.
    EXPECT_EQ(parse_tool_error(Json{{"fields", two}}).hint, "a: m; c: o");
}

}  // namespace
}  // namespace qiv
