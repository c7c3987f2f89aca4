#pragma once

// The test server as the benchmarks reach it (scripts/test's VORN_TEST_PG_* variables), and the
// memory figure they report.
#include "core/ConnectionConfig.h"

#include <QByteArray>
#include <QFile>

namespace vorn::bench {

// The server without TLS, so the figures measure the client, not the encryption.
inline ConnectionConfig benchConfig() {
    ConnectionConfig config;
    config.host = qEnvironmentVariable("VORN_TEST_PG_HOST");
    config.port = qEnvironmentVariable("VORN_TEST_PG_NOSSL_PORT").toInt();
    config.database = qEnvironmentVariable("VORN_TEST_PG_DATABASE");
    config.username = qEnvironmentVariable("VORN_TEST_PG_USER");
    config.sslMode = SSLMode::disable;
    return config;
}

// Peak resident set of this process so far, in MiB (VmHWM).
inline double peakRSSMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace vorn::bench
