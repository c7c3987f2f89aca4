#pragma once

#include "support/WorkspaceTestSupport.h"

#include "postgres/Introspector.h"
#include "support/PGliteTestServer.h"

#include <functional>
#include <utility>

namespace vorn::test {

// A test over a schema of its own on PGlite (pgvector); name its suite *PGlite* so that it holds
// ctest's lock on the server. PGlite takes one client at a time: the fixture's own session is open
// only while the schema is made and read, and the workspace connects once it is closed.
class PGliteWorkspaceTest : public WorkspaceTest {
protected:
    void TearDown() override {
        if (ws)
            await(ws->disconnect());
        if (auto admin = connectedPGliteSession()) {
            run(*admin, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
            await(admin->disconnect());
        }
        WorkspaceTest::TearDown();
    }

    // Makes the schema and runs `statements` in it ("%1" stands for the schema's name), then
    // reads the named tables from the catalog.
    void createSchema(const QStringList& statements, const QStringList& tableNames) {
        auto admin = connectedPGliteSession();
        ASSERT_TRUE(admin);
        // A fresh server has no extension yet, whichever test runs first.
        run(*admin, "CREATE EXTENSION IF NOT EXISTS vector");
        run(*admin, "CREATE SCHEMA " + schema);
        for (const QString& sql : statements)
            run(*admin, sql.arg(schema));
        for (const QString& name : tableNames) {
            RelationInfo relation;
            relation.schema = schema;
            relation.name = name;
            relation.kind = RelationKind::table;
            relation.oid =
                firstText(run(*admin, "SELECT $1::regclass::oid::text", {schema + "." + name}))
                    .toUInt();
            auto columns = await(Introspector(*admin).columns(relation.oid));
            ASSERT_TRUE(columns.ok());
            auto indexes = await(Introspector(*admin).indexes(relation.oid));
            ASSERT_TRUE(indexes.ok());
            tables << Table{relation, columns.value(), indexes.value()};
        }
        await(admin->disconnect());
    }

    // The workspace of the test; connected when asked, as the only client.
    void makeWorkspace(bool connected) {
        ws = workspace(pgliteTestConfig(), std::nullopt);
        if (!connected)
            return;
        ASSERT_TRUE(waitUntil(
            [&] {
                await(ws->connectAndLoad());
                return ws->status().isConnected();
            },
            pgliteFreeMilliseconds));
    }

    struct Table {
        RelationInfo relation;
        QList<ColumnInfo> columns;
        QList<IndexInfo> indexes;
    };

    const QString schema = uniqueName(QStringLiteral("vh"));
    QList<Table> tables;
    WorkspaceModel* ws = nullptr;
};

} // namespace vorn::test
