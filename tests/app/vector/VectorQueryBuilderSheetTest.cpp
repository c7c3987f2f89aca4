#include "app/vector/VectorQueryBuilderSheet.h"

#include "app/query/QueryView.h"
#include "app/vector/VectorQueryModel.h"
#include "app/workspace/EmbeddingsSettingsModel.h"
#include "app/workspace/QueryTabModel.h"
#include "support/LoopbackHTTPPeer.h"
#include "support/PGliteTestServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vorn;
using namespace vorn::test;

namespace {

RelationInfo relation(const QString& schema, const QString& name, RelationKind kind) {
    RelationInfo info;
    info.schema = schema;
    info.name = name;
    info.kind = kind;
    return info;
}

QStringList ids(const QList<RelationInfo>& relations) {
    QStringList result;
    for (const RelationInfo& r : relations)
        result << r.schema + "." + r.name;
    return result;
}

} // namespace

TEST(VectorQueryBuilderSheetText, ListsTablesOfAllSchemasByTheirIdText) {
    const QHash<QString, QList<RelationInfo>> bySchema{
        {"public",
         {relation("public", "items", RelationKind::table),
          relation("public", "item_view", RelationKind::view),
          relation("public", "seq", RelationKind::sequence),
          relation("public", "Events", RelationKind::partitionedTable)}},
        {"Zeta", {relation("Zeta", "b", RelationKind::materializedView)}},
        {"remote", {relation("remote", "f", RelationKind::foreignTable)}},
        {"alpha", {relation("alpha", "z", RelationKind::table)}},
    };
    EXPECT_EQ(ids(VectorQueryBuilderSheet::vectorTables(bySchema)),
              (QStringList{"Zeta.b", "alpha.z", "public.Events", "public.items"}));
    EXPECT_TRUE(VectorQueryBuilderSheet::vectorTables(
                    {{"public", {relation("public", "v", RelationKind::view)}}})
                    .isEmpty());
}

TEST(VectorQueryBuilderSheetText, SummaryAndMismatchLines) {
    QueryResult result;
    result.command = QStringLiteral("SELECT");
    result.rows.resize(5);
    result.duration = 0.0124;
    EXPECT_EQ(VectorQueryBuilderSheet::summaryLine(result), "SELECT — 5 rows · 12 ms");
    EXPECT_EQ(VectorQueryBuilderSheet::dimensionMismatchText(1536, QStringLiteral("emb"), 768),
              "The model returned 1536 dimensions but emb is vector(768). Pick a matching model "
              "(or set a dimensions override for text-embedding-3 models).");
    EXPECT_TRUE(VectorQueryBuilderSheet::dimensionMismatchText(2, std::nullopt, 3)
                    .startsWith("The model returned 2 dimensions but the column is vector(3)."));
}

namespace {

const QString schema = QStringLiteral("vorn_vector_builder");

// A workspace on PGlite holding vorn_vector_builder.items (id, "a$1" vector(3)) with three rows
// and an HNSW index. PGlite takes one client at a time: the fixture is written through the
// workspace's own session, and the completion build's side session has ended before the test
// goes on.
class VectorBuilderOnPGlite : public WorkspaceTest {
protected:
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

    // Opens a sheet on a table of the fixture's schema and waits for its model.
    void load(VectorQueryBuilderSheet& sheet, const QString& table = QStringLiteral("items")) {
        sheet.setSelectedRelationID(RelationID{schema, table});
        ASSERT_TRUE(waitUntil([&] { return sheet.model() != nullptr; }, 30000));
    }

    // Points the embeddings settings at `peer`, which answers with what the test queued.
    void embedThrough(LoopbackHTTPPeer& peer) {
        app->embeddings().setEndpoint(peer.url("/v1").toString());
        app->embeddings().setModel("nomic-embed-text");
    }

    WorkspaceModel* live = nullptr;
};

} // namespace

// Insert writes the values into the text (the column a$1 keeps its name, and the server runs
// the text); Run executes the parameterised statement and leaves one result and one line.
TEST_F(VectorBuilderOnPGlite, InsertAndRunOnPGlite) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    VectorQueryBuilderSheet sheet(*live);
    load(sheet);
    VectorQueryModel& model = *sheet.model();
    EXPECT_EQ(model.selectedColumn()->name, "a$1");
    EXPECT_EQ(model.indexNote(), "HNSW index “items_a_idx” matches this metric (vector_l2_ops).");
    EXPECT_TRUE(sheet.runButton()->isEnabled());
    // "Choose…" keeps the table shown.
    sheet.setSelectedRelationID(std::nullopt);
    EXPECT_EQ(sheet.model(), &model);

    // Invalid input keeps the sheet open with its message.
    model.setQueryVector("[1,2]");
    sheet.insertSQL(false);
    EXPECT_EQ(model.validationError(), "Invalid vector: dimensionMismatch(expected: 3, found: 2)");
    EXPECT_TRUE(live->queryTabs().isEmpty());

    model.setQueryVector("[1,1,1.5]");
    model.setLimit(2);
    sheet.insertSQL(false);
    ASSERT_TRUE(live->activeQueryTabModel());
    QueryTabModel& tab = *live->activeQueryTabModel();
    const QString inserted = tab.sql();
    EXPECT_EQ(inserted.count("\"a$1\""), 4) << inserted.toStdString();
    EXPECT_TRUE(inserted.contains("'[1,1,1.5]'::vector(3)"));
    EXPECT_TRUE(inserted.endsWith("LIMIT 2::int"));
    EXPECT_EQ(live->selectedScreen(), WorkspaceScreenID::query());
    const QueryResult direct = run(*live->session(), inserted);
    ASSERT_EQ(direct.rows.size(), 2);

    // A second insert follows the first after an empty line.
    sheet.insertSQL(false);
    EXPECT_EQ(tab.sql(), inserted + "\n\n" + inserted);

    tab.setMessages({"old"});
    sheet.insertSQL(true);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isRunning(); }, 30000));
    EXPECT_FALSE(model.validationError());
    ASSERT_EQ(tab.results().size(), 1);
    const QueryResult& result = tab.results().first();
    ASSERT_EQ(result.rows.size(), 2);
    // Same rows as the inserted text gave: nearest first.
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(result.rows[row].values[0], direct.rows[row].values[0]);
    EXPECT_EQ(result.rows[0].values[1].displayText(), "near");
    ASSERT_EQ(tab.messages().size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^SELECT — 2 rows · \\d+ ms$").match(tab.messages()[0]).hasMatch())
        << tab.messages()[0].toStdString();
}

// A failed run shows the server's error in the sheet, leaves the tab alone, and the workspace
// sees the transaction the failure aborted.
TEST_F(VectorBuilderOnPGlite, FailedRunKeepsTheTabAndRereadsTheTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    VectorQueryBuilderSheet sheet(*live);
    load(sheet);
    sheet.model()->setQueryVector("[1,1,1]");
    live->newQueryTab();
    QueryTabModel& tab = *live->activeQueryTabModel();
    tab.setMessages({"kept"});

    run(*live->session(), "BEGIN");
    await(live->refreshTransactionState());
    ASSERT_EQ(live->transactionState(), TransactionState::inTransaction);
    run(*live->session(), "DROP TABLE " + schema + ".items");
    sheet.insertSQL(true);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isRunning(); }, 30000));
    ASSERT_TRUE(sheet.model()->validationError());
    EXPECT_TRUE(sheet.model()->validationError()->contains("does not exist"))
        << sheet.model()->validationError()->toStdString();
    EXPECT_EQ(tab.messages(), QStringList{"kept"});
    EXPECT_TRUE(tab.results().isEmpty());
    EXPECT_EQ(live->transactionState(), TransactionState::failed);
}

// The search text goes through the embeddings endpoint; a vector of the wrong length names the
// column and leaves the query vector alone, a matching one fills it in.
TEST_F(VectorBuilderOnPGlite, EmbedsSearchTextThroughTheEndpoint) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    LoopbackHTTPPeer peer;
    EmbeddingsSettingsModel& settings = app->embeddings();
    VectorQueryBuilderSheet sheet(*live);
    load(sheet);
    EXPECT_FALSE(sheet.searchField()->isVisibleTo(&sheet)); // nothing configured yet
    settings.setEndpoint(peer.url("/v1").toString());
    settings.setModel("nomic-embed-text");
    EXPECT_TRUE(sheet.searchField()->isVisibleTo(&sheet));

    sheet.setSearchText(" \t ");
    EXPECT_FALSE(sheet.embedButton()->isEnabled());
    sheet.embedSearchText();
    EXPECT_FALSE(sheet.isEmbedding());
    EXPECT_TRUE(peer.requests().isEmpty());

    VectorQueryModel& model = *sheet.model();
    model.setQueryVector("[0,0,0]");
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1]}]})"));
    sheet.setSearchText("  red shoes ");
    sheet.embedSearchText();
    EXPECT_FALSE(sheet.embedButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isEmbedding(); }));
    EXPECT_EQ(sheet.embedError(),
              VectorQueryBuilderSheet::dimensionMismatchText(2, QStringLiteral("a$1"), 3));
    EXPECT_EQ(model.queryVector(), "[0,0,0]");
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(peer.requests()[0].body)["input"][0].toString(), "red shoes");

    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1,-2e-05]}]})"));
    QTest::keyClick(sheet.searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isEmbedding(); }));
    EXPECT_FALSE(sheet.embedError());
    EXPECT_EQ(model.queryVector(), "[0.5,1,-2e-05]");
    EXPECT_TRUE(live->queryTabs().isEmpty()) << "Return in the search field does not run";

    // Submitting again while an answer is outstanding: only the newest answer is used.
    peer.queue({200, R"({"data":[{"embedding":[7,7,7]}]})", {}, 400});
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[2,2,2]}]})"));
    QSignalSpy replies(&settings.network(), &QNetworkAccessManager::finished);
    sheet.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return peer.requests().size() == 3; }));
    QTest::keyClick(sheet.searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model.queryVector() == "[2,2,2]"; }));
    EXPECT_FALSE(sheet.isEmbedding());
    ASSERT_TRUE(waitUntil([&] { return replies.count() == 2; })); // the older answer is in
    EXPECT_EQ(model.queryVector(), "[2,2,2]");

    model.setQueryVector("[0.5,1,-2e-05]");
    peer.queue(LoopbackHTTPPeer::json(401, R"({"error":{"message":"no key"}})"));
    sheet.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isEmbedding(); }));
    EXPECT_EQ(sheet.embedError(), "Endpoint error (401): no key");
    EXPECT_EQ(model.queryVector(), "[0.5,1,-2e-05]");
}

// Rows whose vector is NULL have no distance: they are no neighbours, however high the limit.
TEST_F(VectorBuilderOnPGlite, RowsWithoutAVectorAreLeftOut) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    PostgresSession& session = *live->session();
    run(session,
        "INSERT INTO " + schema + ".items SELECT n, 'none', NULL FROM generate_series(10, 260) n");
    VectorQueryBuilderSheet sheet(*live);
    load(sheet);
    sheet.model()->setQueryVector("[1,1,1]");
    sheet.model()->setLimit(100);
    sheet.insertSQL(true);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isRunning(); }, 30000));
    ASSERT_FALSE(sheet.model()->validationError()) << qPrintable(*sheet.model()->validationError());
    ASSERT_EQ(live->activeQueryTabModel()->results().size(), 1);
    const QueryResult& result = live->activeQueryTabModel()->results().first();

    // The nearest rows as the server ranks them, by a statement of the test's own.
    const QueryResult expected = run(
        session, "SELECT id FROM " + schema +
                     ".items WHERE \"a$1\" IS NOT NULL ORDER BY \"a$1\" <-> '[1,1,1]' LIMIT 100");
    ASSERT_EQ(result.rows.size(), expected.rows.size());
    EXPECT_EQ(result.rows.size(), 3);
    for (qsizetype row = 0; row < result.rows.size(); ++row) {
        EXPECT_EQ(result.rows[row].values[0], expected.rows[row].values[0]);
        EXPECT_FALSE(result.rows[row].values.last().isNull()) << "row " << row;
    }
}

// The workspace connected before the vector type it searches existed, as when the extension is
// made in a database the user is already connected to: the sheet still reads the column as a
// vector(3) and holds an embedding of another length to it.
TEST_F(VectorBuilderOnPGlite, ReadsAVectorTypeMadeAfterConnecting) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    PostgresSession& session = *live->session();
    // A new vector type, which the session has never seen.
    run(session, "DROP EXTENSION vector CASCADE");
    run(session, "CREATE EXTENSION vector");
    run(session, "ALTER TABLE " + schema + ".items ADD COLUMN \"a$1\" vector(3)");
    run(session, "UPDATE " + schema + ".items SET \"a$1\" = '[1,1,1]'");
    LoopbackHTTPPeer peer;
    embedThrough(peer);
    VectorQueryBuilderSheet sheet(*live);
    load(sheet);
    VectorQueryModel& model = *sheet.model();
    ASSERT_TRUE(model.selectedColumn());
    EXPECT_EQ(model.selectedColumn()->name, "a$1");
    EXPECT_EQ(model.expectedDimensions(), 3);

    model.setQueryVector("[0,0,0]");
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1]}]})"));
    sheet.setSearchText("red shoes");
    sheet.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isEmbedding(); }));
    EXPECT_EQ(sheet.embedError(),
              VectorQueryBuilderSheet::dimensionMismatchText(2, QStringLiteral("a$1"), 3));
    EXPECT_EQ(model.queryVector(), "[0,0,0]");
}

// A table without a vector column gives no dimension count: an embedding is not taken blindly.
TEST_F(VectorBuilderOnPGlite, EmbeddingWithoutAVectorColumnIsNotTaken) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    run(*live->session(), "CREATE TABLE " + schema + ".plain (id int, title text)");
    ASSERT_FALSE(await(live->reloadSidebar()));
    LoopbackHTTPPeer peer;
    embedThrough(peer);
    VectorQueryBuilderSheet sheet(*live);
    load(sheet, QStringLiteral("plain"));
    VectorQueryModel& model = *sheet.model();
    EXPECT_FALSE(model.selectedColumn());
    model.setQueryVector("[1,2]");
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1]}]})"));
    sheet.setSearchText("red shoes");
    sheet.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isEmbedding(); }));
    EXPECT_EQ(sheet.embedError(), VectorQueryBuilderSheet::noColumnText());
    EXPECT_EQ(model.queryVector(), "[1,2]");
}

TEST_F(VectorBuilderOnPGlite, QueryScreenOpensTheBuilderWhenTheServerHasPgvector) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    // The extension was created after connecting: reconnect so the capabilities list it.
    await(live->disconnect());
    while (await(live->connectAndLoad()), !live->status().isConnected())
        QThread::msleep(100);
    ASSERT_TRUE(waitUntil([&] { return !live->isBuildingCompletionSchema(); }, 60000));
    QueryView view(*live);
    ASSERT_TRUE(view.button(QStringLiteral("vector-builder-button"))->isEnabled());
    view.button(QStringLiteral("vector-builder-button"))->click();
    ASSERT_TRUE(qobject_cast<VectorQueryBuilderSheet*>(
        view.buttonSheet(QStringLiteral("vector-builder-button"))));
    QComboBox* picker = qobject_cast<VectorQueryBuilderSheet*>(
                            view.buttonSheet(QStringLiteral("vector-builder-button")))
                            ->tablePicker();
    EXPECT_EQ(picker->itemText(0), "Choose…");
    EXPECT_NE(picker->findText(schema + ".items"), -1);
    qobject_cast<VectorQueryBuilderSheet*>(
        view.buttonSheet(QStringLiteral("vector-builder-button")))
        ->reject();
}

// Writes docs/screenshots/vector-query-builder.png when VORN_SCREENSHOT_DIR names a folder.
TEST_F(VectorBuilderOnPGlite, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    app->embeddings().setEndpoint("http://127.0.0.1:11434/v1");
    app->embeddings().setModel("nomic-embed-text");
    VectorQueryBuilderSheet sheet(*live);
    load(sheet);
    sheet.tablePicker()->setCurrentIndex(sheet.tablePicker()->findText(schema + ".items"));
    sheet.setSearchText("comfortable running shoes");
    sheet.model()->setMetric(VectorMetric::cosine);
    sheet.model()->setQueryVector("[0.12,-0.5,0.33]");
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/vector-query-builder.png"));
}
