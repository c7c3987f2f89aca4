#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace vorn::test {

// The value of an environment variable that scripts/test sets for the servers it starts.
std::optional<QString> env(const char* name);

// True when scripts/test (or CI) started the servers, so a missing one is a failure, not a skip.
bool serversRequired();

// Settings (QSettings, as an INI file) and the data folder (XDG_DATA_HOME, where QStandardPaths
// puts the program's data) of the test's own in `folder`, with no settings yet.
void keepSettingsAndDataIn(const QString& folder);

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
