/*
 * Checks DistanceHistogramModel at three levels: reading the server's distance strings, doing
 * nothing when there is no workspace, and whole runs on PGlite through the
 * DistanceHistogramOnPGlite fixture. The fixture builds a model from a table of its schema and
 * runs it on the server. The PGlite runs check the sampled count, the bins, the metric taken from
 * an index, the no-vectors message and a stop, and show the model through DistanceHistogramSheet.
 */
#include "app/vector/DistanceHistogramModel.h"

#include "VectorToolTestSupport.h"
#include "app/vector/DistanceHistogramSheet.h"

#include <QLabel>
#include <QTest>

#include <cmath>

using namespace vorn;
using namespace vorn::test;

namespace {

// Every test column is named embedding; only the type varies, so a bit type can be tried against
// the vector(3) default.
ColumnInfo vectorColumn(const QString& type = QStringLiteral("vector(3)")) {
    ColumnInfo column;
    column.name = QStringLiteral("embedding");
    column.typeName = type;
    return column;
}

// Sums the bin counts so a test can compare how many distances were placed in bins with
// sampleCount: a NaN distance is sampled but never binned.
int binned(const QList<DistanceHistogram::Bin>& bins) {
    int total = 0;
    for (const DistanceHistogram::Bin& bin : bins)
        total += bin.count;
    return total;
}

} // namespace

TEST(DistanceHistogramModel, ReadsWholeNumbersIncludingTheServersNaNAndInfinity) {
    // Of the 11 inputs only 6 are kept, in input order: any surrounding space, an empty string,
    // letters or trailing text drops the entry instead of failing the whole read.
    const QList<double> read = DistanceHistogramModel::readDistances(
        {"0.5", "1e-05", "NaN", "Infinity", "-Infinity", " 1", "1 ", "", "abc", "2x", "3"});
    ASSERT_EQ(read.size(), 6);
    EXPECT_EQ(read[0], 0.5);
    EXPECT_EQ(read[1], 1e-05);
    EXPECT_TRUE(std::isnan(read[2]));
    EXPECT_EQ(read[3], INFINITY);
    EXPECT_EQ(read[4], -INFINITY);
    EXPECT_EQ(read[5], 3.0);
}

TEST(DistanceHistogramModel, WithoutWorkspaceOrVectorTypeNothingHappens) {
    // With a null workspace, neither a vector nor a bit column starts anything, and the metric
    // stays at its cosine default.
    for (const QString& type : {QStringLiteral("vector(3)"), QStringLiteral("bit(8)")}) {
        DistanceHistogramModel model(nullptr, RelationInfo{}, vectorColumn(type), {});
        // Taken before the run, so an equal count afterwards shows that no session was opened.
        const qint64 connections = PostgresSession::connectionCount();
        await(model.run());
        EXPECT_FALSE(model.isLoading());
        EXPECT_EQ(model.error(), std::nullopt);
        EXPECT_EQ(model.metric(), VectorMetric::cosine);
        EXPECT_EQ(PostgresSession::connectionCount(), connections);
    }
}

class DistanceHistogramOnPGlite : public PGliteToolTest {
protected:
    std::unique_ptr<DistanceHistogramModel> model(const QString& table) {
        return std::make_unique<DistanceHistogramModel>(ws, relation(table), vectorColumn(),
                                                        indexes(table));
    }
    // The run counts once it sampled something, ended without error, or ended with the no-vectors
    // message; any other error leaves the predicate false.
    void runToTheEnd(DistanceHistogramModel& histogram) {
        runOnServer(histogram, [&] {
            return histogram.sampleCount() > 0 || !histogram.error().has_value() ||
                   histogram.error() == DistanceHistogramModel::noVectorsMessage;
        });
    }
};

TEST_F(DistanceHistogramOnPGlite, BinsTheFiniteDistancesWithTheIndexedMetric) {
    // 300 vectors, one of them all zeros: its cosine distance to any anchor is NaN. NULLs are
    // not sampled.
    onServer(
        {QStringLiteral("CREATE TABLE %1.items (id int, embedding vector(3))").arg(schema),
         QStringLiteral("INSERT INTO %1.items SELECT n, CASE WHEN n = 7 THEN '[0,0,0]' "
                        "ELSE ('[' || (1 + sin(n)) || ',' || (2 + cos(n)) || ',1]') END::vector "
                        "FROM generate_series(1, 300) n")
             .arg(schema),
         QStringLiteral("INSERT INTO %1.items VALUES (301, NULL), (302, NULL)").arg(schema),
         QStringLiteral("CREATE TABLE %1.l2 AS SELECT * FROM %1.items WHERE id <> 7").arg(schema),
         QStringLiteral("CREATE INDEX ON %1.l2 USING hnsw (embedding vector_l2_ops)").arg(schema)});

    auto cosine = model(QStringLiteral("items"));
    runToTheEnd(*cosine);
    EXPECT_EQ(cosine->error(), std::nullopt);
    EXPECT_EQ(cosine->metric(), VectorMetric::cosine); // no index: the fallback
    EXPECT_EQ(cosine->sampleCount(), 300);
    // If id 7 is drawn as the anchor, every cosine distance is NaN and nothing is binned, so the
    // bin checks only hold otherwise; 300 sampled minus the one NaN gives 299.
    if (!cosine->bins().isEmpty()) { // unless the zero vector itself was the anchor
        EXPECT_EQ(cosine->bins().size(), DistanceHistogramModel::binCount);
        EXPECT_EQ(binned(cosine->bins()), 299);
    }

    auto l2 = model(QStringLiteral("l2"));
    // The sheet takes ownership of the released model and is reached only through sheet.model()
    // afterwards.
    DistanceHistogramSheet sheet(l2.release());
    runToTheEnd(sheet.model());
    const DistanceHistogramModel& measured = sheet.model();
    EXPECT_EQ(measured.error(), std::nullopt);
    EXPECT_FALSE(measured.isLoading());
    // The side session is closed once the run ends.
    EXPECT_FALSE(measured.hasSideSession());
    EXPECT_EQ(measured.metric(), VectorMetric::l2);
    // l2 copies items without id 7 and its two NULL rows are not sampled, so 302 - 1 - 2 = 299.
    EXPECT_EQ(measured.sampleCount(), 299);
    EXPECT_EQ(measured.bins().size(), DistanceHistogramModel::binCount);
    EXPECT_EQ(binned(measured.bins()), 299);
    // The anchor is itself among the sampled rows, so the smallest distance, and the first bin's
    // lower edge, is 0.
    EXPECT_EQ(measured.bins().first().lower, 0.0); // the anchor's distance to itself
    EXPECT_TRUE(sheet.subtitle().startsWith("L2 distance from a random anchor row to 299"));
    EXPECT_TRUE(sheet.placeholder()->isHidden());
}

TEST_F(DistanceHistogramOnPGlite, AColumnOfOnlyNullsSaysSo) {
    onServer({QStringLiteral("CREATE TABLE %1.empty (id int, embedding vector(3))").arg(schema),
              QStringLiteral("INSERT INTO %1.empty VALUES (1, NULL), (2, NULL)").arg(schema)});
    // Two NULL rows give nothing to sample: the model's error text reaches the error label and the
    // placeholder stays visible.
    DistanceHistogramSheet sheet(model(QStringLiteral("empty")).release());
    runToTheEnd(sheet.model());
    EXPECT_EQ(sheet.model().error(), DistanceHistogramModel::noVectorsMessage);
    EXPECT_TRUE(sheet.model().bins().isEmpty());
    EXPECT_FALSE(sheet.model().isLoading());
    EXPECT_FALSE(sheet.model().hasSideSession());
    EXPECT_EQ(sheet.errorLabel()->text(), DistanceHistogramModel::noVectorsMessage);
    EXPECT_FALSE(sheet.placeholder()->isHidden());
    EXPECT_EQ(sheet.placeholder()->text(), "No distances sampled.");
}

TEST_F(DistanceHistogramOnPGlite, AStopWhileConnectingEndsAfterTheAnchorWithoutError) {
    onServer({QStringLiteral("CREATE TABLE %1.items (id int, embedding vector(3))").arg(schema),
              QStringLiteral("INSERT INTO %1.items SELECT n, ('[' || n || ',1,1]')::vector "
                             "FROM generate_series(1, 50) n")
                  .arg(schema)});
    auto histogram = model(QStringLiteral("items"));
    histogram->startRun();
    // Cancelled before the side session is open; finishTasks then waits for the run's tasks to
    // end.
    histogram->cancel(); // while the side session is still being opened
    await(histogram->finishTasks());
    EXPECT_EQ(histogram->error(), std::nullopt);
    EXPECT_FALSE(histogram->isLoading());
    EXPECT_EQ(histogram->sampleCount(), 0);
    EXPECT_TRUE(histogram->bins().isEmpty());
    EXPECT_FALSE(histogram->hasSideSession());

    // A later run clears the stop and measures.
    runToTheEnd(*histogram);
    EXPECT_EQ(histogram->sampleCount(), 50);
    EXPECT_EQ(binned(histogram->bins()), 50);
}

// Writes distance-histogram.png into VORN_SCREENSHOT_DIR.
TEST_F(DistanceHistogramOnPGlite, Screenshot) {
    // Runs only when a target folder is given.
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    makeDocuments(
        QStringLiteral("CREATE INDEX ON %1.documents USING hnsw (embedding vector_l2_ops)"));
    DistanceHistogramSheet sheet(model(QStringLiteral("documents")).release());
    sheet.resize(720, 480);
    sheet.show(); // measures when shown
    // Showing the sheet starts the measurement; allow up to 120 s for it to finish.
    ASSERT_TRUE(waitUntil([&] { return !sheet.model().isLoading(); }, 120000));
    await(sheet.model().finishTasks());
    if (sheet.model().bins().isEmpty()) // PGlite was busy: once more
        runToTheEnd(sheet.model());
    ASSERT_EQ(sheet.model().bins().size(), DistanceHistogramModel::binCount);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(200);
    ASSERT_TRUE(sheet.grab().save(folder + "/distance-histogram.png"));
}
