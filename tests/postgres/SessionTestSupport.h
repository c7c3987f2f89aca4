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

inline QString firstText(const QueryResult& result) {
    if (result.rows.isEmpty() || result.rows[0].values.isEmpty())
        return QStringLiteral("<no value>");
    return result.rows[0].values[0].displayText();
}

} // namespace vorn::test
