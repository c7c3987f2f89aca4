#pragma once

// The test server as the benchmarks reach it (scripts/test's VORN_TEST_PG_* variables), and the
// memory figure they report.
#include "core/ConnectionConfig.h"
#include "tests/support/PsqlCommand.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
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

// Runs psql against the same server (through `port` when given: a proxy in front of it), stopping
// at the first error, with `extra` arguments (a -c command or a -f script) and its output
// discarded; true when it ran to the end without error.
inline bool runPsql(const QStringList& extra, quint16 port = 0) {
    ConnectionConfig config = benchConfig();
    if (port != 0)
        config.port = port;
    QProcess psql;
    psql.setStandardOutputFile(QProcess::nullDevice());
    test::startPsqlOn(psql, config, qEnvironmentVariable("VORN_TEST_PG_PASSWORD"), extra);
    return psql.waitForFinished(-1) && psql.exitStatus() == QProcess::NormalExit &&
           psql.exitCode() == 0;
}

// Runs psql with `command` (-c), as runPsql; the wall time in ms, or -1.
inline double psqlMs(const QString& command, quint16 port = 0) {
    QElapsedTimer timer;
    timer.start();
    if (!runPsql({QStringLiteral("-c"), command}, port))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// A CSV file of `rows` rows with a header (id,note,amount,at): a text with a quote and a comma in
// every tenth row, a number, a timestamp, and an empty (NULL) field in every seventh.
inline QString benchCSVText(int rows) {
    QString text = QStringLiteral("id,note,amount,at\r\n");
    text.reserve(rows * 48);
    for (int i = 1; i <= rows; ++i) {
        const QString note = i % 10 == 0 ? QStringLiteral("\"say \"\"hi\"\", then go\"")
                                         : QStringLiteral("note %1").arg(i);
        const QString amount = i % 7 == 0 ? QString() : QString::number(i * 1.25, 'f', 2);
        text += QStringLiteral("%1,%2,%3,2024-01-01 10:%4:00\r\n")
                    .arg(i)
                    .arg(note, amount)
                    .arg(i % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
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
