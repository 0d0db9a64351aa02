#include "api/tool_client.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include "api/session.hpp"
#include "output/output.hpp"
#include "update/install_hints.hpp"

namespace qiv {
namespace {

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// The JSON-RPC error code as a signed 64-bit integer; 0 for anything else.
std::int64_t rpc_error_code(const JsonValue& error) {
    if (!error.is_object()) return 0;
    const auto it = error.find("code");
    if (it == error.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

std::string rpc_error_message(const JsonValue& error) {
    if (error.is_object()) {
        if (const auto it = error.find("message"); it != error.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return "request failed";
}

CliError map_rpc_error(const JsonValue& error, std::string_view name) {
    const std::int64_t code = rpc_error_code(error);
    std::string message = rpc_error_message(error);
    if (code == -32601 || code == -32022) return CliError::cli_too_old(std::move(message)).with_hint(upgrade_hint());
    if (code == -32602 && message.starts_with("unknown tool")) {
        return CliError::cli_too_old("the server has no tool `" + std::string(name) +
                                     "`; it may be older or newer than this CLI");
    }
    return error_from_code(std::string(error_code::internal), std::move(message));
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

// A client error answer that carries no JSON-RPC reply of its own.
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

bool is_read_only_tool(std::string_view name) {
    return name.ends_with("_list") || name.ends_with("_get") || name == "context_search" ||
           name == "application_export";
}

Result<JsonValue> rpc_post(const std::string& mcp_url, const std::string& key, const HttpClient& http,
                           std::string_view method, const JsonValue& params, bool retry_safe) {
    std::string name;
    if (params.is_object()) {
        if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    }
    // The name travels in a header: a line break in it would forge headers.
    if (has_control_character(name)) return fail(CliError::usage("a tool name cannot hold control characters"));

    JsonValue envelope = JsonValue::object();
    envelope["jsonrpc"] = "2.0";
    envelope["id"] = 1;
    envelope["method"] = std::string(method);
    envelope["params"] = params;

    HttpRequest request;
    request.method = "POST";
    request.url = mcp_url;
    request.headers = {
        {"Authorization", "Bearer " + key},
        {"MCP-Protocol-Version", std::string(mcp_protocol_version)},
        {"Mcp-Method", std::string(method)},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
    };
    if (!name.empty()) request.headers.push_back({"Mcp-Name", name});
    request.body = to_json_compact(envelope);

    static constexpr std::array<int, 3> retry_waits{0, 1, 3};
    const std::size_t attempts = retry_safe ? retry_waits.size() : 1;
    CliError last = CliError::unavailable("no attempt made");

    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        if (const int wait = retry_waits[attempt]; wait > 0 && http.sleep) http.sleep(std::chrono::seconds(wait));
        print_verbose(http.verbose, "POST " + mcp_url + " " + std::string(method) + " " + name + " (attempt " +
                                        std::to_string(attempt + 1) + ")");
        auto answer = http.send(request);
        std::uint16_t status = 0;
        if (answer) {
            status = answer->status;
        } else if (!answer.error().timed_out && answer.error().status != 0) {
            status = answer.error().status;  // the answer began but its body broke off
        } else if (answer.error().setup_failed) {
            // Nothing was sent and another attempt cannot change that.
            return fail(network_error(answer.error(), mcp_url));
        } else {
            last = network_error(answer.error(), mcp_url);
            continue;
        }
        if (status == 401) {
            return fail(CliError::unauthenticated("the API key was rejected (invalid, expired or revoked)"));
        }
        if (status >= 500) {
            last = CliError::unavailable("server error (HTTP " + std::to_string(status) + ")");
            continue;
        }
        if (!answer) return fail(CliError::unavailable("unreadable response: " + answer.error().description));
        const HttpResponse& response = *answer;
        JsonValue reply = JsonValue::parse(response.body, nullptr, false);
        if (reply.is_discarded()) return fail(CliError::unavailable("unreadable response: the answer is not JSON"));

        const bool is_object = reply.is_object();
        if (is_object && reply.contains("error")) return fail(map_rpc_error(reply["error"], name));
        const bool has_result = is_object && reply.contains("result");
        // A refusal without a JSON-RPC reply must not pass for an empty result.
        if (!has_result && response.status >= 400 && response.status <= 499) return fail(status_error(response));
        return has_result ? reply["result"] : JsonValue(nullptr);
    }
    return fail(std::move(last));
}

std::optional<std::string> format_field_error(const JsonValue& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto field = entry.find("field");
    const auto message = entry.find("message");
    if (field == entry.end() || message == entry.end() || !field->is_string() || !message->is_string()) {
        return std::nullopt;
    }
    return field->get<std::string>() + ": " + message->get<std::string>();
}

std::vector<std::string> field_error_messages(const JsonValue& fields) {
    std::vector<std::string> out;
    if (!fields.is_array()) return out;
    for (const JsonValue& entry : fields) {
        if (auto text = format_field_error(entry)) out.push_back(std::move(*text));
    }
    return out;
}

CliError parse_tool_error(const JsonValue& error) {
    const auto text_member = [&](const char* member) -> std::optional<std::string> {
        if (!error.is_object()) return std::nullopt;
        const auto it = error.find(member);
        if (it == error.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    CliError e = error_from_code(text_member("code").value_or(std::string(error_code::internal)),
                                 text_member("message").value_or("tool failed"));
    if (!error.is_object()) return e;
    if (const auto it = error.find("retryable"); it != error.end() && it->is_boolean()) e.retryable = it->get<bool>();
    if (const auto it = error.find("retry_after_ms"); it != error.end() && it->is_number_unsigned()) {
        e.retry_after_ms = it->get<std::uint64_t>();
    }
    if (auto hint = text_member("hint")) e.hint = std::move(*hint);
    if (const auto it = error.find("fields"); it != error.end() && it->is_array() && !it->empty()) {
        const std::vector<std::string> messages = field_error_messages(*it);
        if (!e.hint && !messages.empty()) {
            std::string joined;
            for (const std::string& m : messages) {
                if (!joined.empty()) joined += "; ";
                joined += m;
            }
            e.hint = std::move(joined);
        }
    }
    return e;
}

Result<JsonValue> tools_call(const std::string& mcp_url, const std::string& key, const HttpClient& http,
                             std::string_view tool, const JsonValue& arguments, bool retry_safe) {
    JsonValue params = JsonValue::object();
    params["name"] = std::string(tool);
    params["arguments"] = arguments;
    auto result = rpc_post(mcp_url, key, http, "tools/call", params, retry_safe);
    if (!result) return fail(std::move(result.error()));
    const JsonValue& value = *result;
    const auto member = [&](const char* name) -> JsonValue {
        if (!value.is_object()) return nullptr;
        const auto it = value.find(name);
        return it == value.end() ? JsonValue(nullptr) : *it;
    };

    const JsonValue is_error = member("isError");
    if (is_error.is_boolean() && is_error.get<bool>()) {
        const JsonValue structured = member("structuredContent");
        JsonValue error = nullptr;
        if (structured.is_object()) {
            if (const auto it = structured.find("error"); it != structured.end()) error = *it;
        }
        return fail(parse_tool_error(error));
    }

    JsonValue structured = member("structuredContent");
    if (!structured.is_null()) {
        if (structured.is_object() && structured.size() == 1 && structured.contains("result")) {
            return structured["result"];
        }
        return structured;
    }

    const JsonValue content = member("content");
    std::string text = "null";
    if (content.is_array() && !content.empty() && content[0].is_object()) {
        if (const auto it = content[0].find("text"); it != content[0].end() && it->is_string()) {
            text = it->get<std::string>();
        }
    }
    JsonValue parsed = JsonValue::parse(text, nullptr, false);
    if (parsed.is_discarded()) return JsonValue(nullptr);
    return parsed;
}

Result<JsonValue> call_tool(const Session& session, std::string_view tool, const JsonValue& arguments) {
    return tools_call(session.mcp_url, session.key, session.http, tool, arguments, is_read_only_tool(tool));
}

Result<JsonValue> list_tools(const Session& session) {
    return rpc_post(session.mcp_url, session.key, session.http, "tools/list", JsonValue::object(), true);
}

}  // namespace qiv
