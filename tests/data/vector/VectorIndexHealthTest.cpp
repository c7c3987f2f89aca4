/*
 * Checks the pure helpers of VectorIndexHealth with literal inputs and exact expected strings or
 * values. It covers the statistics SQL built for each vector column type and the parsing of that
 * query's all-text result row into Stats. It also covers reading HNSW build parameters from an
 * index definition, mapping operator classes to a distance metric, the threshold findings for
 * lists, probes and ef_search, and the recall sentence. Wording changes in any helper must be
 * mirrored here.
 */
#include "data/vector/VectorIndexHealth.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::VectorIndexHealth;

// vector columns use vector_norm, while halfvec and sparsevec use l2_norm. Every aggregate is cast
// to text so that the row can be read back by Stats::fromTextRow.
TEST(VectorIndexHealth, StatsQueryPicksNormAndDimensionFunctionsByType) {
    EXPECT_EQ(
        statsQuery("public", "items", "embedding", "vector"),
        "SELECT count(*)::text, (count(*) - count(\"embedding\"))::text, (count(*) FILTER "
        "(WHERE vector_norm(\"embedding\") = 0))::text, min(vector_dims(\"embedding\"))::text, "
        "max(vector_dims(\"embedding\"))::text FROM \"public\".\"items\"");
    const QString half = statsQuery("s", "t", "e", "halfvec");
    EXPECT_TRUE(half.contains("l2_norm(\"e\") = 0") && half.contains("min(vector_dims(\"e\"))"));
    const QString sparse = statsQuery("s", "t", "e", "sparsevec");
    EXPECT_TRUE(sparse.contains("l2_norm(\"e\")"));
    // sparsevec gets typed NULL dimension aggregates, so its min and max dimensions come back null
    // and later become nullopt.
    EXPECT_TRUE(sparse.contains("min(NULL::int)::text, max(NULL::int)::text"));
    // Names are always quoted.
    EXPECT_TRUE(statsQuery("my schema", "t\"x", "col\"", "vector")
                    .endsWith("FROM \"my schema\".\"t\"\"x\""));
}

// fromTextRow needs exactly five cells. The first three must be present plain integers; an absent
// or unparsable dimension cell turns only that field into nullopt. Example: 10 nulls in 1000 rows
// give nullRate 10/1000 = 0.01.
TEST(VectorIndexHealth, StatsFromTheTextRow) {
    using Row = QList<std::optional<QString>>;
    const auto stats = Stats::fromTextRow(Row{"1000", "10", "0", "3", "3"});
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, (Stats{1000, 10, 0, 3, 3}));
    EXPECT_DOUBLE_EQ(stats->nullRate(), 0.01);

    EXPECT_EQ(Stats::fromTextRow(Row{"1000", "10", "0", std::nullopt, std::nullopt}),
              (Stats{1000, 10, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(Stats::fromTextRow(Row{"1000", "10", "0", "x", "3"}),
              (Stats{1000, 10, 0, std::nullopt, 3}));
    // These rows are rejected: four cells, a null count, a leading space, an empty string and
    // exponent notation.
    for (const Row& bad : {Row{"1000", "10", "0", "3"}, Row{std::nullopt, "10", "0", "3", "3"},
                           Row{" 5", "10", "0", "3", "3"}, Row{"1000", "", "0", "3", "3"},
                           Row{"1000", "10", "1e3", "3", "3"}})
        EXPECT_EQ(Stats::fromTextRow(bad), std::nullopt);

    // With zero rows, both rates are 0 rather than the result of a division by zero.
    EXPECT_EQ((Stats{0, 0, 0, {}, {}}).nullRate(), 0);
    EXPECT_EQ((Stats{0, 0, 0, {}, {}}).zeroNormRate(), 0);
    // The zero-norm rate is taken over non-null rows. With 5 rows that are all null, the
    // denominator is 0 and the rate is 0. With 10 rows, 2 null and 2 zero-norm, the rate is 2/8 =
    // 0.25.
    EXPECT_EQ((Stats{5, 5, 0, {}, {}}).zeroNormRate(), 0);
    EXPECT_DOUBLE_EQ((Stats{10, 2, 2, {}, {}}).zeroNormRate(), 0.25);
}

// The m key is read with or without quotes and with spaces around '='. It is case-sensitive and
// must be a whole word ("lm" does not match). With no WITH clause the result is an empty
// HNSWParams, and a value too large to parse gives nullopt.
TEST(VectorIndexHealth, ReadsHNSWParametersFromTheDefinition) {
    const QString definition = "CREATE INDEX i ON public.items USING hnsw (embedding "
                               "vector_cosine_ops) WITH (m='16', ef_construction='64')";
    EXPECT_EQ(hnswParams(definition), (HNSWParams{16, 64}));
    for (const QString tail : {"WITH (m='16')", "WITH (m = 16)", "WITH (m=16)"})
        EXPECT_EQ(hnswParams("USING hnsw (e) " + tail).m, 16) << tail.toStdString();
    EXPECT_EQ(hnswParams("WITH (M='16')").m, std::nullopt);
    EXPECT_EQ(hnswParams("WITH (lm=5)").m, std::nullopt);
    EXPECT_EQ(hnswParams("USING hnsw (e)"), HNSWParams{});
    EXPECT_EQ(hnswParams("WITH (m='99999999999')").m, std::nullopt);
}

TEST(VectorIndexHealth, MetricOfOperatorClassesAndItsNote) {
    // bit_hamming_ops maps to no metric; with two classes listed, the result here is the first
    // one's, l1.
    EXPECT_EQ(metric({"halfvec_cosine_ops"}), VectorMetric::cosine);
    EXPECT_EQ(metric({"bit_hamming_ops"}), std::nullopt);
    EXPECT_EQ(metric({"vector_l1_ops", "vector_l2_ops"}), VectorMetric::l1);
    EXPECT_EQ(metric({"sparsevec_ip_ops"}), VectorMetric::innerProduct);

    // Passing true adds <+> to the operators that cannot use the index. A bit column gets only the
    // "Serves" part.
    EXPECT_EQ(metricNote(VectorMetric::l2, "vector(3)", true),
              "Serves <-> (L2 distance); ORDER BY <#> or <=> or <+> cannot use this index.");
    EXPECT_EQ(metricNote(VectorMetric::cosine, "vector(3)", false),
              "Serves <=> (Cosine distance); ORDER BY <-> or <#> cannot use this index.");
    EXPECT_EQ(metricNote(VectorMetric::l2, "bit(8)", false), "Serves <-> (L2 distance).");
}

// With 1000000 rows, both heuristics give 1000. Here 500 and 1000 pass while 499 and 2001 are
// flagged. Zero or negative row counts give no finding.
TEST(VectorIndexHealth, FindingsAtTheirThresholds) {
    EXPECT_EQ(listsFinding(1000, 1000000), std::nullopt);
    EXPECT_EQ(listsFinding(500, 1000000), std::nullopt);
    EXPECT_TRUE(listsFinding(499, 1000000));
    EXPECT_TRUE(listsFinding(2001, 1000000));
    EXPECT_EQ(listsFinding(10, 0), std::nullopt);
    EXPECT_EQ(listsFinding(10, -1), std::nullopt);
    ASSERT_TRUE(listsFinding(10, 1000000));
    EXPECT_EQ(listsFinding(10, 1000000)->sentence,
              "lists = 10; published heuristics for 1000000 rows: rows/1000 = 1000 and "
              "sqrt(rows) = 1000.");
    // Halves round away from zero: 2500 rows give rows/1000 = 2.5.
    ASSERT_TRUE(listsFinding(101, 2500));
    EXPECT_EQ(
        listsFinding(101, 2500)->sentence,
        "lists = 101; published heuristics for 2500 rows: rows/1000 = 3 and sqrt(rows) = 50.");

    // With 100 lists, sqrt(lists) = 10: 5 probes pass, while 4 and 1 are flagged. Zero lists give
    // no finding.
    EXPECT_EQ(probesFinding(5, 100), std::nullopt);
    EXPECT_EQ(probesFinding(1, 0), std::nullopt);
    ASSERT_TRUE(probesFinding(4, 100));
    ASSERT_TRUE(probesFinding(1, 100));
    EXPECT_EQ(probesFinding(1, 100)->sentence,
              QStringLiteral("ivfflat.probes = 1 \u2014 the scan reads 1 of 100 lists; the "
                             "published starting point is sqrt(lists) = 10."));

    // ef_search equal to the checked top-k passes; a smaller value is flagged because the scan
    // cannot return k rows.
    EXPECT_EQ(efSearchFinding(40, 40), std::nullopt);
    ASSERT_TRUE(efSearchFinding(10, 40));
    EXPECT_EQ(efSearchFinding(10, 40)->sentence,
              QStringLiteral("hnsw.ef_search = 10 \u2014 an HNSW scan returns at most 10 rows, "
                             "short of the top-40 checked here."));
}

TEST(VectorIndexHealth, RecallAverageAndSentence) {
    // An empty sample has no average. The recall sentence rounds to two decimals, so 0.953 becomes
    // 0.95. current_setting's second argument true makes PostgreSQL return NULL for an unknown
    // setting instead of raising an error.
    EXPECT_EQ(averageRecall({}), std::nullopt);
    EXPECT_EQ(averageRecall({1, 0.5}), 0.75);
    EXPECT_EQ(recallSentence(0.953, 10, 20),
              "recall@10 = 0.95 vs an exact scan, averaged over 20 sampled query vectors.");
    EXPECT_EQ(recallSentence(1, 5, 1),
              "recall@5 = 1.00 vs an exact scan, averaged over 1 sampled query vectors.");
    EXPECT_EQ(currentSettingSQL, "SELECT current_setting($1, true)");
}
