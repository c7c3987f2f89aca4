#pragma once

#include "app/vector/VectorQueryModel.h"
#include "app/workspace/EmbeddingsSettingsModel.h"
#include "app/workspace/QueryTabModel.h"
#include "support/LoopbackHTTPPeer.h"
#include "support/PGliteTestServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QElapsedTimer>
#include <QThread>

namespace vorn::test {

// A workspace on PGlite holding vorn_vector_builder.items (id, "a$1" vector(3)) with three rows
// and an HNSW index. PGlite takes one client at a time: the fixture is written through the
// workspace's own session, and the completion build's side session has ended before the test
// goes on.
class VectorBuilderOnPGlite : public WorkspaceTest {
protected:
    static inline const QString schema = QStringLiteral("vorn_vector_builder");

    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PGLITE_PORT"))
            return;
        live = workspace(pgliteTestConfig(), std::nullopt);
        QElapsedTimer timer;
        timer.start();
        // PGlite may not have seen the previous test's client close yet.
        while (await(live->connectAndLoad()), !live->status().isConnected()) {
            ASSERT_LT(timer.elapsed(), pgliteFreeMilliseconds) << "PGlite stayed busy";
            QThread::msleep(100);
        }
        PostgresSession& session = *live->session();
        run(session, "CREATE EXTENSION IF NOT EXISTS vector");
        run(session, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        run(session, "CREATE SCHEMA " + schema);
        run(session, "CREATE TABLE " + schema + ".items (id int, title text, \"a$1\" vector(3))");
        run(session, "INSERT INTO " + schema +
                         ".items VALUES (1, 'far', '[9,9,9]'), (2, 'near', '[1,1,1]'), "
                         "(3, 'middle', '[3,3,3]')");
        run(session,
            "CREATE INDEX items_a_idx ON " + schema + ".items USING hnsw (\"a$1\" vector_l2_ops)");
        ASSERT_FALSE(await(live->reloadSidebar()));
        ASSERT_TRUE(waitUntil([&] { return !live->isBuildingCompletionSchema(); }, 60000));
        while (!live->queryTabs().isEmpty())
            live->closeQueryTab(live->queryTabs().first());
    }
    void TearDown() override {
        if (live && live->session() && live->status().isConnected()) {
            (void)await(live->session()->execute("ROLLBACK"));
            (void)await(live->session()->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE"));
        }
        WorkspaceTest::TearDown();
    }

    // Chooses a table of the fixture's schema and waits until it is read.
    static void load(VectorQueryModel& model, const QString& table = QStringLiteral("items")) {
        model.setSelectedRelationID(RelationID{schema, table});
        ASSERT_TRUE(
            waitUntil([&] { return model.relation() && model.relation()->name == table; }, 30000));
    }

    // Points the embeddings settings at `peer`, which answers with what the test queued.
    void embedThrough(LoopbackHTTPPeer& peer) {
        app->embeddings().setEndpoint(peer.url("/v1").toString());
        app->embeddings().setModel("nomic-embed-text");
    }

    WorkspaceModel* live = nullptr;
};

} // namespace vorn::test
