// `login` in process: the device name a sign-in sends, and the wait for a
// `hostname` that never ends.
#include "main/login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DeviceNameTest : public ::testing::Test {
protected:
    // A `hostname` on an otherwise empty PATH, which runs `then` after
    // printing.
    void hostname_prints(const std::string& text, const std::string& then = "") {
        const fs::path program = bin.path() / "hostname";
        std::ofstream(program) << "#!/bin/sh\nprintf '" << text << "'\n" << then;
        fs::permissions(program, fs::perms::owner_all);
    }

    test::TempDir bin{"qiv-bin"};
    test::EnvGuard env{"QIV_DEVICE_NAME", "COMPUTERNAME", "HOSTNAME", "PATH"};
};

TEST_F(DeviceNameTest, Precedence) {
    test::EnvGuard::set("PATH", bin.path().string());
    hostname_prints("from-command\\n");
    EXPECT_EQ(device_name(), "from-command");
    test::EnvGuard::set("HOSTNAME", "from-hostname");
    EXPECT_EQ(device_name(), "from-hostname");
    test::EnvGuard::set("COMPUTERNAME", "");
    EXPECT_EQ(device_name(), "CLI");
    test::EnvGuard::set("COMPUTERNAME", "from-computername");
    EXPECT_EQ(device_name(), "from-computername");
    test::EnvGuard::set("QIV_DEVICE_NAME", " mine ");
    EXPECT_EQ(device_name(), " mine ");
    test::EnvGuard::set("QIV_DEVICE_NAME", "");
    EXPECT_EQ(device_name(), "");
}

TEST_F(DeviceNameTest, TheCommandsOutput) {
    test::EnvGuard::set("PATH", bin.path().string());
    hostname_prints("  \\n");
    EXPECT_EQ(device_name(), "CLI");
    hostname_prints("box\\377\\n");
    EXPECT_EQ(device_name(), "box\xEF\xBF\xBD");
    fs::remove(bin.path() / "hostname");
    EXPECT_EQ(device_name(), "CLI");
}

// The sign-in waits for the name before it shows the code: a `hostname` that
// never ends is given two seconds, and what it said by then is not a name.
TEST_F(DeviceNameTest, AHostnameThatNeverEndsIsStopped) {
    test::EnvGuard::set("PATH", bin.path().string());
    for (const char* text : {"", "box\\n"}) {
        SCOPED_TRACE(text);
        hostname_prints(text, "exec /bin/sleep 600\n");
        const auto start = Clock::now();
        EXPECT_EQ(device_name(), "CLI");
        // Long before the ten minutes of its sleep.
        EXPECT_LT(Clock::now() - start, 30s);
    }
}

}  // namespace
}  // namespace qiv
