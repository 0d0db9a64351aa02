/*
 * Checks how error_from_code and the named constructors fill a CliError: its code, exit code and
 * retryable flag, with hint and retry delay left empty. error_from_code matches server codes
 * exactly, and in these cases any unlisted text, lowercase or padded ones included, gives exit 1
 * and no retry.
 */
#include "errors/cli_error.hpp"

#include <gtest/gtest.h>

namespace qiv {
namespace {

TEST(ErrorFromCode, MapsServerCodesToExitCodes) {
    struct Case {
        const char* code;
        int exit_code;
        bool retryable;
    };
    const Case cases[] = {
        {"UNAUTHENTICATED", 3, false}, {"FORBIDDEN", 4, false},  {"NOT_FOUND", 5, false},
        {"CONFLICT", 6, false},        {"INVALID_TRANSITION", 6, false},
        {"RATE_LIMITED", 7, true},     {"AI_UNAVAILABLE", 8, true}, {"STORAGE_UNAVAILABLE", 8, true},
        {"INTERNAL", 8, true},         {"UNAVAILABLE", 8, true}, {"VALIDATION", 10, false},
        // The program's own codes are not in the server table.
        {"USAGE", 1, false},           {"LOCAL", 1, false},      {"CLI_TOO_OLD", 1, false},
        // Exact, case-sensitive, untrimmed.
        {"conflict", 1, false},        {" CONFLICT", 1, false},  {"", 1, false},
    };
    for (const Case& c : cases) {
        // The code string is stored as given even when unmatched, so "conflict" keeps its
        // lowercase.
        CliError e = error_from_code(c.code, "m");
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.exit_code, c.exit_code) << c.code;
        EXPECT_EQ(e.retryable, c.retryable) << c.code;
        EXPECT_FALSE(e.hint);
        EXPECT_FALSE(e.retry_after_ms);
    }
}

TEST(CliErrorConstructors, FixCodeExitAndRetryable) {
    struct Case {
        CliError e;
        const char* code;
        int exit_code;
        bool retryable;
    };
    // USAGE gives exit 2 from its constructor but 1 through error_from_code. make takes the exit
    // code it is given and leaves retryable false, even for UNAVAILABLE.
    const Case cases[] = {
        {CliError::local("m"), "LOCAL", 1, false},
        {CliError::usage("m"), "USAGE", 2, false},
        {CliError::unauthenticated("m"), "UNAUTHENTICATED", 3, false},
        {CliError::unavailable("m"), "UNAVAILABLE", 8, true},
        {CliError::cli_too_old("m"), "CLI_TOO_OLD", 9, false},
        {CliError::make("UNAVAILABLE", 8, "m"), "UNAVAILABLE", 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.code, c.code);
        EXPECT_EQ(c.e.exit_code, c.exit_code);
        EXPECT_EQ(c.e.retryable, c.retryable);
        EXPECT_EQ(c.e.message, "m");
        EXPECT_FALSE(c.e.hint);
        EXPECT_FALSE(c.e.retry_after_ms);
    }
}

TEST(CliErrorConstructors, WithHintReplacesTheHint) {
    // A second with_hint overwrites the first, leaving the message and exit code as they were.
    CliError e = CliError::usage("bad").with_hint("first").with_hint("second");
    EXPECT_EQ(e.hint, "second");
    EXPECT_EQ(e.message, "bad");
    EXPECT_EQ(e.exit_code, 2);
}

}  // namespace
}  // namespace qiv
