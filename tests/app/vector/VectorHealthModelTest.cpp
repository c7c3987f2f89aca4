// The vector health model and its tab: reports, statistics and the recall check against a real
// pgvector (PGlite), and stopping on the PostgreSQL 15 server with a slow stand-in statement.

#include "PGliteWorkspaceTest.h"
#include "app/vector/VectorHealthSection.h"

#include "app/structure/StructureModel.h"
#include "app/vector/VectorHealthModel.h"
#include "app/vector/VectorHealthTabView.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

using namespace vorn;
using namespace vorn::test;

namespace {

// Separator between the parts of the parameter and statistics lines; the expected strings below
// are assembled from it.
const QString dot = QStringLiteral(" \u00b7 ");

// Takes the list by value and returns the first entry whose name matches; with no match it records
// a non-fatal gtest failure and returns a default-constructed T, so the test goes on with an empty
// entry and fails at its own expectations.
template <typename T> T found(QList<T> list, const QString& name) {
    for (const T& item : list)
        if (item.name == name)
            return item;
    ADD_FAILURE() << "no " << qPrintable(name);
    return T{};
}

} // namespace

// The first three numbers are the row, NULL and zero-norm counts, the last two the smallest and
// largest dimension count. In the first case 250 of 1000 is 25.0%, and the 75 zero-norm rows are
// counted against the 750 non-NULL rows, giving 10.0%; equal bounds print one number and different
// bounds a range.
TEST(VectorHealthSectionTest, StatisticsLine) {
    using Stats = VectorIndexHealth::Stats;
    // The expected lines are UTF-16 literals because they hold the middle dot and the en dash.
    const struct {
        Stats stats;
        const char16_t* line;
    } cases[] = {
        // zero-norm vectors are a share of the non-NULL rows
        {{1000, 250, 75, 3, 3}, u"1000 rows · 250 NULL (25.0%) · 75 zero-norm (10.0%) · 3 dims"},
        {{0, 0, 0, std::nullopt, std::nullopt}, u"0 rows · 0 NULL (0.0%) · 0 zero-norm (0.0%)"},
        {{10, 10, 0, std::nullopt, std::nullopt},
         u"10 rows · 10 NULL (100.0%) · 0 zero-norm (0.0%)"},
        {{4, 0, 0, 3, 768}, u"4 rows · 0 NULL (0.0%) · 0 zero-norm (0.0%) · 3–768 dims"},
        // a sparse column: no dimension range
        {{4, 1, 0, 5, std::nullopt}, u"4 rows · 1 NULL (25.0%) · 0 zero-norm (0.0%)"},
    };
    // Zero rows must still print 0.0% rather than dividing by zero.
    for (const auto& c : cases)
        EXPECT_EQ(VectorHealthSection::statsLine(c.stats), QString::fromUtf16(c.line));
}

// PGlite takes one client at a time: the fixture's own session is closed while the model works,
// and the workspace never connects (its settings read falls back to the server defaults).
class VectorHealthOnPGlite : public PGliteWorkspaceTest {
protected:
    // In the schema below, e is NULL where i % 10 = 0, that is for 10, 20, 30 and 40; f is zero
    // only for i = 1; the btree index on (id, f) names f but is not an hnsw or ivfflat index.
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
        PGliteWorkspaceTest::SetUp();
        // e: 4 NULLs in 40 rows; f: one zero vector; h: NULL everywhere; g: no vector index.
        createSchema(
            {"CREATE TABLE %1.t (id int PRIMARY KEY, e vector(3), f vector(3), h vector(3), "
             "g vector(3))",
             "INSERT INTO %1.t SELECT i, CASE WHEN i % 10 = 0 THEN NULL ELSE "
             "ARRAY[i, 40 - i, (i * 7) % 11]::real[]::vector END, CASE WHEN i = 1 THEN "
             "'[0,0,0]' ELSE ARRAY[i, 1, 2]::real[]::vector END, NULL, "
             "ARRAY[i, 2, 3]::real[]::vector "
             "FROM generate_series(1, 40) i",
             "CREATE INDEX t_e_hnsw ON %1.t USING hnsw (e vector_cosine_ops) "
             "WITH (m = 16, ef_construction = 64)",
             "CREATE INDEX t_f_ivf ON %1.t USING ivfflat (f vector_l2_ops) WITH (lists = 100)",
             "CREATE INDEX t_h_hnsw ON %1.t USING hnsw (h vector_l2_ops)",
             "CREATE INDEX t_f_btree ON %1.t (id, f)"},
            {"t"});
        // createSchema is asked for the one table t, whose relation, columns and indexes the
        // models are built from.
        ASSERT_EQ(tables.size(), 1);
        relation = tables[0].relation;
        // The relation carries the 40 rows the insert made as its estimate.
        relation.estimatedRowCount = 40;
        columns = tables[0].columns;
        indexes = tables[0].indexes;
        // False leaves the workspace unconnected, so PGlite's one client is free for each model's
        // side session.
        makeWorkspace(false);
    }

    // PGlite refuses a second client, and sees the fixture's own session close a moment after it
    // was sent: an operation whose side session was refused is tried again.
    void whenPGliteFree(VectorHealthModel& model, const std::function<QCoro::Task<void>()>& op) {
        // The deadline covers the whole retry loop, not each attempt.
        QElapsedTimer timer;
        timer.start();
        while (true) {
            await(op());
            const QString error = model.error().value_or(QString());
            // Only errors that mention "closed unexpectedly" or "connect" are retried; no error or
            // any other error returns at once, and after the deadline the last error stays on the
            // model for the test's expectations to report.
            if ((!error.contains(QLatin1String("closed unexpectedly")) &&
                 !error.contains(QLatin1String("connect"))) ||
                timer.elapsed() > pgliteFreeMilliseconds)
                return;
            QThread::msleep(100);
        }
    }
    void load(VectorHealthModel& model) {
        // The lambda returns the task of a fresh call, so each retry runs the load again.
        whenPGliteFree(model, [&] { return model.load(); });
    }
    void check(VectorHealthModel& model) {
        whenPGliteFree(model, [&] { return model.runRecallCheck(); });
    }

    // Every index of the table is handed over; the model keeps only those that serve the chosen
    // column, as the btree index on f shows.
    std::unique_ptr<VectorHealthModel> model(const QString& column) {
        return std::make_unique<VectorHealthModel>(ws, relation, found(columns, column), indexes);
    }

    RelationInfo relation;
    QList<ColumnInfo> columns;
    QList<IndexInfo> indexes;
};

TEST_F(VectorHealthOnPGlite, ReportsStatisticsAndFindingsPerColumn) {
    auto hnsw = model(QStringLiteral("e"));
    load(*hnsw);
    EXPECT_FALSE(hnsw->isLoading());
    EXPECT_EQ(hnsw->error(), std::nullopt);
    ASSERT_EQ(hnsw->reports().size(), 1);
    const VectorHealthModel::IndexReport& e = hnsw->reports()[0];
    EXPECT_EQ(e.name, "t_e_hnsw");
    EXPECT_EQ(e.method, "hnsw");
    // ef_search shows the server default of 40, since the workspace never read the server's own
    // settings.
    EXPECT_EQ(e.paramsLine, "m = 16" + dot + "ef_construction = 64" + dot + "hnsw.ef_search = 40");
    EXPECT_EQ(e.metricLine, "Serves <=> (Cosine distance); ORDER BY <-> or <#> cannot use this "
                            "index.");
    EXPECT_TRUE(e.findings.isEmpty()); // 40 is enough for the top 10
    ASSERT_TRUE(hnsw->stats());
    EXPECT_EQ(VectorHealthSection::statsLine(*hnsw->stats()),
              "40 rows" + dot + "4 NULL (10.0%)" + dot + "0 zero-norm (0.0%)" + dot + "3 dims");

    // The btree index that also names f is no vector index.
    auto ivfflat = model(QStringLiteral("f"));
    load(*ivfflat);
    ASSERT_EQ(ivfflat->reports().size(), 1);
    const VectorHealthModel::IndexReport& f = ivfflat->reports()[0];
    EXPECT_EQ(f.method, "ivfflat");
    EXPECT_EQ(f.paramsLine, "lists = 100" + dot + "ivfflat.probes = 1");
    EXPECT_EQ(f.metricLine, "Serves <-> (L2 distance); ORDER BY <#> or <=> cannot use this "
                            "index.");
    // With lists = 100 and 40 rows, rows/1000 is the integer 0 and sqrt(40) ≈ 6.32 is printed as
    // 6; one probe of 100 lists is compared with sqrt(100) = 10.
    ASSERT_EQ(f.findings.size(), 2);
    EXPECT_EQ(f.findings[0].sentence, "lists = 100; published heuristics for 40 rows: "
                                      "rows/1000 = 0 and sqrt(rows) = 6.");
    EXPECT_EQ(f.findings[1].sentence, "ivfflat.probes = 1 \u2014 the scan reads 1 of 100 lists; "
                                      "the published starting point is sqrt(lists) = 10.");
    ASSERT_TRUE(ivfflat->stats());
    // Only row 1 of f holds '[0,0,0]'.
    EXPECT_EQ(ivfflat->stats()->zeroNormCount, 1);
}

TEST_F(VectorHealthOnPGlite, RecallCheckSentenceAndColumnWithoutVectors) {
    auto hnsw = model(QStringLiteral("e"));
    QStringList progress;
    // A progress text is kept only when it is non-empty and differs from the last one kept, so
    // repeated change signals with the same text count once.
    QObject::connect(hnsw.get(), &VectorHealthModel::changed, [&] {
        if (!hnsw->progressText().isEmpty() &&
            progress.value(progress.size() - 1) != hnsw->progressText())
            progress << hnsw->progressText();
    });
    check(*hnsw);
    EXPECT_EQ(hnsw->error(), std::nullopt);
    ASSERT_TRUE(hnsw->recallSummary());
    // The recall is printed with two decimals, from 0.00 up to 1.00.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^recall@10 = (0\\.\\d\\d|1\\.00) vs an exact scan, "
                                          "averaged over 10 sampled query vectors\\.$"))
            .match(*hnsw->recallSummary())
            .hasMatch())
        << qPrintable(*hnsw->recallSummary());
    EXPECT_FALSE(hnsw->isCheckingRecall());
    EXPECT_EQ(hnsw->progressText(), "");
    // Twelve texts: connecting, sampling, then one for each of the ten queries.
    ASSERT_EQ(progress.size(), 12);
    EXPECT_EQ(progress[0], "Connecting\u2026");
    EXPECT_EQ(progress[1], "Sampling 10 query vectors\u2026");
    EXPECT_EQ(progress[11], "Query 10/10\u2026");

    // Column h is NULL in every row, so there are no query vectors to sample.
    auto empty = model(QStringLiteral("h"));
    check(*empty);
    EXPECT_EQ(empty->error(), VectorHealthModel::noSampleMessage);
    EXPECT_EQ(empty->recallSummary(), std::nullopt);
    EXPECT_FALSE(empty->isCheckingRecall());
}

// On PostgreSQL 15 (no pgvector): columns of a domain over float8[] stand in for vectors, and a
// vector_norm() over that domain that sleeps makes the statistics statement slow.
class VectorHealthStopTest : public WorkspaceTest {
protected:
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        WorkspaceTest::SetUp();
        admin = adminSession();
        // Eight characters of a fresh UUID keep the schema apart from other runs; the same name
        // becomes the application name, which backends() and scanning() filter on.
        schema = QStringLiteral("vh_stop_") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        run(*admin, "CREATE SCHEMA " + schema);
        run(*admin, "CREATE DOMAIN " + schema + ".slowvec AS float8[]");
        // Both columns are of the float8[] domain, not of a vector type.
        run(*admin,
            "CREATE TABLE " + schema + ".t (a " + schema + ".slowvec, b " + schema + ".slowvec)");
        // A single row is enough: the sleeping vector_norm() makes the statistics statement take
        // 30 seconds.
        run(*admin, "INSERT INTO " + schema + ".t VALUES ('{1,2,3}', '{1,2,3}')");
        // Dropped with the schema: they depend on its domain.
        run(*admin, "CREATE FUNCTION public.vector_norm(" + schema +
                        ".slowvec) RETURNS float8 LANGUAGE sql AS "
                        "'SELECT 1.0::float8 FROM pg_sleep(30)'");
        // vector_dims() answers at once, so only vector_norm() slows the statement.
        run(*admin, "CREATE FUNCTION public.vector_dims(" + schema +
                        ".slowvec) RETURNS int LANGUAGE sql AS 'SELECT 3'");
        config = postgresTestConfig();
        config.applicationName = schema; // tells this test's backends apart
        ws = workspace(config);
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        // The completion build's side connections come and go: once its first build has ended
        // and closed them, only the workspace's stays.
        ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, 1); }));
        finishCompletionBuilds(*ws);
        ASSERT_TRUE(waitUntil([&] { return backends() == 1; }));
        relation.schema = schema;
        relation.name = QStringLiteral("t");
        relation.kind = RelationKind::table;
        relation.estimatedRowCount = 1;
        // Both columns are described to the model as vector(3), whatever their real domain type.
        for (const char* name : {"a", "b"}) {
            ColumnInfo column;
            column.name = QString::fromLatin1(name);
            column.typeName = QStringLiteral("vector(3)");
            vectorColumns << column;
        }
    }
    void TearDown() override {
        if (admin) {
            // CASCADE also drops the two public functions, which depend on the domain.
            run(*admin, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
            await(admin->disconnect());
        }
        WorkspaceTest::TearDown();
    }

    // Counts the server backends whose application name is this test's schema.
    int backends() {
        return firstText(run(*admin,
                             "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1",
                             {schema}))
            .toInt();
    }
    // True while exactly one backend of this test is active on a statement that calls
    // vector_norm() on the quoted column.
    bool scanning(const QString& column) {
        return firstText(run(*admin,
                             "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
                             "AND state = 'active' AND query LIKE $2",
                             {schema, "%vector_norm(\"" + column + "\")%"})) == QStringLiteral("1");
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    ConnectionConfig config;
    WorkspaceModel* ws = nullptr;
    RelationInfo relation;
    QList<ColumnInfo> vectorColumns;
};

TEST_F(VectorHealthStopTest, StopDuringTheStatisticsLeavesNoErrorAndNoConnection) {
    // The baseline is taken before the model opens its side session.
    const int baseline = backends();
    VectorHealthModel model(ws, relation, vectorColumns[0], {});
    // The load is started and not awaited, so the test can cancel it while the server runs the
    // statistics.
    auto loading = model.load();
    ASSERT_TRUE(waitUntil([&] { return scanning(QStringLiteral("a")); }));
    EXPECT_TRUE(model.isLoading());
    model.cancel();
    // Five seconds is far below the 30-second sleep, so the load cannot have waited the statement
    // out.
    ASSERT_TRUE(waitUntil([&] { return loading.isReady(); }, 5000));
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_EQ(model.stats(), std::nullopt);
    EXPECT_EQ(model.sideSession(), nullptr);
    // The side session's backend is gone once the count returns to the baseline.
    EXPECT_TRUE(waitUntil([&] { return backends() == baseline; }, 2000));

    // After the stop the next load starts again (and is stopped again).
    auto again = model.load();
    ASSERT_TRUE(waitUntil([&] { return scanning(QStringLiteral("a")); }));
    model.cancel();
    ASSERT_TRUE(waitUntil([&] { return again.isReady(); }, 5000));
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return backends() == baseline; }, 2000));
}

// cancel() before load() is expected to leave the next load without any new connection, as the
// unchanged count shows.
TEST_F(VectorHealthStopTest, CancelBeforeTheStartKeepsTheLoadFromStarting) {
    VectorHealthModel model(ws, relation, vectorColumns[0], {});
    const qint64 opened = PostgresSession::connectionCount();
    model.cancel();
    await(model.load());
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(PostgresSession::connectionCount(), opened);
}

TEST_F(VectorHealthStopTest, LeavingTheTabOpensNoMoreSideSessions) {
    const int baseline = backends();
    StructureModel structure(ws, relation);
    // The tab builds one model per vector column, a and b, and starts loading once shown.
    auto tab = std::make_unique<VectorHealthTabView>(structure.relationStructure(), vectorColumns);
    tab->resize(600, 400);
    tab->show();
    ASSERT_EQ(tab->models().size(), 2);
    ASSERT_TRUE(waitUntil([&] { return scanning(QStringLiteral("a")); }));
    // Connections opened after this point would come from a load begun after the tab was hidden.
    const qint64 opened = PostgresSession::connectionCount();
    tab->hide();
    EXPECT_TRUE(waitUntil([&] { return backends() == baseline; }, 2000));
    // Long enough for the next column's load to have begun, were the loop still going.
    QElapsedTimer timer;
    timer.start();
    // The condition only turns true after a second, so this is a pause of just over a second.
    waitUntil([&] { return timer.elapsed() > 1000; }, 2000);
    EXPECT_EQ(PostgresSession::connectionCount(), opened);
    // Model b, next in line after a, never started.
    EXPECT_FALSE(tab->models()[1]->isLoading());
    EXPECT_EQ(tab->models()[0]->error(), std::nullopt);
    EXPECT_EQ(backends(), baseline);
}

TEST_F(VectorHealthOnPGlite, StopBetweenRecallQueriesEndsQuietly) {
    auto hnsw = model(QStringLiteral("e"));
    QObject::connect(hnsw.get(), &VectorHealthModel::changed, [&] {
        // Cancelling from inside the change handler stops the check after its first query has been
        // sent.
        if (hnsw->progressText() == QStringLiteral("Query 2/10\u2026"))
            hnsw->cancel();
    });
    check(*hnsw);
    EXPECT_EQ(hnsw->recallSummary(), std::nullopt);
    EXPECT_EQ(hnsw->error(), std::nullopt);
    EXPECT_EQ(hnsw->progressText(), "");
    EXPECT_FALSE(hnsw->isCheckingRecall());
    // The side session is released as well as the results cleared.
    EXPECT_EQ(hnsw->sideSession(), nullptr);
    // A check started after the stop runs to its end.
    QObject::disconnect(hnsw.get(), &VectorHealthModel::changed, nullptr, nullptr);
    check(*hnsw);
    EXPECT_TRUE(hnsw->recallSummary()) << qPrintable(hnsw->error().value_or(""));
}

TEST_F(VectorHealthOnPGlite, SectionOffersStopWhileTheCheckRuns) {
    auto hnsw = model(QStringLiteral("e"));
    VectorHealthSection section(*hnsw);
    // The buttons and the progress label are found by object name.
    auto* check = section.findChild<QPushButton*>(QStringLiteral("vector-recall-check"));
    auto* stop = section.findChild<QPushButton*>(QStringLiteral("vector-recall-stop"));
    auto* progress = section.findChild<QLabel*>(QStringLiteral("vector-recall-progress"));
    ASSERT_TRUE(check && stop && progress);
    EXPECT_TRUE(check->isVisibleTo(&section));
    EXPECT_FALSE(stop->isVisibleTo(&section));
    EXPECT_EQ(check->toolTip(), "Sampled: ANN top-10 at the current search setting vs an exact "
                                "scan over 10 sampled query vectors");

    bool stopShown = false;
    QObject::connect(hnsw.get(), &VectorHealthModel::changed, &section, [&] {
        // The state is checked once, at the first change that reports query 2 while the check
        // still runs.
        if (stopShown || hnsw->progressText() != QStringLiteral("Query 2/10\u2026") ||
            !hnsw->isCheckingRecall())
            return;
        stopShown = stop->isVisibleTo(&section) && !check->isVisibleTo(&section) &&
                    progress->text() == hnsw->progressText();
        // Clicking Stop from the handler ends the check while it is between queries.
        stop->click();
    });
    // The click starts the check without awaiting it, so the coroutine waits until checking ends
    // and lets whenPGliteFree retry a refused connection.
    whenPGliteFree(*hnsw, [&]() -> QCoro::Task<void> {
        check->click();
        waitUntil([&] { return !hnsw->isCheckingRecall(); });
        co_return;
    });
    EXPECT_TRUE(stopShown);
    EXPECT_EQ(hnsw->recallSummary(), std::nullopt);
    EXPECT_EQ(hnsw->error(), std::nullopt);
    EXPECT_TRUE(check->isVisibleTo(&section));
    EXPECT_FALSE(stop->isVisibleTo(&section));
}

// A column no hnsw or ivfflat index serves: the screen says so, and a recall check asked for all
// the same answers that there is nothing to measure, without opening a connection.
TEST_F(VectorHealthOnPGlite, ColumnWithoutAVectorIndexHasNoRecallToMeasure) {
    // Column g has values in every row but no hnsw or ivfflat index.
    auto plain = model(QStringLiteral("g"));
    VectorHealthSection section(*plain);
    load(*plain);
    EXPECT_TRUE(plain->reports().isEmpty());
    ASSERT_TRUE(plain->stats()) << qPrintable(plain->error().value_or(""));
    // The statistics are read even without a vector index.
    EXPECT_EQ(plain->stats()->totalRows, 40);
    auto* noIndex = section.findChild<QLabel*>(QStringLiteral("vector-health-no-index"));
    ASSERT_TRUE(noIndex);
    EXPECT_TRUE(noIndex->isVisibleTo(&section));

    // The count must not move: the check answers from the loaded reports without a connection.
    const qint64 opened = PostgresSession::connectionCount();
    await(plain->runRecallCheck());
    EXPECT_EQ(plain->error(), VectorHealthModel::noIndexMessage);
    EXPECT_EQ(plain->recallSummary(), std::nullopt);
    EXPECT_FALSE(plain->isCheckingRecall());
    EXPECT_EQ(PostgresSession::connectionCount(), opened);
    auto* error = section.findChild<QLabel*>(QStringLiteral("vector-health-error"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisibleTo(&section));
    EXPECT_EQ(error->text(), VectorHealthModel::noIndexMessage);
}

// PGlite takes one client: while the workspace holds it, the check's second connection is
// refused, and PGlite closes it without a word.
TEST_F(VectorHealthOnPGlite, RefusedSecondConnectionIsSaidSo) {
    // True makes the workspace connect and hold PGlite's one client.
    makeWorkspace(true);
    auto hnsw = model(QStringLiteral("e"));
    // Awaited directly rather than through whenPGliteFree: the expected message contains "connect"
    // and would be retried until the deadline.
    await(hnsw->runRecallCheck());
    EXPECT_EQ(hnsw->error(), "The recall check opens a second connection to the database, and the "
                             "server refused it: it closed the connection without giving a "
                             "reason.");
    EXPECT_FALSE(hnsw->isCheckingRecall());
    EXPECT_EQ(hnsw->sideSession(), nullptr);
}
