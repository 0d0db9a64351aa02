// `login`: the common start and the browser device flow.
#include "main/login.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "api/server_check.hpp"
#include "api/session.hpp"
#include "config/addresses.hpp"
#include "config/context.hpp"
#include "config/key_store.hpp"
#include "platform/browser.hpp"
#include "platform/prompt.hpp"

namespace qiv {
namespace {

using Clock = std::chrono::steady_clock;

// `seconds` as a duration of the monotonic clock, or its largest duration.
Clock::duration seconds_on_clock(std::uint64_t seconds) {
    constexpr auto most = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (seconds >= static_cast<std::uint64_t>(most)) return Clock::duration::max();
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// `start` plus `seconds`; a deadline too far off to be told is one that
// never passes.
Clock::time_point deadline_after(Clock::time_point start, std::uint64_t seconds) {
    const Clock::duration span = seconds_on_clock(seconds);
    if (span >= Clock::time_point::max() - start) return Clock::time_point::max();
    return start + span;
}

// The pause before the next poll: the interval, but never longer than it
// takes to pass the deadline (a code that has run out is told at once).
Clock::duration pause_before_poll(Clock::time_point now, Clock::time_point deadline, std::uint64_t interval) {
    const Clock::duration full = seconds_on_clock(interval);
    if (deadline == Clock::time_point::max()) return full;
    const Clock::duration until_past = deadline - now + std::chrono::milliseconds(1);
    return std::clamp(until_past, Clock::duration::zero(), full);
}

// The least time between two polls of one sign-in; only the first poll may
// come at once (an interval of 0).
constexpr std::uint64_t min_seconds_between_polls = 1;

CliError code_expired(const CommandLine& again) {
    return CliError::unauthenticated("the login code expired").with_hint("run " + again.framed() + " again");
}

// The code ran out while no poll had an answer: the server was never asked,
// and `last`, the failure of the last poll, says why.
CliError code_expired_unasked(CliError last, const CommandLine& again) {
    last.message = "the login code expired while the server could not be asked: " + last.message;
    last.hint = code_expired(again).hint;
    return last;
}

// The longest wait for an approval, whatever life the server gives the code:
// 30 minutes.
constexpr std::uint64_t max_approval_wait_seconds = 30 * 60;

// The server to sign in to, and the sign-in that asks for it again.
struct LoginServer {
    std::string url;
    CommandLine again;  // "qiv login other", "qiv --remote other login", ...
};

// The server to sign in to: REMOTE, else the one named by --remote,
// QIV_REMOTE or QIV_HOST, else the context's. The command carries what
// picked it (printed_selectors), so that it signs in there in a shell
// without the variables: REMOTE, else --remote (with QIV_HOST's value where
// that named it), else the -w that decided the context.
Result<LoginServer> login_server(const GlobalOptions& cli, const LoginArgs& args, const Config& config) {
    ContextRequest request = context_request(cli);
    const std::optional<std::string> named = args.remote ? args.remote : explicit_server(request);
    if (named) {
        Result<ServerRef> ref = find_remote(config, *named);
        if (!ref) return fail(std::move(ref.error()));
        if (args.remote) return LoginServer{ref->url, CommandLine().word("login").value(*args.remote)};
        const ContextRequest server_only{request.remote, std::nullopt, false, request.host};
        const Context on_server{ref->url, ref->remote, std::nullopt};
        return LoginServer{ref->url,
                           qiv_command(printed_selectors(server_only, on_server, config, ActsOn::server)).word("login")};
    }
    // Signing in to a workspace is how it gets a profile: one without any
    // has no say in the server.
    if (request.workspace && match_workspace(config, *request.workspace).profiles.empty()) request.workspace.reset();
    Result<Context> context = resolve_context(request, config);
    if (!context) return fail(std::move(context.error()));
    const ContextRequest selectors =
        printed_selectors(ContextRequest{std::nullopt, request.workspace}, *context, config, ActsOn::server);
    return LoginServer{context->server, qiv_command(selectors).word("login")};
}

// Adds and saves a remote for a server that has none, before the sign-in.
Result<void> add_remote_for(const std::string& server, ConfigStore& store, const Output& output) {
    Result<const Config*> loaded = store.load();
    if (!loaded) return fail(std::move(loaded.error()));
    if (find_remote_by_url(**loaded, server)) return {};
    std::optional<std::string> added;
    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        added.reset();
        if (!find_remote_by_url(edit.config, server)) added = ensure_remote(edit.config, server);
        return {};
    });
    if (!changed) return changed;
    if (added) print_note(output, "Added remote " + framed(*added) + " → " + server + ".");
    return {};
}

// The code lines on standard error, also with -q: without them nobody can
// approve the device.
void show_code(const Output& output, const DeviceCode& code) {
    if (output.json) {
        JsonValue notice = JsonValue::object();
        notice["action"] = "approve_in_browser";
        notice["user_code"] = code.user_code;
        notice["url"] = code.verification_uri_complete;
        notice["expires_in"] = code.expires_in;
        (void)write_json_line(STDERR_FILENO, notice);
        return;
    }
    (void)write_text_output(STDERR_FILENO, message_text("First, copy your one-time code: " +
                                                        Message::server(code.user_code) +
                                                        "\nThen approve this device at: " +
                                                        Message::server(code.verification_uri_complete) + "\n"));
}

// The error of a sign-in that could not keep the key the server made for
// it: the key is revoked, and the error says so; where that fails too, it
// names the key (its prefix) and where to revoke it.
CliError unkept_key_error(CliError error, const HttpClient& http, const Discovery& discovery,
                          const Approval& approval) {
    if (revoke_api_key(http, discovery.api_url, approval.key)) {
        error.message += "; the new key was revoked on the server";
        return error;
    }
    const JsonValue* prefix = json_at(approval.record, "/prefix");
    // A prefix is short; anything else from the server is not repeated.
    const bool named = prefix != nullptr && prefix->is_string() && !prefix->get_ref<const std::string&>().empty() &&
                       prefix->get_ref<const std::string&>().size() <= 32;
    // The prefix is the server's words.
    const Message named_key =
        named ? Message::server(ServerText(prefix->get<std::string>())) + "… " : Message();
    error.message += "; the new key " + named_key + "could not be revoked and is still valid";
    return std::move(error).with_hint("revoke it in Settings › Agents & CLI");
}

Result<JsonValue> device_login(const GlobalOptions& cli, const LoginArgs& args, const Output& output,
                               ConfigStore& store, const HttpClient& http, const LoginServer& server,
                               const Discovery& discovery, const WaitClock& clock) {
    // The key the server makes at the end must be kept: what would stop the
    // sign-in from saving it is found before there is one.
    if (Result<void> writable = store.check_writable(); !writable) return fail(std::move(writable.error()));
    Result<JsonValue> started = start_device_login(http, discovery.api_url, device_name());
    if (!started) return fail(std::move(started.error()));
    Result<DeviceCode> code = read_device_code(*started);
    if (!code) return fail(std::move(code.error()));

    show_code(output, *code);
    // The opener takes web addresses only; anything else is left for the
    // user to read.
    const bool opened = !args.no_browser && may_prompt(cli.no_input) && open_in_browser(code->verification_uri_complete.sent());
    print_note(output, opened ? "Opened your browser. Waiting for approval…" : "Waiting for approval…");

    Result<JsonValue> answer = wait_for_approval(http, discovery.api_url, *code, clock, server.again);
    if (!answer) return fail(std::move(answer.error()));
    Result<Approval> approval = read_approval(*answer, server.again);
    if (!approval) return fail(std::move(approval.error()));
    Result<SignIn> signed_in = record_login(store, server.url, approval->key, approval->record, server.again);
    if (!signed_in) return fail(unkept_key_error(std::move(signed_in.error()), http, discovery, *approval));

    print_note(output, sign_in_message(*signed_in, SignInRoad::browser));
    const Profile& profile = signed_in->profile;
    if (const std::optional<Message> note = key_file_note(profile, SignInRoad::browser)) print_note(output, *note);
    JsonValue result = device_login_result(profile);
    note_previous_key(output, *signed_in, result);
    return result;
}

}  // namespace

CommandLine plain_login() { return CommandLine().word("login"); }

CliError login_incomplete(const CommandLine& again) {
    return CliError::unauthenticated("the login could not be completed")
        .with_hint("run " + again.framed() + " again; if a key was created, revoke it in Settings");
}

WaitClock WaitClock::system() {
    return WaitClock{
        .now = [] { return Clock::now(); },
        .sleep = [](Clock::duration pause) { std::this_thread::sleep_for(pause); },
    };
}

Result<JsonValue> wait_for_approval(const HttpClient& http, const ServerText& api_url, const DeviceCode& code,
                                    const WaitClock& clock, const CommandLine& again) {
    const Clock::time_point deadline =
        deadline_after(clock.now(), std::min(code.expires_in, max_approval_wait_seconds));
    std::uint64_t interval = code.interval;
    bool polled = false;
    // Whether any poll had an answer; while none has, the last failure.
    bool answered = false;
    std::optional<CliError> last_failure;
    for (;;) {
        // However short the server's interval, and whether polls fail or
        // not, the server is asked at most once a second.
        const std::uint64_t seconds = polled ? std::max(interval, min_seconds_between_polls) : interval;
        clock.sleep(pause_before_poll(clock.now(), deadline, seconds));
        if (clock.now() > deadline) {
            return fail(last_failure ? code_expired_unasked(*last_failure, again) : code_expired(again));
        }
        polled = true;
        Result<DevicePoll> poll = poll_device_token(http, api_url, code.device_code);
        if (!poll) {
            // No answer, or a server error: the code may still be approved.
            if (poll.error().retryable) {
                if (!answered) last_failure = std::move(poll.error());
                continue;
            }
            return fail(std::move(poll.error()));
        }
        answered = true;
        last_failure.reset();
        if (auto* approved = std::get_if<DeviceApproved>(&*poll)) return std::move(approved->answer);
        const ServerText& refusal = std::get<DeviceRefused>(*poll).error;
        if (refusal == "authorization_pending") continue;
        if (refusal == "slow_down") {
            interval = interval > std::numeric_limits<std::uint64_t>::max() - 5 ? interval : interval + 5;
            continue;
        }
        if (refusal == "access_denied") return fail(CliError::unauthenticated("the login was denied in the browser"));
        if (refusal == "expired_token") return fail(code_expired(again));
        return fail(login_incomplete(again));
    }
}

Result<Approval> read_approval(const JsonValue& answer, const CommandLine& again) {
    const JsonValue* key = json_at(answer, "/api_key");
    const JsonValue* record = json_at(answer, "/key");
    // Recording an empty, forged or overlong key would report a sign-in that
    // no later command can use. A key may be as long as one pasted on
    // standard input, no longer. A record whose workspace can't be kept is
    // refused by record_login, which the key is revoked after.
    const bool usable = key != nullptr && key->is_string() &&
                        key->get_ref<const std::string&>().size() <= max_key_input_bytes &&
                        is_valid_api_key(key->get_ref<const std::string&>()) && record != nullptr &&
                        record->is_object();
    if (!usable) return fail(login_incomplete(again));
    return Approval{key->get<std::string>(), *record};
}

Result<JsonValue> login_command(const GlobalOptions& cli, const LoginArgs& args, const Output& output,
                                ConfigStore& store, const WaitClock& clock) {
    Result<const Config*> loaded = store.load();
    if (!loaded) return fail(std::move(loaded.error()));
    Result<LoginServer> asked = login_server(cli, args, **loaded);
    if (!asked) return fail(std::move(asked.error()));
    const std::string& server = asked->url;
    HttpClient http = build_http_client(cli.verbose);
    // A sign-in always reads the server's document anew, and caches it
    // once it has signed in: a refused sign-in changes no file.
    Result<Discovery> discovery = read_server_anew(server, http, store);
    if (!discovery) return fail(std::move(discovery.error()));
    if (Result<void> added = add_remote_for(server, store, output); !added) return fail(std::move(added.error()));

    Result<JsonValue> signed_in =
        args.with_token ? login_with_token(store, http, server, discovery->mcp_url, output,
                                           read_fd_to_end(STDIN_FILENO, max_key_input_read_bytes), asked->again)
                        : device_login(cli, args, output, store, http, *asked, *discovery, clock);
    if (signed_in) keep_discovery(store, server, *discovery);
    return signed_in;
}

}  // namespace qiv
