#include "main/main_task.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "json/value.hpp"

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

TEST(ExceptionError, IsLocal) {
    const CliError e = exception_error(std::make_exception_ptr(std::bad_alloc()));
    EXPECT_EQ(e.code, "LOCAL");
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_FALSE(e.retryable);
}

}  // namespace
}  // namespace qiv
