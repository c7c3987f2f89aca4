#pragma once

// Coordinates of the test sshd that scripts/servers/sshd.sh starts (VORN_TEST_SSH_* variables).
// Header-only so that any test binary linking VornCore can use it.

#include "core/ConnectionConfig.h"
#include "support/TestEnv.h"

namespace vorn::test {

// The test server's SSH settings for the given method; key paths come from the variable named.
inline SSHConfig sshConfig(SSHAuthMethod method, const char* keyVariable = nullptr) {
    SSHConfig config;
    config.enabled = true;
    config.host = env("VORN_TEST_SSH_HOST").value_or(QString());
    config.port = env("VORN_TEST_SSH_PORT").value_or(QStringLiteral("0")).toInt();
    config.username = env("VORN_TEST_SSH_USER").value_or(QString());
    config.authMethod = method;
    if (keyVariable != nullptr)
        config.privateKeyPath = env(keyVariable).value_or(QString());
    return config;
}

} // namespace vorn::test
