#include "app/vector/VectorQueryBuilderSheet.h"

#include "VectorBuilderFixture.h"
#include "app/query/QueryView.h"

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

// Insert writes the values into the text (the column a$1 keeps its name, and the server runs
// the text); Run executes the parameterised statement and leaves one result and one line.
TEST_F(VectorBuilderOnPGlite, InsertAndRunOnPGlite) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    VectorQueryBuilderSheet sheet(*live);
    VectorQueryModel& model = sheet.model();
    EXPECT_FALSE(sheet.runButton()->isEnabled());
    load(model);
    EXPECT_EQ(model.selectedColumn()->name, "a$1");
    EXPECT_EQ(model.indexNote(), "HNSW index “items_a_idx” matches this metric (vector_l2_ops).");
    EXPECT_TRUE(sheet.runButton()->isEnabled());
    // "Choose…" keeps the table shown.
    model.setSelectedRelationID(std::nullopt);
    ASSERT_TRUE(model.relation());
    EXPECT_EQ(model.relation()->name, "items");

    // Invalid input keeps the sheet open with its message.
    model.setQueryVector("[1,2]");
    sheet.insertButton()->click();
    EXPECT_EQ(model.validationError(), "Invalid vector: dimensionMismatch(expected: 3, found: 2)");
    EXPECT_EQ(sheet.findChild<QLabel*>("vector-validation-error")->text(),
              *model.validationError());
    EXPECT_TRUE(live->queryTabs().isEmpty());

    model.setQueryVector("[1,1,1.5]");
    model.setLimit(2);
    sheet.insertButton()->click();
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
    sheet.insertButton()->click();
    EXPECT_EQ(tab.sql(), inserted + "\n\n" + inserted);

    tab.setMessages({"old"});
    // One run at a time: Run is off while the run goes, which may end before the click returns
    // (the server's answer can be in before the run awaits it).
    bool ran = false;
    bool runnableWhileRunning = false;
    QObject::connect(&model, &VectorQueryModel::changed, &sheet, [&] {
        ran = ran || model.isRunning();
        runnableWhileRunning =
            runnableWhileRunning || (model.isRunning() && sheet.runButton()->isEnabled());
    });
    sheet.runButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }, 30000));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(runnableWhileRunning);
    EXPECT_TRUE(sheet.runButton()->isEnabled());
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

// The search text goes through the embeddings endpoint; a vector of the wrong length names the
// column and leaves the query vector alone, a matching one fills it in.
TEST_F(VectorBuilderOnPGlite, EmbedsSearchTextThroughTheEndpoint) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    LoopbackHTTPPeer peer;
    EmbeddingsSettingsModel& settings = app->embeddings();
    VectorQueryBuilderSheet sheet(*live);
    VectorQueryModel& model = sheet.model();
    load(model);
    EXPECT_FALSE(sheet.searchField()->isVisibleTo(&sheet)); // nothing configured yet
    settings.setEndpoint(peer.url("/v1").toString());
    settings.setModel("nomic-embed-text");
    EXPECT_TRUE(sheet.searchField()->isVisibleTo(&sheet));

    model.setSearchText(" \t ");
    EXPECT_FALSE(sheet.embedButton()->isEnabled());
    model.embedSearchText();
    EXPECT_FALSE(model.isEmbedding());
    EXPECT_TRUE(peer.requests().isEmpty());

    model.setQueryVector("[0,0,0]");
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1]}]})"));
    sheet.searchField()->selectAll(); // typed over the blank text
    QTest::keyClicks(sheet.searchField(), "  red shoes ");
    EXPECT_EQ(model.searchText(), "  red shoes ");
    sheet.embedButton()->click();
    EXPECT_FALSE(sheet.embedButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !model.isEmbedding(); }));
    EXPECT_EQ(model.embedError(),
              VectorQueryModel::dimensionMismatchText(2, QStringLiteral("a$1"), 3));
    EXPECT_EQ(model.queryVector(), "[0,0,0]");
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(peer.requests()[0].body)["input"][0].toString(), "red shoes");

    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1,-2e-05]}]})"));
    QTest::keyClick(sheet.searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !model.isEmbedding(); }));
    EXPECT_FALSE(model.embedError());
    EXPECT_EQ(model.queryVector(), "[0.5,1,-2e-05]");
    EXPECT_EQ(sheet.vectorInput()->toPlainText(), "[0.5,1,-2e-05]");
    EXPECT_TRUE(live->queryTabs().isEmpty()) << "Return in the search field does not run";

    // Submitting again while an answer is outstanding: only the newest answer is used.
    peer.queue({200, R"({"data":[{"embedding":[7,7,7]}]})", {}, 400});
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[2,2,2]}]})"));
    QSignalSpy replies(&settings.network(), &QNetworkAccessManager::finished);
    model.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return peer.requests().size() == 3; }));
    QTest::keyClick(sheet.searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model.queryVector() == "[2,2,2]"; }));
    EXPECT_FALSE(model.isEmbedding());
    ASSERT_TRUE(waitUntil([&] { return replies.count() == 2; })); // the older answer is in
    EXPECT_EQ(model.queryVector(), "[2,2,2]");

    model.setQueryVector("[0.5,1,-2e-05]");
    peer.queue(LoopbackHTTPPeer::json(401, R"({"error":{"message":"no key"}})"));
    model.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return !model.isEmbedding(); }));
    EXPECT_EQ(model.embedError(), "Endpoint error (401): no key");
    EXPECT_EQ(sheet.findChild<QLabel*>("semantic-search-error")->text(), *model.embedError());
    EXPECT_EQ(model.queryVector(), "[0.5,1,-2e-05]");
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
    load(sheet.model());
    sheet.tablePicker()->setCurrentIndex(sheet.tablePicker()->findText(schema + ".items"));
    sheet.model().setSearchText("comfortable running shoes");
    sheet.model().setMetric(VectorMetric::cosine);
    sheet.model().setQueryVector("[0.12,-0.5,0.33]");
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/vector-query-builder.png"));
}
