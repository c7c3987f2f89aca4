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

// How long a connect to PGlite is tried again. Tests that use PGlite are named *PGlite* and hold
// ctest's lock on it (cmake/Vorn.cmake), so no other program holds the server; the server only
// sees a previous client's close a moment after it was sent, and refuses a new client until then.
inline constexpr int pgliteFreeMilliseconds = 10000;

// A connected session to PGlite, or null when none could be had in time. The server takes one
// client at a time (several would share its single backend and interleave their protocol
// messages): disconnect before the next session of the same test connects.
inline std::unique_ptr<PostgresSession>
connectedPGliteSession(int timeoutMilliseconds = pgliteFreeMilliseconds) {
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
