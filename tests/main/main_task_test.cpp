#include "main/main_task.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "json/value.hpp"
#include "platform/memory_reserve.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

// An exception escaping a command ends the run with a LOCAL error and exit
// code 1 in the output mode set so far: never an abort.
TEST(RunGuarded, EscapedExceptionsBecomeLocalErrors) {
    struct Case {
        const char* what;
        void (*raise)();
        bool json;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"allocation failure", [] { throw std::bad_alloc(); }, false, "error: out of memory\n"},
        {"other exception", [] { throw std::runtime_error("boom"); }, false, "error: unexpected failure: boom\n"},
        {"anything else", [] { throw 42; }, false, "error: unexpected failure\n"},
        {"in JSON mode", [] { throw std::bad_alloc(); }, true,
         R"({"error":{"code":"LOCAL","exit_code":1,"hint":null,"message":"out of memory",)"
         R"("retry_after_ms":null,"retryable":false}})"
         "\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const int code = run_guarded([&](Output& output) {
            output.json = c.json;
            c.raise();
            return 0;
        });
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown) << c.what;
    }
    EXPECT_EQ(run_guarded([](Output&) { return 7; }), 7);
}

// A run gives its memory reserve back once it is over, however it ended:
// the process then exits without it.
TEST(RunMain, GivesTheMemoryReserveBackAtTheEnd) {
    test::TempDir dir("qiv-main");
    test::EnvGuard env({"HOME", "QIV_CONFIG_DIR", "QIV_HOST", "QIV_REMOTE", "QIV_WORKSPACE", "QIV_API_KEY", "CI"});
    test::EnvGuard::set("HOME", dir.path().string());
    test::EnvGuard::set("QIV_CONFIG_DIR", (dir.path() / "config").string());
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {{"qiv", "--version"}, 0},
        {{"qiv", "--no-such-option"}, 2},
        {{"qiv", "auth", "status"}, 3},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = run_main(static_cast<int>(c.args.size()), argv.data());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.exit_code) << c.args.back() << ": " << out << err;
        EXPECT_FALSE(memory_reserve_kept()) << c.args.back();
    }
}

TEST(ExceptionError, IsLocal) {
    const CliError e = exception_error(std::make_exception_ptr(std::bad_alloc()));
    EXPECT_EQ(e.code, "LOCAL");
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_FALSE(e.retryable);
}

}  // namespace
}  // namespace qiv
