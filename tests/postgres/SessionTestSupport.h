#pragma once

#include "postgres/PostgresSession.h"
#include "support/AwaitTask.h"
#include "support/PostgresTestServer.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vorn::test {

// A session to the TLS test server, connected; fails the test when it cannot connect.
inline std::unique_ptr<PostgresSession>
connectedSession(ConnectionConfig config = postgresTestConfig()) {
    auto session = std::make_unique<PostgresSession>(config, postgresTestPassword());
    auto connected = await(session->connect());
    EXPECT_TRUE(connected.ok()) << qPrintable(connected.ok() ? QString()
                                                             : connected.error().userDescription());
    return session;
}

// Runs one statement that must succeed.
inline QueryResult run(DatabaseSession& session, const QString& sql, SQLParameters parameters = {},
                       qint64 rowLimit = DatabaseSession::noRowLimit) {
    auto result = await(session.execute(sql, std::move(parameters), rowLimit));
    EXPECT_TRUE(result.ok()) << qPrintable(sql) << ": "
                             << qPrintable(result.ok() ? QString()
                                                       : result.error().userDescription());
    return result.ok() ? std::move(result).value() : QueryResult{};
}

// Creates the extension in public when the server offers it and it is missing; says whether it is
// there. Tests share the extensions and never drop them; the lock keeps tests that run at the same
// time from creating one twice.
inline bool ensureExtension(DatabaseSession& session, const QString& name) {
    const QueryResult available = run(
        session, QStringLiteral("SELECT 1 FROM pg_available_extensions WHERE name = $1"), {name});
    if (available.rows.isEmpty())
        return false;
    run(session, QStringLiteral("DO $$BEGIN PERFORM pg_advisory_xact_lock(7201); "
                                "CREATE EXTENSION IF NOT EXISTS %1 SCHEMA public; END$$")
                     .arg(name));
    return true;
}

inline QString firstText(const QueryResult& result) {
    if (result.rows.isEmpty() || result.rows[0].values.isEmpty())
        return QStringLiteral("<no value>");
    return result.rows[0].values[0].displayText();
}

} // namespace vorn::test
