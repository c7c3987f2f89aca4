#include "app/browse/CSVImportModel.h"
#include "app/browse/DataBrowseModel.h"
#include "support/CommitDroppingRelay.h"
#include "support/WorkspaceTestSupport.h"

#include <QFile>

using namespace vorn;
using namespace vorn::test;

namespace {

// A workspace whose link drops the answer to COMMIT after the server has committed; the server
// itself, read over a session of the test's own, says what was kept.
class LostCommitFixture : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_NOSSL_PORT"))
            GTEST_SKIP() << "needs the test server";
        // The relay fronts the server without TLS: the tables are made there.
        admin = adminSession(postgresNoTLSConfig());
        schema = uniqueName(QStringLiteral("lost"));
        run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
        run(*admin,
            QStringLiteral("CREATE TABLE %1.items (id int PRIMARY KEY, v text)").arg(schema));
        relay = std::make_unique<CommitDroppingRelay>(
            quint16(pgEnv("VORN_TEST_PG_NOSSL_PORT").toUInt()));
        ConnectionConfig config = postgresNoTLSConfig();
        config.port = relay->port();
        ws = workspace(config);
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
    }
    void TearDown() override {
        if (admin)
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
        WorkspaceTest::TearDown();
    }
    DataBrowseModel* browse() {
        ws->select(
            ws->relation(ERDTableKey(schema, QStringLiteral("items"))).value_or(RelationInfo{}));
        DataBrowseModel* model = ws->dataBrowse();
        EXPECT_TRUE(model);
        EXPECT_TRUE(waitUntil([&] { return !model->columns().isEmpty() && !model->isLoading(); }))
            << qPrintable(model->error().value_or(QStringLiteral("no error")));
        return model;
    }
    QString serverSays(const QString& sql) { return firstText(run(*admin, sql.arg(schema))); }

    std::unique_ptr<PostgresSession> admin;
    std::unique_ptr<CommitDroppingRelay> relay;
    QString schema;
    WorkspaceModel* ws = nullptr;
};

} // namespace

// All 2000 rows are committed; the report must not say they were rolled back.
TEST_F(LostCommitFixture, ImportSaysTheOutcomeIsUnknown) {
    CSVImportModel model(*browse());
    QByteArray csv = "id,v\n";
    for (int i = 1; i <= 2000; ++i)
        csv += QByteArray::number(i) + ",row\n";
    const QString path = root.filePath(QStringLiteral("rows.csv"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(csv) == csv.size());
    out.close();
    model.openFile(path);
    ASSERT_TRUE(waitUntil([&] { return !model.isParsing() && model.hasReader(); }));
    model.runImport();
    ASSERT_TRUE(waitUntil([&] { return !model.isImporting(); }, 60000));
    EXPECT_EQ(relay->dropped(), 1);
    EXPECT_EQ(serverSays(QStringLiteral("SELECT count(*) FROM %1.items")), "2000");
    const QString report = model.report().value_or(QString());
    EXPECT_TRUE(report.startsWith(QStringLiteral("Import outcome unknown"))) << qPrintable(report);
    EXPECT_FALSE(report.contains(QStringLiteral("rolled back"))) << qPrintable(report);
}

// The deletes are committed; the log must not call them rolled back.
TEST_F(LostCommitFixture, DeleteBatchSaysTheOutcomeIsUnknown) {
    run(*admin,
        QStringLiteral("INSERT INTO %1.items VALUES (1, 'a'), (2, 'b'), (3, 'c')").arg(schema));
    DataBrowseModel* model = browse();
    ASSERT_EQ(model->rows().size(), 3);
    await(model->deleteRows(model->keySnapshots({0, 1})));
    EXPECT_EQ(relay->dropped(), 1);
    EXPECT_EQ(serverSays(QStringLiteral("SELECT count(*) FROM %1.items")), "1");
    int unknown = 0;
    for (const SessionLogEntry& entry : ws->sessionLog().entries()) {
        EXPECT_NE(entry.error,
                  std::optional<QString>(QStringLiteral("Rolled back — the batch was aborted.")));
        if (entry.error && entry.error->startsWith(QStringLiteral("Outcome unknown")))
            ++unknown;
    }
    EXPECT_EQ(unknown, 2);
    ASSERT_TRUE(model->error().has_value());
    EXPECT_TRUE(model->error()->contains(QStringLiteral("unknown"))) << qPrintable(*model->error());
}

// The edit is committed; the error says its outcome is unknown.
TEST_F(LostCommitFixture, CellEditSaysTheOutcomeIsUnknown) {
    run(*admin, QStringLiteral("INSERT INTO %1.items VALUES (1, 'a')").arg(schema));
    DataBrowseModel* model = browse();
    ASSERT_EQ(model->rows().size(), 1);
    const auto key = model->keySnapshot(0);
    ASSERT_TRUE(key);
    auto edit = model->stageUpdate(*key, 1, QStringLiteral("edited"));
    ASSERT_TRUE(edit);
    await(model->commit(*edit));
    EXPECT_EQ(relay->dropped(), 1);
    EXPECT_EQ(serverSays(QStringLiteral("SELECT v FROM %1.items")), "edited");
    ASSERT_TRUE(model->error().has_value());
    EXPECT_TRUE(
        model->error()->contains(QStringLiteral("whether the changes were committed is unknown")))
        << qPrintable(*model->error());
}
