#include "api/tool_client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include "api/session.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "output/output.hpp"
#include "platform/install_hints.hpp"

namespace qiv {
namespace {

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// The member `name` of an object; nothing when `value` is no object or lacks it.
template <typename Json>  // JsonValue or const JsonValue
Json* member_of(Json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// The JSON-RPC error code as a signed 64-bit integer; 0 for anything else.
std::int64_t rpc_error_code(const JsonValue& error) {
    const JsonValue* it = member_of(error, "code");
    if (it == nullptr) return 0;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

// The error of a JSON-RPC error object; one that says the client is too old
// names the install script of `server`, which said so.
CliError map_rpc_error(const JsonValue& error, std::string_view name, std::string_view server) {
    const std::int64_t code = rpc_error_code(error);
    const std::optional<ServerText> said = text_member(error, "message");
    if (code == -32602 && said && said->sent().starts_with("unknown tool")) {
        return CliError::cli_too_old("the server has no tool " + framed(name) +
                                     "; it may be older or newer than this CLI");
    }
    Message message = said ? Message::server(*said) : Message("request failed");
    return code == -32601 || code == -32022
               ? CliError::cli_too_old(std::move(message)).with_hint(upgrade_hint(server))
               : error_from_code(std::string(error_code::internal), std::move(message));
}

// Whole seconds of a Retry-After header, as milliseconds.
std::optional<std::uint64_t> retry_after_ms(const HttpResponse& response) {
    const auto value = response.header("Retry-After");
    if (!value || value->empty() || value->size() > 9) return std::nullopt;
    std::uint64_t seconds = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return seconds * 1000;
}

// Whether a server's text reads as a web address and nothing more: http://
// or https:// and then printable ASCII without blanks or backquotes, so that
// shown bare in a sentence it cannot pass for more of the sentence.
bool reads_as_address(std::string_view text) {
    const bool web = text.starts_with("https://") || text.starts_with("http://");
    return web && std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7F && c != '`'; });
}

// A redirect is never followed: it would carry the tool's arguments (or turn
// the POST into a GET) to wherever the server points.
CliError redirect_error(std::uint16_t status, const std::optional<std::string>& location) {
    Message message = "unexpected redirect (HTTP " + std::to_string(status) + ")";
    if (location && !location->empty()) {
        // It stands as an address only when it reads as one.
        const ServerText where(*location);
        message += " to " + (reads_as_address(*location) ? Message::server(where) : Message::server_framed(where));
    }
    return CliError::unavailable(std::move(message));
}

// A client error answer that carries no JSON-RPC reply of its own (or no
// JSON at all: a proxy's HTML page, a rate limiter's plain text).
CliError status_error(const HttpResponse& response) {
    const std::string status = std::to_string(response.status);
    switch (response.status) {
        case 403:
            return error_from_code(std::string(error_code::forbidden), "access denied (HTTP " + status + ")");
        case 404:
            return error_from_code(std::string(error_code::not_found), "not found (HTTP " + status + ")");
        case 429: {
            CliError e = error_from_code(std::string(error_code::rate_limited), "too many requests (HTTP " + status + ")");
            e.retry_after_ms = retry_after_ms(response);
            return e;
        }
        default:
            return error_from_code(std::string(error_code::internal), "request failed (HTTP " + status + ")");
    }
}

}  // namespace

CliError unreadable_response(const Message& why) {
    return CliError::unavailable("unreadable response: " + why);
}

bool is_read_only_tool(std::string_view name) {
    return name.ends_with("_list") || name.ends_with("_get") || name == "context_search" ||
           name == "application_export";
}

Result<JsonValue> rpc_post(const std::string& server, const ServerText& mcp_url, const std::string& key,
                           const HttpClient& http, std::string_view method, const JsonValue& params, bool retry_safe,
                           JsonBounds bounds) {
    const auto named = params.find("name");
    const std::string name = named != params.end() && named->is_string() ? named->get<std::string>() : std::string();
    // The name travels in a header: a line break in it would forge headers.
    if (has_control_character(name)) return fail(CliError::usage("a tool name cannot hold control characters"));

    JsonValue envelope = JsonValue::object();
    envelope["jsonrpc"] = "2.0";
    envelope["id"] = 1;
    envelope["method"] = std::string(method);
    envelope["params"] = params;

    HttpRequest request;
    request.method = "POST";
    request.url = mcp_url.sent();
    request.headers = {
        {"Authorization", "Bearer " + key},
        {"MCP-Protocol-Version", std::string(mcp_protocol_version)},
        {"Mcp-Method", std::string(method)},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
    };
    if (!name.empty()) request.headers.push_back({"Mcp-Name", name});
    request.body = to_json_compact(envelope);
    request.follow_redirects = false;

    static constexpr std::array<int, 3> retry_waits{0, 1, 3};
    const std::size_t attempts = retry_safe ? retry_waits.size() : 1;
    CliError last;  // why the latest attempt failed

    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        if (const int wait = retry_waits[attempt]; wait > 0 && http.sleep) http.sleep(std::chrono::seconds(wait));
        print_verbose(http.verbose, "POST " + Message::server(mcp_url) + " " + std::string(method) + " " + name +
                                        " (attempt " + std::to_string(attempt + 1) + ")");
        auto answer = http.send(request);
        const std::optional<std::uint16_t> answered = answered_status(answer);
        if (!answered) {
            // Nothing was sent when setting up failed or the address can't
            // be used, and an answer too large to read would be as large
            // again: another attempt cannot change any of them.
            CliError error = network_error(answer.error(), mcp_url);
            if (!error.retryable) return fail(std::move(error));
            last = std::move(error);
            continue;
        }
        const std::uint16_t status = *answered;
        if (status == 401) {
            return fail(CliError::unauthenticated("the API key was rejected (invalid, expired or revoked)"));
        }
        if (status >= 300 && status <= 399) {
            return fail(redirect_error(status, answer ? answer->header("Location") : std::nullopt));
        }
        if (status >= 500) {
            last = server_error(status);
            continue;
        }
        if (!answer) return fail(unreadable_response(answer.error().description));
        const HttpResponse& response = *answer;
        const bool client_error = status >= 400 && status <= 499;
        auto parsed = parse_json(response.body, bounds);
        if (!parsed || !parsed->is_object()) {
            // A refusal that is no JSON-RPC answer is still a refusal.
            if (client_error) return fail(status_error(response));
            if (!parsed && parsed.error() == JsonFault::too_large) return fail(answer_too_large());
            return fail(unreadable_response(parsed ? "not a JSON-RPC answer" : std::string(describe_answer_fault(parsed.error()))));
        }
        JsonValue& reply = *parsed;

        if (const JsonValue* error = member_of(reply, "error")) return fail(map_rpc_error(*error, name, server));
        JsonValue* const result = member_of(reply, "result");
        // A refusal without a JSON-RPC reply must not pass for an empty result.
        if (result == nullptr && client_error) return fail(status_error(response));
        return result != nullptr ? std::move(*result) : JsonValue(nullptr);
    }
    return fail(std::move(last));
}

std::vector<ServerText> field_error_messages(const JsonValue& fields) {
    std::vector<ServerText> out;
    if (!fields.is_array()) return out;
    for (const JsonValue& entry : fields) {
        const std::optional<ServerText> field = text_member(entry, "field");
        const std::optional<ServerText> message = text_member(entry, "message");
        if (field && message) out.push_back(field->followed_by(": ").followed_by(message->sent()));
    }
    return out;
}

CliError parse_tool_error(const JsonValue& error) {
    const std::optional<ServerText> message = text_member(error, "message");
    const std::optional<ServerText> code = text_member(error, "code");
    CliError e = error_from_code(code ? std::string(code->sent()) : std::string(error_code::internal),
                                 message ? Message::server(*message) : Message("tool failed"));
    if (const JsonValue* it = member_of(error, "retryable"); it != nullptr && it->is_boolean()) {
        e.retryable = it->get<bool>();
    }
    if (const JsonValue* it = member_of(error, "retry_after_ms"); it != nullptr && it->is_number_unsigned()) {
        e.retry_after_ms = it->get<std::uint64_t>();
    }
    std::optional<ServerText> hint = text_member(error, "hint");
    if (const JsonValue* fields = member_of(error, "fields"); fields != nullptr && !hint) {
        // Without a hint of its own, the field errors are the hint, as the
        // server's words.
        for (const ServerText& m : field_error_messages(*fields)) {
            hint = hint ? hint->followed_by("; ").followed_by(m.sent()) : m;
        }
    }
    if (hint) e.hint = Message::server(*hint);
    return e;
}

Result<JsonValue> tools_call(const std::string& server, const ServerText& mcp_url, const std::string& key,
                             const HttpClient& http, std::string_view tool, const JsonValue& arguments,
                             bool retry_safe, JsonBounds bounds) {
    JsonValue params = JsonValue::object();
    params["name"] = std::string(tool);
    params["arguments"] = arguments;
    auto result = rpc_post(server, mcp_url, key, http, "tools/call", params, retry_safe, bounds);
    if (!result) return fail(std::move(result.error()));
    JsonValue* const structured = member_of(*result, "structuredContent");

    if (const JsonValue* is_error = member_of(*result, "isError");
        is_error != nullptr && is_error->is_boolean() && is_error->get<bool>()) {
        const JsonValue* error = structured != nullptr ? member_of(*structured, "error") : nullptr;
        return fail(parse_tool_error(error != nullptr ? *error : JsonValue(nullptr)));
    }

    if (structured != nullptr && !structured->is_null()) {
        if (structured->is_object() && structured->size() == 1) {
            if (JsonValue* inner = member_of(*structured, "result")) return std::move(*inner);
        }
        return std::move(*structured);
    }

    std::string text = "null";
    if (const JsonValue* content = member_of(*result, "content");
        content != nullptr && content->is_array() && !content->empty()) {
        if (const JsonValue* part = member_of((*content)[0], "text"); part != nullptr && part->is_string()) {
            text = part->get<std::string>();
        }
    }
    auto parsed = parse_json(text, bounds);
    if (parsed) return std::move(*parsed);
    const JsonFault fault = parsed.error();
    if (fault == JsonFault::too_large) return fail(answer_too_large());
    if (fault == JsonFault::too_deep) return fail(unreadable_response(std::string(describe_answer_fault(fault))));
    return JsonValue(nullptr);
}

Result<JsonValue> call_tool(const Session& session, std::string_view tool, const JsonValue& arguments,
                            JsonBounds bounds) {
    return tools_call(session.server, session.mcp_url, session.key, session.http, tool, arguments,
                      is_read_only_tool(tool), bounds);
}

Result<JsonValue> list_tools(const Session& session) {
    return rpc_post(session.server, session.mcp_url, session.key, session.http, "tools/list", JsonValue::object(),
                    true);
}

}  // namespace qiv
