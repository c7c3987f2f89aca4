/*
 * Checks the pure helpers behind recall measurement and distance histograms: setting names and
 * sweep values per index method, the SQL that samples vectors and distances, top-k queries, the
 * recall ratio, reading an ivfflat lists option, and distance binning. Each check compares
 * returned strings, lists or numbers, with no database involved. The row estimate passed to the
 * sampling builders decides between random ordering and block sampling.
 */
#include "data/vector/RecallLab.h"
#include "data/vector/DistanceHistogram.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorn;
using Bin = DistanceHistogram::Bin;

TEST(RecallLab, SettingsAndSweeps) {
    // Method names match only in lower case, and methods other than hnsw and ivfflat have no
    // setting.
    EXPECT_EQ(RecallLab::gucName("hnsw"), "hnsw.ef_search");
    EXPECT_EQ(RecallLab::gucName("ivfflat"), "ivfflat.probes");
    EXPECT_EQ(RecallLab::gucName("HNSW"), std::nullopt);
    EXPECT_EQ(RecallLab::gucName("btree"), std::nullopt);

    struct Case {
        QString method;
        int k;
        std::optional<int> lists;
        QList<int> sweep;
    };
    // For hnsw the sweep is k followed by the values 80, 160, 320 and 640 that exceed k. So k 50
    // gives 50, 80, 160 and on, k 700 gives only 700, and k 1001 gives nothing. For ivfflat the
    // powers of two are followed by the list count. A missing count matches the 100-list case, 0
    // or 1 lists give {1}, and with 1000 lists the powers stop at 256.
    const std::vector<Case> cases{
        {"hnsw", 10, {}, {10, 20, 40, 80, 160, 320, 640}},
        {"hnsw", 50, {}, {50, 80, 160, 320, 640}},
        {"hnsw", 100, {}, {100, 160, 320, 640}},
        {"hnsw", 700, {}, {700}},
        {"hnsw", 1001, {}, {}},
        {"ivfflat", 10, 100, {1, 2, 4, 8, 16, 32, 64, 100}},
        {"ivfflat", 10, {}, {1, 2, 4, 8, 16, 32, 64, 100}},
        {"ivfflat", 10, 1, {1}},
        {"ivfflat", 10, 0, {1}},
        {"ivfflat", 10, 1000, {1, 2, 4, 8, 16, 32, 64, 128, 256, 1000}},
        {"btree", 10, 100, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecallLab::sweepValues(c.method, c.k, c.lists), c.sweep)
            << c.method.toStdString() << " k=" << c.k;

    EXPECT_EQ(RecallLab::setLocalStatement("hnsw.ef_search", 40), "SET LOCAL hnsw.ef_search = 40");
    // Turning off index and bitmap scans for the transaction makes the same top-k query run
    // exactly.
    EXPECT_EQ(RecallLab::exactScanSetup, (QStringList{"SET LOCAL enable_indexscan = off",
                                                      "SET LOCAL enable_bitmapscan = off"}));
}

TEST(RecallLab, SamplingStatementsSwitchToBlockSamplingAboveTheThreshold) {
    // A table of 50000 rows is read in random order. At 100000 rows a 0.4 percent block sample,
    // about 400 rows or twenty times the limit of 20, is taken with the fixed seed 42.
    EXPECT_EQ(
        RecallLab::sampleVectors("public", "items", "embedding", 50000, 20),
        "SELECT \"embedding\"::text FROM \"public\".\"items\" WHERE \"embedding\" IS NOT NULL "
        "ORDER BY random() LIMIT 20");
    EXPECT_EQ(RecallLab::sampleVectors("public", "items", "embedding", 100000, 20),
              "SELECT \"embedding\"::text FROM \"public\".\"items\" TABLESAMPLE SYSTEM (0.4000) "
              "REPEATABLE (42) WHERE \"embedding\" IS NOT NULL LIMIT 20");
    EXPECT_TRUE(RecallLab::sampleVectors("s", "t", "e", 10000000, 20).contains("SYSTEM (0.0500)"));
    EXPECT_TRUE(RecallLab::sampleVectors("s", "t", "e", 60000, 400).contains("SYSTEM (10.0000)"));
    EXPECT_TRUE(RecallLab::sampleVectors("s", "t", "e", 50001, 0).endsWith("LIMIT 1"));

    EXPECT_EQ(
        DistanceHistogram::randomAnchor("public", "items", "embedding", 50000),
        "SELECT \"embedding\"::text FROM \"public\".\"items\" WHERE \"embedding\" IS NOT NULL "
        "ORDER BY random() LIMIT 1");
    // The anchor's block sample has no REPEATABLE clause, unlike the vector and distance samples.
    EXPECT_EQ(DistanceHistogram::randomAnchor("public", "items", "embedding", 1000000),
              "SELECT \"embedding\"::text FROM \"public\".\"items\" TABLESAMPLE SYSTEM (0.2000) "
              "WHERE \"embedding\" IS NOT NULL LIMIT 1");
    EXPECT_TRUE(
        DistanceHistogram::randomAnchor("s", "t", "e", 4000000000LL).contains("SYSTEM (0.0500)"));

    // Distances are sampled at random too, not taken from the first rows the server returns.
    EXPECT_EQ(DistanceHistogram::sampleDistances("public", "items", "embedding", "vector",
                                                 VectorMetric::cosine, 50000, 500),
              "SELECT (\"embedding\" <=> $1::vector)::text FROM \"public\".\"items\" WHERE "
              "\"embedding\" IS NOT NULL ORDER BY random() LIMIT 500");
    // The metric chooses the operator, <=> for cosine and <-> for l2, and the type name sets the
    // cast on $1.
    EXPECT_EQ(DistanceHistogram::sampleDistances("public", "items", "embedding", "halfvec",
                                                 VectorMetric::l2, 100000, 20),
              "SELECT (\"embedding\" <-> $1::halfvec)::text FROM \"public\".\"items\" TABLESAMPLE "
              "SYSTEM (0.4000) REPEATABLE (42) WHERE \"embedding\" IS NOT NULL LIMIT 20");

    // An unknown (negative) estimate never gets a block sample sized for a huge table, which
    // could come back empty: the table is read in random order.
    for (const QString& sql :
         {RecallLab::sampleVectors("s", "t", "e", -1, 20),
          DistanceHistogram::randomAnchor("s", "t", "e", -1),
          DistanceHistogram::sampleDistances("s", "t", "e", "vector", VectorMetric::l2, -1, 20)}) {
        EXPECT_FALSE(sql.contains("TABLESAMPLE")) << sql.toStdString();
        EXPECT_TRUE(sql.contains("ORDER BY random()")) << sql.toStdString();
    }
}

TEST(RecallLab, TopKAndRecall) {
    EXPECT_EQ(
        RecallLab::topKQuery("public", "items", "embedding", "halfvec", VectorMetric::l2, 10),
        "SELECT ctid::text FROM \"public\".\"items\" WHERE \"embedding\" IS NOT NULL ORDER BY "
        "\"embedding\" <-> $1::halfvec LIMIT 10");
    // Only ctid text is returned, so results compare as row identities, and a limit below 1
    // becomes 1.
    EXPECT_TRUE(
        RecallLab::topKQuery("s", "t", "e", "vector", VectorMetric::l2, -3).endsWith("LIMIT 1"));

    // Two of four shared entries give 0.5, and an empty list on either side gives 0.
    EXPECT_EQ(RecallLab::recall({"a", "b", "c", "d"}, {"a", "b", "x", "y"}), 0.5);
    EXPECT_EQ(RecallLab::recall({}, {"a"}), 0);
    EXPECT_EQ(RecallLab::recall({"a", "b"}, {"a", "a"}), 1);
    EXPECT_EQ(RecallLab::recall({"a", "b"}, {}), 0);
}

TEST(RecallLab, ListsFromTheIndexDefinition) {
    // The value is read with or without quotes and with spaces around the equals sign, but the key
    // must be lower case.
    EXPECT_EQ(RecallLab::lists("CREATE INDEX i ON t USING ivfflat (e vector_l2_ops) WITH "
                               "(lists='100')"),
              100);
    EXPECT_EQ(RecallLab::lists("WITH (lists = 7)"), 7);
    EXPECT_EQ(RecallLab::lists("USING ivfflat (e)"), std::nullopt);
    EXPECT_EQ(RecallLab::lists("WITH (LISTS=7)"), std::nullopt);
}

TEST(DistanceHistogram, Bins) {
    // Values 1 to 4 in three bins give width 1. The maximum falls into the last bin, so the counts
    // are 1, 1 and 2. Identical values collapse into one zero-width bin.
    EXPECT_EQ(DistanceHistogram::bins({1, 2, 3, 4}, 3),
              (QList<Bin>{{1, 2, 1}, {2, 3, 1}, {3, 4, 2}}));
    EXPECT_EQ(DistanceHistogram::bins({5, 5, 5}, 24), (QList<Bin>{{5, 5, 3}}));
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& values : {QList<double>{}, QList<double>{std::nan("")}, QList<double>{inf}})
        EXPECT_EQ(DistanceHistogram::bins(values, 24), QList<Bin>{});
    EXPECT_EQ(DistanceHistogram::bins({1, 2}, 0), QList<Bin>{});
    // Infinite values are skipped, so only 0 and 1 set the range and are counted.
    EXPECT_EQ(DistanceHistogram::bins({0, 1, inf, -inf}, 2),
              (QList<Bin>{{0, 0.5, 1}, {0.5, 1, 1}}));

    // Empty bins stay; every value is counted once.
    const QList<Bin> spread = DistanceHistogram::bins({0, 10}, 5);
    ASSERT_EQ(spread.size(), 5);
    // Values 0 and 10 in five bins give width 2, so the second bin spans 2 to 4 and stays empty.
    EXPECT_EQ(spread[1], (Bin{2, 4, 0}));
    EXPECT_EQ(spread[4].count, 1);

    // A span beyond the double range still counts every value, in the first or last bin.
    const double big = std::numeric_limits<double>::max();
    const QList<Bin> huge = DistanceHistogram::bins({-big, 0, big}, 4);
    ASSERT_EQ(huge.size(), 4);
    int total = 0;
    for (const Bin& bin : huge)
        total += bin.count;
    EXPECT_EQ(total, 3);
}
