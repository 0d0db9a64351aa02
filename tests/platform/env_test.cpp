/*
 * Checks that env_present treats a variable that is set but empty as present, and one whose value
 * is not valid UTF-8 like an unset one.
 */
#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qiv {
namespace {

TEST(Env, InvalidUtf8CountsAsUnsetAndEmptyAsPresent) {
    ::setenv("QIV_TEST_ENV_EMPTY", "", 1);
    ::setenv("QIV_TEST_ENV_BAD", "\xFF", 1);
    ::unsetenv("QIV_TEST_ENV_NONE");
    EXPECT_TRUE(env_present("QIV_TEST_ENV_EMPTY"));
    EXPECT_EQ(env_text("QIV_TEST_ENV_EMPTY"), "");
    EXPECT_FALSE(env_present("QIV_TEST_ENV_BAD"));
    EXPECT_FALSE(env_present("QIV_TEST_ENV_NONE"));
}

}  // namespace
}  // namespace qiv
