// The requests of the browser sign-in: asking the server for a one-time
// code, polling whether the device has been approved; and the revocation of
// a key, when a sign-in cannot keep it or at logout.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "api/http_client.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"

namespace qiv {

// The server's answer to the device start, as the sign-in uses it.
struct DeviceCode {
    ServerText user_code;
    ServerText verification_uri_complete;
    ServerText device_code;
    std::uint64_t interval = 5;     // seconds between polls
    std::uint64_t expires_in = 600;  // seconds the code lives

    friend bool operator==(const DeviceCode&, const DeviceCode&) = default;
};

// POSTs {"device_name", "client"} to "{api_url}/api/v1/cli/device". Gives the
// answer of HTTP 200 or 201 (null when it is not JSON). Fails with
// RATE_LIMITED "too many login attempts; wait a minute" on HTTP 429, with
// UNAVAILABLE "login could not start (HTTP {})" on any other status, and with
// the network error when no answer came.
Result<JsonValue> start_device_login(const HttpClient& http, const ServerText& api_url,
                                     const std::string& device_name);

// Reads the device-start answer. A member that is absent or of another type
// gives the empty text, or 5 and 600 seconds for `interval` and `expires_in`
// (also for a negative or fractional number). An answer without a
// `device_code` or a `user_code` text is of no use: UNAVAILABLE "login could
// not start (the server sent no code)". A text over max_server_text_bytes is
// never shown nor sent back: UNAVAILABLE "login could not start (`{member}`
// is too long)", not retryable.
Result<DeviceCode> read_device_code(const JsonValue& answer);

// What one poll of an approval gave, when it gave no error record.
struct DeviceApproved {
    JsonValue answer;
};
struct DeviceRefused {
    ServerText error;  // the OAuth error text, e.g. "authorization_pending"
};
using DevicePoll = std::variant<DeviceApproved, DeviceRefused>;

// POSTs {"device_code"} to "{api_url}/api/v1/cli/device/token" (no
// redirect is followed: the code is worth a key). HTTP 200 is the approval;
// 400 the answer's `error` text (else "invalid_grant"); 429 "slow_down";
// 409 the error CONFLICT with the answer's `detail` (else "could not create
// the key"); any other status UNAVAILABLE "login failed (HTTP {})", retryable
// unless the status is a 4xx; no answer the network error.
Result<DevicePoll> poll_device_token(const HttpClient& http, const ServerText& api_url,
                                     const ServerText& device_code);

// POSTs the key, form-encoded as `token`, to "{api_url}/oauth/revoke" (no
// header carries it, and no redirect is followed). Success is HTTP 200 or
// 204; any other status is UNAVAILABLE "revoke failed (HTTP {})", no answer
// the network error naming the revocation address.
Result<void> revoke_api_key(const HttpClient& http, const ServerText& api_url, const std::string& key);

}  // namespace qiv
