#include "api/device_login.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "config/records.hpp"

namespace qiv {
namespace {

std::uint64_t seconds_of(const JsonValue& object, const char* name, std::uint64_t fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return fallback;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const std::int64_t value = it->get<std::int64_t>();
    return value >= 0 ? static_cast<std::uint64_t>(value) : fallback;
}

}  // namespace

Result<JsonValue> start_device_login(const HttpClient& http, const ServerText& api_url,
                                     const std::string& device_name) {
    JsonValue body = JsonValue::object();
    body["device_name"] = device_name;
    body["client"] = user_agent();
    auto answer = post_json(http, api_url.followed_by("/api/v1/cli/device"), body);
    if (!answer) return fail(std::move(answer.error()));
    auto& [status, value] = *answer;
    if (status == 200 || status == 201) return std::move(value);
    if (status == 429) {
        return fail(error_from_code(std::string(error_code::rate_limited), "too many login attempts; wait a minute"));
    }
    return fail(CliError::unavailable("login could not start (HTTP " + std::to_string(status) + ")"));
}

Result<DeviceCode> read_device_code(const JsonValue& answer) {
    DeviceCode code;
    code.user_code = text_member(answer, "user_code").value_or("");
    code.verification_uri_complete = text_member(answer, "verification_uri_complete").value_or("");
    code.device_code = text_member(answer, "device_code").value_or("");
    code.interval = seconds_of(answer, "interval", code.interval);
    code.expires_in = seconds_of(answer, "expires_in", code.expires_in);
    // Without both codes the user has nothing to approve and the polling
    // nothing to ask about.
    if (code.device_code.empty() || code.user_code.empty()) {
        return fail(CliError::unavailable("login could not start (the server sent no code)"));
    }
    // The codes and the address are shown to the user or sent back: none of
    // them needs more than a server text may hold. The same server sends the
    // same text again: asking anew does not help.
    if (const std::optional<std::string_view> name = overlong_server_text({
            {"user_code", &code.user_code},
            {"verification_uri_complete", &code.verification_uri_complete},
            {"device_code", &code.device_code},
        })) {
        return fail(
            CliError::unavailable("login could not start (`" + std::string(*name) + "` is too long)").not_retryable());
    }
    return code;
}

Result<DevicePoll> poll_device_token(const HttpClient& http, const ServerText& api_url,
                                     const ServerText& device_code) {
    JsonValue body = JsonValue::object();
    body["device_code"] = device_code;
    auto answer = post_json(http, api_url.followed_by("/api/v1/cli/device/token"), body, false);
    if (!answer) return fail(std::move(answer.error()));
    auto& [status, value] = *answer;
    switch (status) {
        case 200:
            return DevicePoll{DeviceApproved{std::move(value)}};
        case 400:
            return DevicePoll{DeviceRefused{text_member(value, "error").value_or("invalid_grant")}};
        case 409: {
            const std::optional<ServerText> detail = text_member(value, "detail");
            return fail(CliError::make(std::string(error_code::conflict), exit_code::conflict,
                                       detail ? Message::server(*detail) : Message("could not create the key")));
        }
        case 429:
            return DevicePoll{DeviceRefused{"slow_down"}};
        default: {
            CliError failed = CliError::unavailable("login failed (HTTP " + std::to_string(status) + ")");
            // A refusal of the request itself (an endpoint gone, a proxy that
            // says no) does not pass with waiting; a server error may.
            failed.retryable = status < 400 || status > 499;
            return fail(std::move(failed));
        }
    }
}

Result<void> revoke_api_key(const HttpClient& http, const ServerText& api_url, const std::string& key) {
    const ServerText url = api_url.followed_by("/oauth/revoke");
    // The key is in the body: never let a redirect carry it elsewhere.
    auto answer = send_post(http, url, "application/x-www-form-urlencoded", "token=" + form_encode(key), false);
    const std::optional<std::uint16_t> status = answered_status(answer);
    if (status == 200 || status == 204) return {};
    if (!status) return fail(network_error(answer.error(), url));
    return fail(CliError::unavailable("revoke failed (HTTP " + std::to_string(*status) + ")"));
}

}  // namespace qiv
