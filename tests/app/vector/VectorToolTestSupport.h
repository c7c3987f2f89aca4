#pragma once

#include "postgres/Introspector.h"
#include "support/PGliteTestServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QStringList>

#include <functional>

namespace vorn::test {

// A workspace on the PGlite server (pgvector) that is never connected itself: the vector tools
// open their own side session, and PGlite takes one client at a time, so the fixture's own
// session is closed before a tool runs. Name the suite *PGlite* (it holds ctest's lock on PGlite).
class PGliteToolTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
        schema = uniqueName(QStringLiteral("vectools"));
        ws = workspace(pgliteTestConfig(), std::nullopt);
        onServer({QStringLiteral("CREATE EXTENSION IF NOT EXISTS vector"),
                  QStringLiteral("CREATE SCHEMA %1").arg(schema)});
    }
    void TearDown() override {
        // PGlite ignores cancel requests and keeps their connection open, so after a stop its one
        // connection may stay taken until this process ends; the in-memory database goes with
        // the server anyway.
        if (!schema.isEmpty() && ws)
            if (auto session = connectedPGliteSession(5000)) {
                run(*session, QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema));
                await(session->disconnect());
            }
        WorkspaceTest::TearDown();
    }

    // Runs the statements on a session of the test's own, closed again before returning.
    void onServer(const QStringList& statements) {
        auto session = connectedPGliteSession();
        ASSERT_TRUE(session) << "PGlite stayed busy";
        for (const QString& sql : statements)
            run(*session, sql);
        await(session->disconnect());
    }

    // The table "documents" of the screenshots: 3000 random vectors of 32 dimensions, with the
    // index `indexSQL` makes (%1 is the schema).
    void makeDocuments(const QString& indexSQL) {
        onServer({QStringLiteral("CREATE TABLE %1.documents (id int PRIMARY KEY, "
                                 "embedding vector(32))")
                      .arg(schema),
                  QStringLiteral("INSERT INTO %1.documents SELECT n, (SELECT array_agg(random()) "
                                 "FROM generate_series(1, 32) WHERE n > 0)::vector "
                                 "FROM generate_series(1, 3000) n")
                      .arg(schema),
                  indexSQL.arg(schema)});
    }

    // The table as the catalog reader describes it, with the given row estimate.
    RelationInfo relation(const QString& table, qint64 estimatedRows = 1000) const {
        RelationInfo info;
        info.schema = schema;
        info.name = table;
        info.estimatedRowCount = estimatedRows;
        return info;
    }
    QList<IndexInfo> indexes(const QString& table) {
        auto session = connectedPGliteSession();
        EXPECT_TRUE(session) << "PGlite stayed busy";
        if (!session)
            return {};
        const QueryResult oid =
            run(*session, QStringLiteral("SELECT '%1.%2'::regclass::oid::int").arg(schema, table));
        auto found = await(Introspector(*session).indexes(quint32(firstText(oid).toUInt())));
        await(session->disconnect());
        EXPECT_TRUE(found.ok());
        return found.ok() ? found.value() : QList<IndexInfo>{};
    }

    // Runs the tool until its side session got the server: PGlite may not have seen the fixture's
    // own session close yet, which makes the side session fail to connect. `settled` tells a
    // finished run from one that could not connect.
    template <typename Model> void runOnServer(Model& model, const std::function<bool()>& settled) {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            await(model.run());
            await(model.finishTasks());
            if (settled() || timer.elapsed() > pgliteFreeMilliseconds)
                return;
            QThread::msleep(100);
        }
    }

    QString schema;
    WorkspaceModel* ws = nullptr;
};

} // namespace vorn::test
