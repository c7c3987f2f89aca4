#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace vorn::test {

// The value of an environment variable that scripts/test sets for the servers it starts.
std::optional<QString> env(const char* name);

// True when scripts/test (or CI) started the servers, so a missing one is a failure, not a skip.
bool serversRequired();

} // namespace vorn::test

// Skips a live-server test run outside scripts/test; fails it when the servers should be there.
#define VORN_REQUIRE_ENV(name)                                                                     \
    do {                                                                                           \
        if (!::vorn::test::env(name)) {                                                            \
            if (::vorn::test::serversRequired())                                                   \
                FAIL() << "scripts/test did not provide " << (name);                               \
            GTEST_SKIP() << "needs " << (name) << ": run through scripts/test";                    \
        }                                                                                          \
    } while (false)
