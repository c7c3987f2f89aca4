#pragma once

#include "postgres/PostgresSession.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QThread>

#include <memory>

namespace vorn::test {

// The PGlite server scripts/test starts (scripts/servers/pglite.sh): PostgreSQL 18 with pgvector
// 0.8, no TLS. Guard a test with VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT") first.
//
// VORN_TEST_PGLITE_HOST, VORN_TEST_PGLITE_PORT, VORN_TEST_PGLITE_DATABASE, VORN_TEST_PGLITE_USER
inline ConnectionConfig pgliteTestConfig() {
    ConnectionConfig config;
    config.host = env("VORN_TEST_PGLITE_HOST").value_or(QStringLiteral("127.0.0.1"));
    config.port = env("VORN_TEST_PGLITE_PORT").value_or(QString()).toInt();
    config.database = env("VORN_TEST_PGLITE_DATABASE").value_or(QStringLiteral("postgres"));
    config.username = env("VORN_TEST_PGLITE_USER").value_or(QStringLiteral("postgres"));
    config.sslMode = SSLMode::disable;
    return config;
}

// A connected session to PGlite, or null when none could be had in time. The server takes one
// client at a time (several would share its single backend and interleave their protocol
// messages), so tests running in parallel wait their turn: a refused connect is tried again.
// Disconnect promptly to let the next test in.
inline std::unique_ptr<PostgresSession> connectedPGliteSession(int timeoutMilliseconds = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (true) {
        auto session = std::make_unique<PostgresSession>(pgliteTestConfig(), std::nullopt);
        if (await(session->connect()).ok())
            return session;
        if (timer.elapsed() > timeoutMilliseconds)
            return nullptr;
        QThread::msleep(50);
    }
}

} // namespace vorn::test
