#pragma once

// How the tests and the benchmarks start psql against a test server: header-only, so the
// benchmarks use it without the test support library.
#include "core/ConnectionConfig.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vorn::test {

// Starts psql on `config`'s server with `password`: no psqlrc, quiet, stopping at the first
// error, with `extra` arguments after the connection's.
inline void startPsqlOn(QProcess& psql, const ConnectionConfig& config, const QString& password,
                        const QStringList& extra) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), password);
    psql.setProcessEnvironment(environment);
    psql.start(QStringLiteral("psql"),
               QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                           QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), config.host,
                           QStringLiteral("-p"), QString::number(config.port), QStringLiteral("-U"),
                           config.username, QStringLiteral("-d"), config.database} +
                   extra);
}

} // namespace vorn::test
