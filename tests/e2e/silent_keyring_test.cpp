// A session bus that takes connections and never answers, as a hung bus or
// keyring daemon does: every keyring call waits its whole time-out. A run
// waits on it once, and never while it holds config.lock or the signals
// that end it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A Unix socket that is listened on and never accepted from: a connection
// to it is made (it waits in the backlog), and nothing ever answers.
class SilentBus {
public:
    explicit SilentBus(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        EXPECT_LT(text.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, text.c_str(), std::min(text.size(), sizeof(address.sun_path) - 1));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 128), 0) << std::strerror(errno);
    }
    ~SilentBus() { ::close(fd_); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address() const { return "unix:path=" + path_.string(); }

    // Whether a connection comes within `within`: a keyring call has begun.
    bool connected_within(std::chrono::milliseconds within) const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, static_cast<int>(within.count())) == 1;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

class SilentKeyringE2eTest : public E2eTest {
protected:
    SilentKeyringE2eTest() {
        unset_selection_env({"QIV_NO_INPUT", "QIV_NO_KEYCHAIN", "XDG_RUNTIME_DIR"});
        fs::create_directories(scratch_dir());
        bus.emplace(scratch_dir() / "bus");
        base_env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    }

    // Twenty profiles on the remote "local", their keys in credentials.json
    // (so that a keyring that does not answer stops none of them from being
    // forgotten: each is asked about), and the remote "other".
    Json write_twenty_profiles() const {
        std::vector<std::string> slugs;
        for (int i = 1; i <= 20; ++i) slugs.push_back("ws" + std::to_string(i));
        Json config = signed_in_config(server, slugs);
        config["remotes"]["other"] = {{"url", "http://127.0.0.1:9"}};
        write_config(config);
        Json keys = Json::object();
        for (const std::string& slug : slugs) keys[account_on(server, slug)] = "qiv_key_" + slug;
        write_credentials(keys);
        return config;
    }

    FakeServer server;
    std::optional<SilentBus> bus;
};

// The keyring is asked before the change, and waited on once: the whole
// removal takes one keyring time-out, not one per profile.
TEST_F(SilentKeyringE2eTest, RemovingARemoteWaitsOnTheKeyringOnce) {
    write_twenty_profiles();
    RunOptions opts;
    opts.timeout = 60s;
    const Clock::time_point start = Clock::now();
    const RunResult removed = run({"remote", "remove", "local", "--logout"}, opts);
    // One call's three seconds, with room for a busy machine; a call per
    // profile would take a minute.
    EXPECT_LT(Clock::now() - start, 20s);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(parse_json(removed.out)["logged_out"].size(), 20u);
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_EQ(read_credentials(), Json::object());
}

// While the keyring hangs, `remote remove --logout` holds neither the lock
// nor the signals that end it: a Ctrl-C ends the run within one keyring
// call, and another run changes the configuration meanwhile.
TEST_F(SilentKeyringE2eTest, RemovingARemoteHoldsNeitherTheLockNorTheSignalsWhileTheKeyringHangs) {
    const Json config = write_twenty_profiles();
    RunOptions opts;
    opts.timeout = 60s;
    // Cut inside its first keyring call. Another run's change, while that
    // one still runs, does not wait for it (this build would give up after
    // two seconds).
    expect_interrupt_ends_soon(
        {"remote", "remove", "local", "--logout"}, [&] { return bus->connected_within(5ms); },
        [&] { return run_other(QIV_SHORT_LIMITS_BINARY, {"remote", "rename", "other", "renamed"}); }, opts);
    const Json after = read_config();
    EXPECT_EQ(after["profiles"], config["profiles"]);
    EXPECT_TRUE(after["remotes"].contains("local"));
    EXPECT_TRUE(after["remotes"].contains("renamed"));
}

}  // namespace
}  // namespace qiv::test
