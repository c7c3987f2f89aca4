#pragma once

// The test server as the benchmarks reach it (scripts/test's VORN_TEST_PG_* variables), and the
// memory figure they report.
#include "core/ConnectionConfig.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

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

// Runs psql against the same server, stopping at the first error, with `extra` arguments (a -c
// command or a -f script) and its output discarded; true when it ran to the end without error.
inline bool runPsql(const QStringList& extra) {
    const ConnectionConfig config = benchConfig();
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("PGPASSWORD=") + qEnvironmentVariable("VORN_TEST_PG_PASSWORD");
    QProcess psql;
    psql.setEnvironment(environment);
    psql.setStandardOutputFile(QProcess::nullDevice());
    psql.start(QStringLiteral("psql"),
               QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                           QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), config.host,
                           QStringLiteral("-p"), QString::number(config.port), QStringLiteral("-U"),
                           config.username, QStringLiteral("-d"), config.database} +
                   extra);
    return psql.waitForFinished(-1) && psql.exitStatus() == QProcess::NormalExit &&
           psql.exitCode() == 0;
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
