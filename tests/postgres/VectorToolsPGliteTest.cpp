// The pgvector statements and plan readers against a real pgvector: PGlite (PostgreSQL 18 with
// pgvector 0.8) started by scripts/servers/pglite.sh.

#include "SessionTestSupport.h"

#include "core/SQLIdentifier.h"
#include "data/grid/VectorValue.h"
#include "data/plan/VectorIndexBadge.h"
#include "data/plan/VectorQueryInsight.h"
#include "data/vector/DistanceHistogram.h"
#include "data/vector/RecallLab.h"
#include "data/vector/SimilarRowsSQL.h"
#include "data/vector/VectorIndexHealth.h"

#include "support/PGliteTestServer.h"
#include "support/QtPrinters.h"

#include <cmath>

using namespace vorn;
using namespace vorn::test;

namespace {

// Turns one result row into texts, with SQL NULL as nullopt. A row index past the end gives an
// empty list, which Stats::fromTextRow and the vector parse test then see as a missing row.
QList<std::optional<QString>> textRow(const QueryResult& result, int row = 0) {
    QList<std::optional<QString>> texts;
    if (row >= result.rows.size())
        return texts;
    for (const PGValue& value : result.rows[row].values) {
        if (value.isNull())
            texts.append(std::nullopt);
        else
            texts.append(value.displayText());
    }
    return texts;
}

// Collects the first column of every row. values.value(0) returns a default value instead of
// failing when a row has no columns.
QStringList column(const QueryResult& result) {
    QStringList texts;
    for (const ResultRow& row : result.rows)
        texts.append(row.values.value(0).displayText());
    return texts;
}

// The access method of the index of that name visible on the search path, as the query tab asks
// the catalog for it.
std::optional<QString> accessMethod(DatabaseSession& session, const QString& indexName) {
    // pg_table_is_visible restricts the lookup to the search path. An index in a schema off the
    // path gives no row, and so nullopt; BadgeFollowsThePlan relies on this.
    const QueryResult result =
        run(session,
            "SELECT am.amname::text FROM pg_class c JOIN pg_am am ON am.oid = c.relam "
            "WHERE c.relkind = 'i' AND c.relname = $1 AND pg_table_is_visible(c.oid)",
            {indexName});
    if (result.rows.isEmpty())
        return std::nullopt;
    return result.rows[0].values[0].displayText();
}

// The badge a query tab would show for one statement, or absent.
std::optional<VectorIndexBadge> badgeFor(DatabaseSession& session, const QString& sql) {
    // A statement the server rejects, such as one naming an unknown column, fails here and gives
    // no badge.
    auto explained = await(session.execute(VectorIndexBadgeCheck::explainStatement(sql)));
    if (!explained.ok())
        return std::nullopt;
    const auto verdict =
        VectorIndexBadgeCheck::verdict(sql, VectorIndexBadgeCheck::planText(explained.value()));
    switch (verdict.kind) {
    case VectorIndexBadgeCheck::Verdict::Kind::noBadge:
        return std::nullopt;
    case VectorIndexBadgeCheck::Verdict::Kind::badge:
        return verdict.badge;
    // The plan named an index but not its kind, so the catalog is asked. An unresolved name passes
    // nullopt, and the hidden-schema case below then expects the text "INDEX index".
    case VectorIndexBadgeCheck::Verdict::Kind::lookUpIndex:
        return VectorIndexBadge::indexed(accessMethod(session, verdict.indexName),
                                         verdict.indexName);
    }
    // Reached only if kind holds a value outside the three enumerators.
    return std::nullopt;
}

// Each test gets its own schema holding a 2002-row table. The table stores the same point as
// vector, halfvec and sparsevec, with an HNSW L2 index on embedding and an IVFFlat cosine index on
// half. The schema is dropped again after the test.
class VectorToolsOnPGlite : public ::testing::Test {
protected:
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
        // Can be null when PGlite is busy, which the assertion below reports.
        session = connectedPGliteSession();
        ASSERT_TRUE(session) << "PGlite stayed busy or refused the connection";
        // PGlite runs one backend for every connection: each test keeps to its own schema.
        schema = uniqueName("vec");
        table = "items";
        const QString t = SQLIdentifier::qualified(schema, table);
        // The order matters: the extension must exist before the table uses its types, and the
        // indexes and ANALYZE come after the rows are loaded. Row i holds [i, i % 7, i % 13], so
        // row 12 is [12,5,12]. Row 0 is the zero vector and row -1 has NULL in every vector
        // column, which gives 2002 rows, one NULL and one zero norm.
        for (const QString& sql : {
                 QStringLiteral("CREATE EXTENSION IF NOT EXISTS vector"),
                 "CREATE SCHEMA " + SQLIdentifier::quote(schema),
                 "CREATE TABLE " + t +
                     " (id integer PRIMARY KEY, title text, embedding vector(3), "
                     "half halfvec(3), sparse sparsevec(3))",
                 // 2000 spread rows, one zero vector and one row without vectors.
                 "INSERT INTO " + t +
                     " SELECT i, 't' || i, v::vector, v::halfvec, v::vector::sparsevec FROM "
                     "generate_series(1, 2000) i, LATERAL (SELECT '[' || i || ',' || (i % 7) || "
                     "',' || (i % 13) || ']' AS v) s",
                 "INSERT INTO " + t + " VALUES (0, 'zero', '[0,0,0]', '[0,0,0]', '{}/3')",
                 "INSERT INTO " + t + " VALUES (-1, 'none', NULL, NULL, NULL)",
                 "CREATE INDEX items_embedding_hnsw ON " + t +
                     " USING hnsw (embedding vector_l2_ops) WITH (m = 8, ef_construction = 32)",
                 "CREATE INDEX items_half_ivf ON " + t +
                     " USING ivfflat (half halfvec_cosine_ops) WITH (lists = 10)",
                 "ANALYZE " + t,
             }) {
            // A failed statement ends SetUp, so the test body does not run, while TearDown still
            // drops whatever was made.
            auto done = await(session->execute(sql));
            ASSERT_TRUE(done.ok())
                << qPrintable(sql) << ": " << qPrintable(done.error().userDescription());
        }
    }

    // session is null when the connection failed, and schema is still empty if SetUp returned
    // before naming it.
    void TearDown() override {
        if (!session)
            return;
        if (!schema.isEmpty())
            (void)await(session->execute("DROP SCHEMA IF EXISTS " + SQLIdentifier::quote(schema) +
                                         " CASCADE"));
        await(session->disconnect());
    }

    // Reads the CREATE INDEX text the catalog keeps. The tests parse index parameters out of this
    // text.
    QString indexDefinition(const QString& name) {
        return firstText(run(*session,
                             "SELECT indexdef FROM pg_indexes WHERE schemaname = $1 AND "
                             "indexname = $2",
                             {schema, name}));
    }

    std::unique_ptr<PostgresSession> session;
    QString schema;
    QString table;
};

} // namespace

// The same counts hold for all three column types because each one stores the same rows. The
// dimension fields are expected to stay unset for sparsevec.
TEST_F(VectorToolsOnPGlite, HealthStatementsMeasureTheColumn) {
    for (const auto& [name, cast] : std::vector<std::pair<QString, QString>>{
             {"embedding", "vector"}, {"half", "halfvec"}, {"sparse", "sparsevec"}}) {
        const QueryResult result =
            run(*session, VectorIndexHealth::statsQuery(schema, table, name, cast));
        const auto stats = VectorIndexHealth::Stats::fromTextRow(textRow(result));
        ASSERT_TRUE(stats) << name.toStdString();
        EXPECT_EQ(stats->totalRows, 2002);
        EXPECT_EQ(stats->nullCount, 1);
        EXPECT_EQ(stats->zeroNormCount, 1);
        if (cast == u"sparsevec") {
            EXPECT_EQ(stats->minDims, std::nullopt);
        } else {
            EXPECT_EQ(stats->minDims, 3);
            EXPECT_EQ(stats->maxDims, 3);
        }
    }

    // 40 is the value expected for hnsw.ef_search when nothing has changed it. A setting the
    // server does not know must read as NULL rather than fail.
    EXPECT_EQ(firstText(run(*session, VectorIndexHealth::currentSettingSQL, {"hnsw.ef_search"})),
              "40");
    EXPECT_TRUE(run(*session, VectorIndexHealth::currentSettingSQL, {"vorn.no_such_setting"})
                    .rows[0]
                    .values[0]
                    .isNull());

    // These match the WITH clauses in SetUp: m = 8 and ef_construction = 32 for HNSW, and lists =
    // 10 for IVFFlat.
    const auto params = VectorIndexHealth::hnswParams(indexDefinition("items_embedding_hnsw"));
    EXPECT_EQ(params, (VectorIndexHealth::HNSWParams{8, 32}));
    EXPECT_EQ(RecallLab::lists(indexDefinition("items_half_ivf")), 10);
}

TEST_F(VectorToolsOnPGlite, ServerVectorTextsParseAndRoundTrip) {
    const QueryResult result =
        run(*session, "SELECT embedding::text, half::text, sparse::text FROM " +
                          SQLIdentifier::qualified(schema, table) + " WHERE id = 12");
    const auto texts = textRow(result);
    ASSERT_EQ(texts.size(), 3);
    const QStringList casts{"vector", "halfvec", "sparsevec"};
    for (int i = 0; i < 3; ++i) {
        // Each server text is parsed as a 3-dimensional value. The sparse text must give the same
        // dense values as the other two: 12 % 7 = 5 and 12 % 13 = 12.
        const auto value = VectorValue::parse(*texts[i], 3);
        ASSERT_TRUE(value.ok()) << texts[i]->toStdString();
        EXPECT_EQ(value.value().denseValues(), (VectorValue::Dense{12, 5, 12}));
        // The literal we write back is the same value to the server.
        EXPECT_EQ(
            firstText(run(*session, "SELECT ($1::" + casts[i] + " = $2::" + casts[i] + ")::text",
                          {value.value().pgLiteral(), *texts[i]})),
            "true")
            << value.value().pgLiteral().toStdString();
    }
}

// Describes the table's columns by hand, as SimilarRowsSQL::query expects them.
TEST_F(VectorToolsOnPGlite, SimilarRowsListTheNearestOtherRows) {
    QList<ColumnInfo> columns;
    for (const auto& [name, type] :
         std::vector<std::pair<QString, QString>>{{"id", "integer"},
                                                  {"title", "text"},
                                                  {"embedding", "vector(3)"},
                                                  {"half", "halfvec(3)"},
                                                  {"sparse", "sparsevec(3)"}}) {
        ColumnInfo column;
        column.name = name;
        column.typeName = type;
        columns.append(column);
    }
    // Indexes 2, 3 and 4 select the embedding, half and sparse columns in turn.
    for (const int vectorIndex : {2, 3, 4}) {
        // [100,2,9] is row 100's own point (100 % 7 = 2, 100 % 13 = 9). The primary key id = 100
        // names the row to leave out, and at most 3 rows are asked for.
        const auto built = SimilarRowsSQL::query(
            schema, table, columns, columns[vectorIndex], "[100,2,9]", VectorMetric::l2,
            RowIdentity::primaryKey({"id"}), {{"id", "100"}}, 3);
        ASSERT_TRUE(built.ok());
        QString sql = built->sql;
        SQLParameters parameters = built->parameters;
        // The sparse column gets the same point written in sparsevec text, with 1-based indexes
        // and the dimension after the slash.
        if (vectorIndex == 4)
            parameters[0] = "{1:100,2:2,3:9}/3";
        const QueryResult result = run(*session, sql, parameters);
        ASSERT_EQ(result.rows.size(), 3) << sql.toStdString();
        // Row 100 itself is left out; its neighbours 99 and 101 come first.
        const QStringList ids = column(result);
        EXPECT_FALSE(ids.contains("100"));
        EXPECT_TRUE(ids.mid(0, 2).contains("99") && ids.mid(0, 2).contains("101"))
            << ids.join(",").toStdString();
        bool isNumber = false;
        // The last column must hold a number.
        result.rows[0].values.last().displayText().toDouble(&isNumber);
        EXPECT_TRUE(isNumber);
    }
}

TEST_F(VectorToolsOnPGlite, RecallLabAndHistogramStatementsRun) {
    // Samples, both read whole and block-sampled (as for a big table).
    const QStringList samples =
        column(run(*session, RecallLab::sampleVectors(schema, table, "embedding", 2002, 5)));
    ASSERT_EQ(samples.size(), 5);
    run(*session, RecallLab::sampleVectors(schema, table, "embedding", 10'000'000, 5));

    const QString exactSQL =
        RecallLab::topKQuery(schema, table, "embedding", "vector", VectorMetric::l2, 10);
    // The exact top 10 for the first sample, computed with exactScanSetup applied inside one
    // transaction, is the reference that recall is measured against.
    run(*session, "BEGIN");
    for (const QString& setup : RecallLab::exactScanSetup)
        run(*session, setup);
    const QStringList exact = column(run(*session, exactSQL, {samples[0]}));
    run(*session, "COMMIT");
    ASSERT_EQ(exact.size(), 10);

    double best = 0;
    // Each sweep value is set in its own transaction through setLocalStatement, so it only affects
    // that one query. The best recall over the whole sweep must exceed 0.5.
    for (const int efSearch : RecallLab::sweepValues("hnsw", 10, std::nullopt)) {
        run(*session, "BEGIN");
        run(*session, RecallLab::setLocalStatement(*RecallLab::gucName("hnsw"), efSearch));
        const QStringList approximate = column(run(*session, exactSQL, {samples[0]}));
        run(*session, "COMMIT");
        best = std::max(best, RecallLab::recall(exact, approximate));
    }
    EXPECT_GT(best, 0.5);
    run(*session, "BEGIN");
    // Runs the cosine top-4 query on the half column with the IVFFlat GUC set to 3, which must
    // return 4 rows.
    run(*session, RecallLab::setLocalStatement(*RecallLab::gucName("ivfflat"), 3));
    EXPECT_EQ(run(*session,
                  RecallLab::topKQuery(schema, table, "half", "halfvec", VectorMetric::cosine, 4),
                  {samples[0]})
                  .rows.size(),
              4);
    run(*session, "COMMIT");

    const QString anchor =
        firstText(run(*session, DistanceHistogram::randomAnchor(schema, table, "embedding", 2002)));
    run(*session, DistanceHistogram::randomAnchor(schema, table, "embedding", 10'000'000));
    // The estimates cover the true size, -1 and a size far larger than the table. For the first
    // two, exactly 300 distances must come back. The bins must then count every finite distance
    // and leave out the rest.
    for (const qint64 estimate : {qint64{2002}, qint64{-1}, qint64{10'000'000}}) {
        const QStringList distances =
            column(run(*session,
                       DistanceHistogram::sampleDistances(schema, table, "embedding", "vector",
                                                          VectorMetric::cosine, estimate, 300),
                       {anchor}));
        QList<double> values;
        for (const QString& text : distances)
            values.append(text.toDouble());
        if (estimate < 10'000'000) {
            ASSERT_EQ(values.size(), 300);
            int counted = 0;
            for (const auto& bin : DistanceHistogram::bins(values, 24))
                counted += bin.count;
            EXPECT_EQ(counted, 300 - std::count_if(values.cbegin(), values.cend(),
                                                   [](double v) { return !std::isfinite(v); }));
        }
    }
    // A random sample, not the first rows the server returns: two draws differ.
    const QString sample = DistanceHistogram::sampleDistances(schema, table, "embedding", "vector",
                                                              VectorMetric::l2, 2002, 50);
    // Two runs of the same statement must return different rows, which a fixed ordering would not
    // do.
    EXPECT_NE(column(run(*session, sample, {anchor})), column(run(*session, sample, {anchor})));
}

TEST_F(VectorToolsOnPGlite, BadgeFollowsThePlan) {
    // A table on the search path, so its index name resolves to its access method.
    const QString visible = uniqueName("vec_items");
    const QString t = SQLIdentifier::qualified("public", visible);
    run(*session,
        "CREATE TABLE " + t + " AS SELECT * FROM " + SQLIdentifier::qualified(schema, table));
    const QString indexName = visible + "_hnsw";
    run(*session, "CREATE INDEX " + SQLIdentifier::quote(indexName) + " ON " + t +
                      " USING hnsw (embedding vector_l2_ops)");
    run(*session, "ANALYZE " + t);

    const QString indexed = "SELECT id FROM " + t + " ORDER BY embedding <-> '[1,2,3]' LIMIT 5";
    // The statement must qualify for the check at all before its plan is examined.
    ASSERT_TRUE(VectorIndexBadgeCheck::runQualifies({indexed}, true));
    EXPECT_EQ(VectorQueryInsight::indexUse(VectorIndexBadgeCheck::planText(
                  run(*session, VectorIndexBadgeCheck::explainStatement(indexed)))),
              VectorQueryInsight::IndexUse::indexScan(indexName));
    const auto hnsw = badgeFor(*session, indexed);
    ASSERT_TRUE(hnsw);
    EXPECT_EQ(hnsw->text(), "HNSW index");
    EXPECT_EQ(hnsw->helpText(), "Vector ORDER BY served by " + indexName);

    // The other schema is not on the search path: the name resolves to no access method.
    const auto hidden =
        badgeFor(*session, "SELECT id FROM " + SQLIdentifier::qualified(schema, table) +
                               " ORDER BY embedding <-> '[1,2,3]' LIMIT 5");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->text(), "INDEX index");

    // Cosine has no index: the server sorts a sequential scan.
    const auto sorted =
        badgeFor(*session, "SELECT id FROM " + t + " ORDER BY embedding <=> '[1,2,3]' LIMIT 5");
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->text(), "sequential scan");
    EXPECT_EQ(sorted->hint(), VectorQueryInsight::sequentialScanHint("order by x <=> y limit 5"));
    const auto unlimited =
        badgeFor(*session, "SELECT id FROM " + t + " ORDER BY embedding <=> '[1,2,3]'");
    ASSERT_TRUE(unlimited);
    EXPECT_EQ(unlimited->hint(),
              "Without a LIMIT the planner reads every row anyway, so the index cannot help.");

    // A plan without a distance ordering gives no badge; so does a statement that fails.
    EXPECT_EQ(badgeFor(*session, "SELECT id FROM " + t + " ORDER BY id LIMIT 5"), std::nullopt);
    EXPECT_EQ(badgeFor(*session, "SELECT nope FROM " + t + " ORDER BY embedding <-> '[1]'"),
              std::nullopt);

    // Inside an open transaction the check is not run at all.
    run(*session, "BEGIN");
    // Inside an open transaction the check is not allowed; after ROLLBACK it is allowed again.
    EXPECT_FALSE(VectorIndexBadgeCheck::sessionAllows(session->transactionState()));
    run(*session, "ROLLBACK");
    EXPECT_TRUE(VectorIndexBadgeCheck::sessionAllows(session->transactionState()));

    // A second run starts while the first run's check still waits: the first verdict is dropped.
    VectorIndexBadgeSlot slot;
    const quint64 first = slot.begin();
    slot.clear();
    const auto firstBadge = badgeFor(*session, indexed);
    const quint64 second = slot.begin();
    slot.clear();
    const auto secondBadge =
        badgeFor(*session, "SELECT id FROM " + t + " ORDER BY embedding <=> '[1,2,3]' LIMIT 5");
    EXPECT_FALSE(slot.deliver(first, firstBadge));
    EXPECT_TRUE(slot.deliver(second, secondBadge));
    ASSERT_TRUE(slot.badge());
    EXPECT_EQ(slot.badge()->text(), "sequential scan");

    // This table lives in public, so TearDown's DROP SCHEMA would not remove it.
    run(*session, "DROP TABLE " + t);
}
