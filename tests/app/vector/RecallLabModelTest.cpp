/*
 * Checks RecallLabModel: which index it tunes, refusing to run without an index, cast type or
 * workspace, and runTopKTransaction's rollback on a real server that needs VORN_TEST_PG_PORT. The
 * RecallLabOnPGlite fixture then runs whole sweeps on pgvector tables. These sweep tests cover the
 * swept values and recall, the progress texts, stops at a chosen progress text, closing the sheet,
 * an all-NULL column and a query the server rejects. Stops are issued from a changed-signal
 * handler, so they land while a statement is in flight.
 */
#include "app/vector/RecallLabModel.h"

#include "VectorToolTestSupport.h"
#include "app/vector/RecallLabSheet.h"
#include "data/vector/RecallLab.h"
#include "support/WorkspaceTestSupport.h"

#include <QComboBox>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace vorn;
using namespace vorn::test;

namespace {

// The definition is only needed where the ivfflat list count is read from its WITH clause.
IndexInfo index(const QString& name, const QString& method, const QStringList& columns,
                const QString& definition = QString()) {
    IndexInfo info;
    info.name = name;
    info.method = method;
    info.columns = columns;
    info.definition = definition;
    return info;
}

ColumnInfo vectorColumn(const QString& name = QStringLiteral("embedding"),
                        const QString& type = QStringLiteral("vector(3)")) {
    ColumnInfo column;
    column.name = name;
    column.typeName = type;
    return column;
}

// The swept values of the points, each point checked for a recall in [0, 1] and a positive latency.
QList<int> sweptValues(const QList<RecallLabModel::SweepPoint>& points) {
    QList<int> swept;
    // Also asserts each point's recall and latency ranges while collecting the ids.
    for (const RecallLabModel::SweepPoint& point : points) {
        swept << point.id;
        EXPECT_GE(point.recall, 0.0);
        EXPECT_LE(point.recall, 1.0);
        EXPECT_GT(point.latencyMs, 0.0);
    }
    return swept;
}

} // namespace

TEST(RecallLabModel, TunesTheFirstHnswIndexOnTheColumnElseTheFirstIvfflat) {
    const IndexInfo ivf = index("a_ivf", "ivfflat", {"embedding"},
                                "CREATE INDEX a_ivf ON t USING ivfflat (embedding) WITH "
                                "(lists='100')");
    const IndexInfo hnsw = index("b_hnsw", "hnsw", {"embedding"});
    const IndexInfo otherHnsw = index("c_hnsw", "hnsw", {"other"});
    const IndexInfo secondHnsw = index("d_hnsw", "hnsw", {"embedding"});
    const IndexInfo btree = index("e_btree", "btree", {"embedding"});
    using Choice = RecallLabModel::IndexChoice;
    const struct {
        QList<IndexInfo> indexes;
        std::optional<Choice> expected;
    } cases[] = {
        {{ivf, hnsw}, Choice{"hnsw", "hnsw.ef_search", std::nullopt}},
        {{otherHnsw, ivf}, Choice{"ivfflat", "ivfflat.probes", 100}},
        {{hnsw, secondHnsw}, Choice{"hnsw", "hnsw.ef_search", std::nullopt}},
        {{otherHnsw, btree}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        RecallLabModel model(nullptr, RelationInfo{}, vectorColumn(), c.indexes);
        // The index count is printed to tell the failing case apart.
        EXPECT_EQ(model.indexInfo(), c.expected) << c.indexes.size();
    }
}

TEST(RecallLabModel, WithoutAUsableIndexOrTypeNothingRuns) {
    const QList<IndexInfo> hnsw{index("h", "hnsw", {"embedding"})};
    const struct {
        ColumnInfo column;
        QList<IndexInfo> indexes;
    } cases[] = {
        {vectorColumn(), {index("b", "btree", {"embedding"})}},
        {vectorColumn("embedding", "bit(64)"), hnsw}, // no cast type
        {vectorColumn(), hnsw},                       // no workspace
    };
    for (const auto& c : cases) {
        RecallLabModel model(nullptr, RelationInfo{}, c.column, c.indexes);
        const qint64 connections = PostgresSession::connectionCount();
        await(model.run());
        // Each case ends at once with the no-index message and opens no connection, as the
        // unchanged connection count shows.
        EXPECT_EQ(model.error(), RecallLabModel::noIndexMessage);
        EXPECT_FALSE(model.isRunning());
        EXPECT_TRUE(model.progressText().isEmpty());
        EXPECT_EQ(PostgresSession::connectionCount(), connections);
    }
}

// The transaction around each top-k query, against the real server: a failure after BEGIN is
// rolled back, so the side session is usable for the next query.
class TopKTransactionTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        // Every case runs on this one session, so a transaction left open by one case would show
        // in the next.
        session = adminSession();
    }
    std::shared_ptr<PostgresSession> session;
};

TEST_F(TopKTransactionTest, AFailureAfterBeginIsRolledBackAndReported) {
    const QString table = uniqueName(QStringLiteral("topk"));
    run(*session, QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, parent int REFERENCES %1 "
                                 "DEFERRABLE INITIALLY DEFERRED)")
                      .arg(table));
    const struct {
        QStringList setup;
        QString query;
        QString sqlState;
    } cases[] = {
        {{QStringLiteral("SET LOCAL vorn_no_such.setting = 1"),
          QStringLiteral("SET LOCAL no_such_setting = 1")},
         QStringLiteral("SELECT $1::text"),
         QStringLiteral("42704")},
        {{},
         QStringLiteral("SELECT ctid::text FROM %1 WHERE id = $1::int").arg(table + "_gone"),
         QStringLiteral("42P01")},
        // The insert passes; the deferred key check fails the COMMIT.
        {{},
         QStringLiteral("INSERT INTO %1 VALUES (1, $1::int) RETURNING ctid::text").arg(table),
         QStringLiteral("23503")},
    };
    for (const auto& c : cases) {
        auto result = await(runTopKTransaction(session, c.setup, c.query, QStringLiteral("99")));
        ASSERT_FALSE(result.ok()) << qPrintable(c.query);
        EXPECT_EQ(result.error().sqlState(), c.sqlState);
        // Idle state and an empty table show that each failed transaction was rolled back,
        // including the insert.
        EXPECT_EQ(session->transactionState(), TransactionState::idle) << qPrintable(c.query);
        EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT count(*) FROM %1").arg(table))),
                  "0");
    }
    // The parameter "3" fills $1, so the query returns rows 1 to 3.
    auto found = await(runTopKTransaction(
        session, {QStringLiteral("SET LOCAL enable_indexscan = off")},
        QStringLiteral("SELECT x::text FROM generate_series(1, $1::int) x"), QStringLiteral("3")));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), QStringList({"1", "2", "3"}));
    // SET LOCAL lasted only for the transaction: after the commit the setting reads on again.
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SHOW enable_indexscan"))), "on");
    run(*session, QStringLiteral("DROP TABLE %1").arg(table));
}

// The whole experiment on a real pgvector.
class RecallLabOnPGlite : public PGliteToolTest {
protected:
    // 300 rows of 3 dimensions, a few of them NULL, and the index.
    void makeTable(const QString& table, const QString& indexSQL) {
        // Every 50th row is NULL, so 6 of the 300 rows have no vector.
        onServer({QStringLiteral("CREATE TABLE %1.%2 (id int PRIMARY KEY, embedding vector(3))")
                      .arg(schema, table),
                  QStringLiteral("INSERT INTO %1.%2 SELECT n, CASE WHEN n % 50 = 0 THEN NULL "
                                 "ELSE ('[' || sin(n) || ',' || cos(n * 7) || ',' || "
                                 "sin(n * 13) || ']')::vector END FROM generate_series(1, 300) n")
                      .arg(schema, table),
                  indexSQL.arg(schema, table)});
    }
    std::unique_ptr<RecallLabModel> model(const QString& table) {
        return std::make_unique<RecallLabModel>(ws, relation(table), vectorColumn(),
                                                indexes(table));
    }
    void stopAt(const QString& progress, int expectedPoints);
    // A run counts once it got past opening its side session.
    void runToTheEnd(RecallLabModel& lab) {
        // A failure while opening the side session leaves the predicate false; any other ending
        // counts.
        runOnServer(lab, [&] {
            return !lab.points().isEmpty() || !lab.error().has_value() ||
                   lab.error() == RecallLabModel::noVectorsMessage;
        });
    }
};

TEST_F(RecallLabOnPGlite, SweepsEfSearchAndKeepsTheKOfItsPoints) {
    makeTable(QStringLiteral("items"),
              QStringLiteral("CREATE INDEX ON %1.%2 USING hnsw (embedding vector_l2_ops)"));
    auto lab = model(QStringLiteral("items"));
    lab->setSampleSize(10);
    // A cancel before any run must not stop the run that follows.
    lab->cancel(); // with no run in progress: the next run starts afresh all the same
    QStringList progress;
    // The raw pointer stays valid after release() hands the model to the sheet, so the handler
    // keeps working.
    QObject::connect(lab.get(), &RecallLabModel::changed, [&progress, raw = lab.get()] {
        // Only a change of text is recorded; on an empty list value() yields an empty string, so
        // the first non-empty text is always kept.
        if (!raw->progressText().isEmpty() &&
            progress.value(progress.size() - 1) != raw->progressText())
            progress << raw->progressText();
    });
    runToTheEnd(*lab);

    EXPECT_EQ(lab->error(), std::nullopt);
    EXPECT_FALSE(lab->isRunning());
    EXPECT_TRUE(lab->progressText().isEmpty());
    EXPECT_FALSE(lab->hasSideSession());
    const QList<int> swept = sweptValues(lab->points());
    // The swept ids must match RecallLab::sweepValues for hnsw with a sample of 10 and no list
    // count.
    EXPECT_EQ(swept, RecallLab::sweepValues("hnsw", 10, std::nullopt));
    // An exact index on so few rows finds everything at the widest setting.
    EXPECT_DOUBLE_EQ(lab->points().last().recall, 1.0);
    EXPECT_TRUE(progress.contains("Sampling 10 query vectors…")) << qPrintable(progress.join('|'));
    EXPECT_TRUE(progress.contains("Exact baseline 10/10…"));
    EXPECT_TRUE(progress.contains("hnsw.ef_search = 640…"));

    // Picking another k after the run leaves the chart labelled with the k it measured.
    RecallLabSheet sheet(lab.release());
    // setK after the run leaves chartK, the series name and the subtitle at the measured k of 10.
    sheet.model().setK(20);
    EXPECT_EQ(sheet.model().chartK(), 10);
    EXPECT_EQ(sheet.recallSeriesName(), "recall@10");
    EXPECT_EQ(sheet.recallSeries()->name(), "recall@10");
    EXPECT_EQ(sheet.subtitle(),
              "hnsw index · sweeping hnsw.ef_search · recall@10 over 10 sampled queries");
    EXPECT_EQ(sheet.recallSeries()->count(), swept.size());
    for (const QPointF& point : sheet.latencySeries()->points())
        EXPECT_LE(point.y(), 1.0);
}

TEST_F(RecallLabOnPGlite, SweepsProbesUpToTheListCount) {
    makeTable(QStringLiteral("lists"), QStringLiteral("CREATE INDEX ON %1.%2 USING ivfflat "
                                                      "(embedding vector_cosine_ops) WITH "
                                                      "(lists = 100)"));
    auto lab = model(QStringLiteral("lists"));
    ASSERT_TRUE(lab->indexInfo());
    EXPECT_EQ(lab->indexInfo()->lists, 100);
    lab->setK(5);
    lab->setSampleSize(10);
    runToTheEnd(*lab);
    EXPECT_EQ(lab->error(), std::nullopt);
    const QList<int> swept = sweptValues(lab->points());
    // Probes double from 1 and the last value is capped at the 100 lists: 64 doubles to 128, so
    // 100 ends the sweep.
    EXPECT_EQ(swept, QList<int>({1, 2, 4, 8, 16, 32, 64, 100}));
    EXPECT_DOUBLE_EQ(lab->points().last().recall, 1.0); // every list probed: exact
}

// The user presses Stop when the progress reaches `stopAt`: the cancel arrives while a statement
// of the run is in flight.
void RecallLabOnPGlite::stopAt(const QString& progress, int expectedPoints) {
    makeTable(QStringLiteral("stops"),
              QStringLiteral("CREATE INDEX ON %1.%2 USING hnsw (embedding vector_l2_ops)"));
    auto lab = model(QStringLiteral("stops"));
    lab->setSampleSize(10);
    bool stopped = false;
    QObject::connect(lab.get(), &RecallLabModel::changed, [&stopped, &progress, raw = lab.get()] {
        if (raw->progressText() == progress && !stopped) {
            stopped = true;
            // The cancel is posted to run after the signal handler returns, so it arrives while
            // the run's statement is still on the server.
            QTimer::singleShot(0, raw, [raw] { raw->cancel(); });
        }
    });
    // Runs until the stop has been issued; a run that never reaches the progress text fails the
    // stopped check.
    runOnServer(*lab, [&] { return stopped; });
    EXPECT_TRUE(stopped) << qPrintable(progress);
    EXPECT_EQ(lab->points().size(), expectedPoints) << qPrintable(progress);
    EXPECT_EQ(lab->error(), std::nullopt);
    EXPECT_FALSE(lab->isRunning());
    EXPECT_TRUE(lab->progressText().isEmpty());
    EXPECT_FALSE(lab->hasSideSession());
}

TEST_F(RecallLabOnPGlite, AStopDuringTheBaselineLeavesNoPointsAndNoError) {
    // The stop is issued during the exact baseline, before any sweep point exists.
    stopAt(QStringLiteral("Exact baseline 2/10…"), 0);
}

TEST_F(RecallLabOnPGlite, AStopDuringTheThirdValueKeepsTheFirstTwoPoints) {
    // The stop comes at ef_search = 40, which this test treats as the third swept value, so the
    // two finished points must remain.
    stopAt(QStringLiteral("hnsw.ef_search = 40…"), 2);
}

TEST_F(RecallLabOnPGlite, AColumnOfOnlyNullsHasNothingToSample) {
    onServer({QStringLiteral("CREATE TABLE %1.empty (id int, embedding vector(3))").arg(schema),
              QStringLiteral("INSERT INTO %1.empty SELECT n, NULL FROM generate_series(1, 5) n")
                  .arg(schema),
              QStringLiteral("CREATE INDEX ON %1.empty USING hnsw (embedding vector_l2_ops)")
                  .arg(schema)});
    // Five NULL rows under an hnsw index: the run ends with the no-vectors message and no points.
    auto lab = model(QStringLiteral("empty"));
    runToTheEnd(*lab);
    EXPECT_EQ(lab->error(), RecallLabModel::noVectorsMessage);
    EXPECT_TRUE(lab->points().isEmpty());
    EXPECT_FALSE(lab->isRunning());
    EXPECT_TRUE(lab->progressText().isEmpty());
    EXPECT_FALSE(lab->hasSideSession());
}

TEST_F(RecallLabOnPGlite, ClosingTheSheetStopsTheRun) {
    makeTable(QStringLiteral("closing"),
              QStringLiteral("CREATE INDEX ON %1.%2 USING hnsw (embedding vector_l2_ops)"));
    RecallLabSheet sheet(model(QStringLiteral("closing")).release());
    RecallLabModel& lab = sheet.model();
    bool closed = false;
    QObject::connect(&lab, &RecallLabModel::changed, [&] {
        // The close is issued on the third baseline step, whatever the sample size.
        if (!closed && lab.progressText().startsWith("Exact baseline 3/")) {
            closed = true;
            QTimer::singleShot(0, &sheet, &QDialog::close); // while the query is in flight
        }
    });
    QElapsedTimer timer;
    timer.start();
    // Until the side session got the server.
    while (!closed && timer.elapsed() < pgliteFreeMilliseconds) {
        sheet.show();
        sheet.findChild<QPushButton*>("recall-lab-run")->click();
        ASSERT_TRUE(waitUntil([&] { return !lab.isRunning(); }, 60000));
        await(lab.finishTasks());
    }
    ASSERT_TRUE(closed);
    EXPECT_EQ(lab.error(), std::nullopt);
    EXPECT_TRUE(lab.points().isEmpty());
    EXPECT_FALSE(lab.hasSideSession());
    EXPECT_TRUE(lab.progressText().isEmpty());
}

// Writes recall-lab.png into VORN_SCREENSHOT_DIR: a sweep over a deliberately sparse hnsw graph,
// so recall climbs visibly as ef_search widens.
TEST_F(RecallLabOnPGlite, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    makeDocuments(
        QStringLiteral("CREATE INDEX ON %1.documents USING hnsw (embedding vector_l2_ops) "
                       "WITH (m = 4, ef_construction = 10)"));
    // The sparse graph here is built with m = 4 and ef_construction = 10.
    auto lab = std::make_unique<RecallLabModel>(ws, relation(QStringLiteral("documents")),
                                                vectorColumn(), indexes("documents"));
    RecallLabSheet sheet(lab.release());
    runToTheEnd(sheet.model());
    ASSERT_FALSE(sheet.model().points().isEmpty());
    sheet.resize(760, 520);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(200);
    ASSERT_TRUE(sheet.grab().save(folder + "/recall-lab.png"));
}

TEST_F(RecallLabOnPGlite, AFailingQueryEndsTheRunWithTheServersText) {
    // Vectors of two sizes: the partial index takes the 3-dimensional ones, and the exact scan
    // then meets a pair of sizes the distance cannot compare.
    onServer({QStringLiteral("CREATE TABLE %1.mixed (id int, embedding vector)").arg(schema),
              QStringLiteral("INSERT INTO %1.mixed SELECT n, CASE WHEN n % 2 = 0 THEN '[1,2,3]' "
                             "ELSE '[1,2]' END::vector FROM generate_series(1, 20) n")
                  .arg(schema),
              QStringLiteral("CREATE INDEX ON %1.mixed USING hnsw ((embedding::vector(3)) "
                             "vector_l2_ops) WHERE vector_dims(embedding) = 3")
                  .arg(schema)});
    QList<IndexInfo> found = indexes(QStringLiteral("mixed"));
    ASSERT_EQ(found.size(), 1);
    // The expression index names no plain column, so it is marked as being on embedding for the
    // model to tune it.
    found[0].columns = QStringList{QStringLiteral("embedding")}; // tuned as the column's index
    // The column type is plain vector, without a dimension.
    RecallLabModel lab(ws, relation(QStringLiteral("mixed")), vectorColumn("embedding", "vector"),
                       found);
    // Runs until the server's error about dimensions has reached the model.
    runOnServer(lab, [&] { return lab.error() && lab.error()->contains("dimensions"); });
    // The model reports the server's own message text.
    EXPECT_TRUE(lab.error() && lab.error()->contains("different vector dimensions"))
        << qPrintable(lab.error().value_or("<none>"));
    EXPECT_TRUE(lab.points().isEmpty());
    EXPECT_FALSE(lab.isRunning());
    EXPECT_TRUE(lab.progressText().isEmpty());
    EXPECT_FALSE(lab.hasSideSession());
}
