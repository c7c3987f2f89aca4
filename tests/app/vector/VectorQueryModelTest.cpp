/*
 * Unit tests drive VectorQueryModel without a workspace by passing configure() a relation,
 * hand-made columns and a type map, then check the generated and inlined SQL, dimension parsing,
 * validation order, index notes, change signals and the table list. The fixture tests then run the
 * model against PGlite through a live workspace: a failed run inside a transaction, rows with NULL
 * vectors, a vector type created after connecting, embedding for a table without a vector column,
 * and switching tables while an embedding is outstanding. Static helpers are checked on their own
 * for the summary and dimension mismatch lines.
 */
#include "app/vector/VectorQueryModel.h"

#include "VectorBuilderFixture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// These two OIDs only tie the columns to the entries of typeMap(); int4OID and textOID are absent
// from the map, so those columns are never taken for vectors.
constexpr quint32 vectorOID = 90001;
constexpr quint32 halfvecOID = 90002;
constexpr quint32 int4OID = 23;
constexpr quint32 textOID = 25;

// halfvec is copied from vector and only its OID and name changed, so both are public base types
// of the user-defined category.
PGTypeMap typeMap() {
    PGTypeInfo vector;
    vector.oid = vectorOID;
    vector.name = QStringLiteral("vector");
    vector.namespaceName = QStringLiteral("public");
    vector.category = QLatin1Char('U');
    vector.typeType = QLatin1Char('b');
    PGTypeInfo halfvec = vector;
    halfvec.oid = halfvecOID;
    halfvec.name = QStringLiteral("halfvec");
    return PGTypeMap({vector, halfvec});
}

ColumnInfo column(const QString& name, quint32 oid, const QString& type) {
    ColumnInfo info;
    info.name = name;
    info.typeOID = oid;
    info.typeName = type;
    return info;
}

RelationInfo items() {
    RelationInfo relation;
    relation.oid = 4242;
    relation.schema = QStringLiteral("public");
    relation.name = QStringLiteral("items");
    return relation;
}

// id, title, body, created_at, embedding vector(3)
QList<ColumnInfo> itemColumns(const QString& vectorName = QStringLiteral("embedding"),
                              const QString& vectorType = QStringLiteral("vector(3)")) {
    // Four plain columns come before the vector column, so the first four columns are exactly the
    // non-vector ones.
    return {column("id", int4OID, "integer"), column("title", textOID, "text"),
            column("body", textOID, "text"), column("created_at", 1184, "timestamp with time zone"),
            column(vectorName, vectorOID, vectorType)};
}

IndexInfo index(const QString& name, const QString& method, const QString& definition,
                QStringList columns, QStringList operatorClasses) {
    IndexInfo info;
    info.name = name;
    info.method = method;
    info.definition = definition;
    info.columns = std::move(columns);
    info.operatorClasses = std::move(operatorClasses);
    return info;
}

} // namespace

TEST(VectorQueryModel, ConfigureTakesVectorColumnsAndTheFirstFourColumns) {
    VectorQueryModel model(nullptr);
    model.setQueryVector(QStringLiteral("[1,2,3]"));
    model.setMetric(VectorMetric::cosine);
    // configure() picks the vector column and its dimensions but leaves the query vector and the
    // metric as they were.
    model.configure(items(), itemColumns(), typeMap());
    EXPECT_EQ(model.returnColumns(), (QSet<QString>{"id", "title", "body", "created_at"}));
    ASSERT_EQ(model.vectorColumns().size(), 1);
    EXPECT_EQ(model.selectedColumn()->name, "embedding");
    EXPECT_EQ(model.expectedDimensions(), 3);
    EXPECT_EQ(model.queryVector(), "[1,2,3]"); // left as it was
    EXPECT_EQ(model.metric(), VectorMetric::cosine);
    EXPECT_EQ(
        model.availableMetrics(),
        (QList<VectorMetric>{VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine}));

    VectorQueryModel plain(nullptr);
    // With no vector column there is nothing to search: no column, no metrics, no dimensions and
    // no SQL.
    plain.configure(items(), {column("id", int4OID, "integer"), column("t", textOID, "text")},
                    typeMap());
    EXPECT_EQ(plain.returnColumns(), (QSet<QString>{"id", "t"}));
    EXPECT_FALSE(plain.selectedColumn());
    EXPECT_TRUE(plain.availableMetrics().isEmpty());
    EXPECT_FALSE(plain.expectedDimensions());
    EXPECT_FALSE(plain.generatedSQL());
}

TEST(VectorQueryModel, ReadsTheDimensionCountFromTheTypeName) {
    // Only plain digits directly inside the parentheses count: a space, reversed parentheses, a
    // trailing letter or a number beyond qint64's 19 digits all give no dimension count.
    const QList<QPair<QString, std::optional<qint64>>> cases{
        {"vector(1536)", 1536}, {"halfvec(768)", 768}, {"sparsevec(30000)", 30000},
        {"vector", {}},         {"vector()", {}},      {"vector( 3)", {}},
        {"vector)3(", {}},      {"vector(3x)", {}},    {"vector(99999999999999999999)", {}},
    };
    for (const auto& [type, expected] : cases) {
        VectorQueryModel model(nullptr);
        model.configure(items(), {column("v", vectorOID, type)}, typeMap());
        EXPECT_EQ(model.expectedDimensions(), expected) << type.toStdString();
    }
}

TEST(VectorQueryModel, GeneratesTheParameterisedStatement) {
    VectorQueryModel model(nullptr);
    model.configure(items(), itemColumns(), typeMap());
    model.setMetric(VectorMetric::cosine);
    // The return columns follow the table's column order, not the order given, and the unknown
    // "gone" is dropped.
    model.setReturnColumns({"title", "id", "gone"});
    EXPECT_EQ(*model.generatedSQL(),
              "SELECT \"id\", \"title\",\n"
              "       (\"embedding\" <=> $1::vector(3))::float8 AS distance\n"
              "FROM \"public\".\"items\"\n"
              "WHERE \"embedding\" IS NOT NULL\n"
              "ORDER BY \"embedding\" <=> $1::vector(3)\n"
              "LIMIT $2::int");
    model.setReturnColumns({});
    // An empty choice of return columns selects every column.
    EXPECT_TRUE(model.generatedSQL()->startsWith("SELECT *,\n"));

    VectorQueryModel quoted(nullptr);
    quoted.configure(items(), {column("e\"mb", vectorOID, "vector(2)")}, typeMap());
    const QString sql = *quoted.generatedSQL();
    // The embedded quote is doubled; the name appears in the select list, the distance, the WHERE
    // and the ORDER BY, four times.
    EXPECT_EQ(sql.count("\"e\"\"mb\""), 4) << sql.toStdString();
}

// The editor text carries the values only where the placeholders stand: a column named price$1
// or a table named t$2 keeps its name.
TEST(VectorQueryModel, InlinedStatementWritesValuesOnlyAtThePlaceholders) {
    RelationInfo relation = items();
    relation.name = QStringLiteral("t$2");
    VectorQueryModel model(nullptr);
    model.configure(relation,
                    {column("price$1", int4OID, "integer"), column("a$1", vectorOID, "vector(2)")},
                    typeMap());
    // The blanks around and inside the vector are removed, so " [1, 2.5] " validates to "[1,2.5]".
    model.setQueryVector(QStringLiteral(" [1, 2.5] "));
    model.setLimit(7);
    const auto input = model.validate();
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, (VectorQueryModel::Input{"[1,2.5]", 7}));
    EXPECT_EQ(*model.inlinedSQL(*input),
              "SELECT \"price$1\", \"a$1\",\n"
              "       (\"a$1\" <-> '[1,2.5]'::vector(2))::float8 AS distance\n"
              "FROM \"public\".\"t$2\"\n"
              "WHERE \"a$1\" IS NOT NULL\n"
              "ORDER BY \"a$1\" <-> '[1,2.5]'::vector(2)\n"
              "LIMIT 7::int");
}

TEST(VectorQueryModel, ValidatesTheVectorBeforeTheLimit) {
    struct Case {
        QString vector;
        qint64 limit;
        std::optional<QString> error;
    };
    // The vector is checked first: "[1,2]" with limit 0 reports the dimension mismatch, not the
    // limit; 1 and 10000 are the inclusive bounds.
    const QList<Case> cases{
        {"[1,2,3]", 0, "Limit must be between 1 and 10 000."},
        {"[1,2,3]", 10001, "Limit must be between 1 and 10 000."},
        {"[1,2,3]", 1, {}},
        {"[1,2,3]", 10000, {}},
        {"[1,2]", 0, "Invalid vector: dimensionMismatch(expected: 3, found: 2)"},
        {"", 10, "Invalid vector: empty"},
        {"[1,x,3]", 10, "Invalid vector: notANumber(\"x\")"},
    };
    VectorQueryModel model(nullptr);
    model.configure(items(), itemColumns(), typeMap());
    for (const Case& c : cases) {
        model.setQueryVector(c.vector);
        model.setLimit(c.limit);
        const auto input = model.validate();
        EXPECT_EQ(input.has_value(), !c.error) << c.vector.toStdString() << " " << c.limit;
        EXPECT_EQ(model.validationError(), c.error) << c.vector.toStdString() << " " << c.limit;
    }
}

TEST(VectorQueryModel, NotesWhetherAVectorIndexServesTheQuery) {
    // The btree and gin indexes are not vector indexes and give the no-index note.
    const IndexInfo btree = index("items_pkey", "btree",
                                  "CREATE UNIQUE INDEX items_pkey ON "
                                  "public.items USING btree (id)",
                                  {"id"}, {"int4_ops"});
    const IndexInfo gin =
        index("items_body", "gin", "CREATE INDEX ... USING gin (body)", {"body"}, {"gin_trgm_ops"});
    const IndexInfo hnswL2 =
        index("items_embedding_idx", "hnsw",
              "CREATE INDEX items_embedding_idx ON public.items USING hnsw (embedding "
              "vector_l2_ops)",
              {"embedding"}, {"vector_l2_ops"});
    // Two columns: the definition does not start with the column, the column list holds it.
    const IndexInfo ivfTwo =
        index("items_pair_idx", "ivfflat",
              "CREATE INDEX items_pair_idx ON public.items USING ivfflat (other vector_cosine_ops, "
              "\"embedding\" vector_cosine_ops)",
              {"other", "embedding"}, {"vector_cosine_ops", "vector_cosine_ops"});
    struct Case {
        VectorMetric metric;
        QList<IndexInfo> indexes;
        QString note;
    };
    // ivfTwo matches because its column list holds embedding with vector_cosine_ops, though the
    // definition starts with another column; the note prints the method in capitals.
    const QList<Case> cases{
        {VectorMetric::l2,
         {btree, gin},
         "No vector index on this table — the query will use an exact (sequential) scan."},
        {VectorMetric::cosine,
         {btree, hnswL2},
         "Vector index exists but none matches operator class vector_cosine_ops — this query "
         "will not use it."},
        {VectorMetric::l2,
         {hnswL2},
         "HNSW index “items_embedding_idx” matches this metric (vector_l2_ops)."},
        {VectorMetric::cosine,
         {hnswL2, ivfTwo},
         "IVFFLAT index “items_pair_idx” matches this metric (vector_cosine_ops)."},
    };
    for (const Case& c : cases) {
        VectorQueryModel model(nullptr);
        model.configure(items(), itemColumns(), typeMap());
        model.setMetric(c.metric);
        model.updateIndexNote(c.indexes);
        EXPECT_EQ(model.indexNote(), c.note);
    }

    // Changing the metric afterwards rewrites the note: the index no longer serves the query.
    VectorQueryModel model(nullptr);
    model.configure(items(), itemColumns(), typeMap());
    // The indexes passed here are kept, so setMetric() can judge them again without another call.
    model.updateIndexNote({hnswL2});
    model.setMetric(VectorMetric::cosine);
    EXPECT_EQ(model.indexNote(), cases[1].note);
    model.setSelectedColumn(std::nullopt);
    // Without a selected column there is no note.
    EXPECT_FALSE(model.indexNote());

    VectorQueryModel none(nullptr);
    none.setIndexNote(QStringLiteral("old"));
    // A model never configured has no column, so an old note is cleared rather than replaced.
    none.updateIndexNote({hnswL2});
    EXPECT_FALSE(none.indexNote());
}

TEST(VectorQueryModel, NotifiesOnlyOnChange) {
    VectorQueryModel model(nullptr);
    int changes = 0;
    QObject::connect(&model, &VectorQueryModel::changed, [&] { ++changes; });
    // 10 and the empty text are the defaults, so neither setter signals; only the change to 11
    // does.
    model.setLimit(10);
    model.setQueryVector(QString());
    EXPECT_EQ(changes, 0);
    model.setLimit(11);
    EXPECT_EQ(changes, 1);
}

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

TEST(VectorQueryModel, ListsTablesOfAllSchemasByTheirIdText) {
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
    // Views and sequences are left out; the rest is sorted by their "schema.name" text by code
    // point, so "Zeta.b" comes before "alpha.z" and "public.Events" before "public.items".
    EXPECT_EQ(ids(VectorQueryModel::vectorTables(bySchema)),
              (QStringList{"Zeta.b", "alpha.z", "public.Events", "public.items"}));
    EXPECT_TRUE(
        VectorQueryModel::vectorTables({{"public", {relation("public", "v", RelationKind::view)}}})
            .isEmpty());
}

TEST(VectorQueryModel, SummaryAndMismatchLines) {
    QueryResult result;
    result.command = QStringLiteral("SELECT");
    result.rows.resize(5);
    // 0.0124 seconds are printed as 12 ms.
    result.duration = 0.0124;
    EXPECT_EQ(VectorQueryModel::summaryLine(result), "SELECT — 5 rows · 12 ms");
    EXPECT_EQ(VectorQueryModel::dimensionMismatchText(1536, QStringLiteral("emb"), 768),
              "The model returned 1536 dimensions but emb is vector(768). Pick a matching model "
              "(or set a dimensions override for text-embedding-3 models).");
    // Without a column name the line speaks of "the column".
    EXPECT_TRUE(VectorQueryModel::dimensionMismatchText(2, std::nullopt, 3)
                    .startsWith("The model returned 2 dimensions but the column is vector(3)."));
}

// A failed run shows the server's error as the model's validation error, leaves the tab alone,
// and the workspace sees the transaction the failure aborted.
TEST_F(VectorBuilderOnPGlite, FailedRunKeepsTheTabAndRereadsTheTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    VectorQueryModel model(live);
    load(model);
    model.setQueryVector("[1,1,1]");
    live->newQueryTab();
    QueryTabModel& tab = *live->activeQueryTabModel();
    tab.setMessages({"kept"});

    // The table is dropped inside an open transaction, so the model's run fails on a missing
    // relation and the failure aborts the transaction.
    run(*live->session(), "BEGIN");
    await(live->refreshTransactionState());
    ASSERT_EQ(live->transactionState(), TransactionState::inTransaction);
    run(*live->session(), "DROP TABLE " + schema + ".items");
    model.run();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }, 30000));
    ASSERT_TRUE(model.validationError());
    EXPECT_TRUE(model.validationError()->contains("does not exist"))
        << model.validationError()->toStdString();
    EXPECT_EQ(tab.messages(), QStringList{"kept"});
    EXPECT_TRUE(tab.results().isEmpty());
    EXPECT_EQ(live->transactionState(), TransactionState::failed);
}

// Rows whose vector is NULL have no distance: they are no neighbours, however high the limit.
TEST_F(VectorBuilderOnPGlite, RowsWithoutAVectorAreLeftOut) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    PostgresSession& session = *live->session();
    // generate_series(10, 260) adds 251 rows whose vector is NULL.
    run(session,
        "INSERT INTO " + schema + ".items SELECT n, 'none', NULL FROM generate_series(10, 260) n");
    VectorQueryModel model(live);
    load(model);
    model.setQueryVector("[1,1,1]");
    model.setLimit(100);
    model.run();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }, 30000));
    ASSERT_FALSE(model.validationError()) << qPrintable(*model.validationError());
    ASSERT_EQ(live->activeQueryTabModel()->results().size(), 1);
    const QueryResult& result = live->activeQueryTabModel()->results().first();

    // The nearest rows as the server ranks them, by a statement of the test's own.
    const QueryResult expected = run(
        session, "SELECT id FROM " + schema +
                     ".items WHERE \"a$1\" IS NOT NULL ORDER BY \"a$1\" <-> '[1,1,1]' LIMIT 100");
    ASSERT_EQ(result.rows.size(), expected.rows.size());
    // Only the three fixture rows have a vector, so a limit of 100 still yields three rows.
    EXPECT_EQ(result.rows.size(), 3);
    for (qsizetype row = 0; row < result.rows.size(); ++row) {
        EXPECT_EQ(result.rows[row].values[0], expected.rows[row].values[0]);
        // The distance is the last value of each row and is never NULL for a returned row.
        EXPECT_FALSE(result.rows[row].values.last().isNull()) << "row " << row;
    }
}

// The workspace connected before the vector type it searches existed, as when the extension is
// made in a database the user is already connected to: the model still reads the column as a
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
    VectorQueryModel model(live);
    load(model);
    ASSERT_TRUE(model.selectedColumn());
    EXPECT_EQ(model.selectedColumn()->name, "a$1");
    EXPECT_EQ(model.expectedDimensions(), 3);

    model.setQueryVector("[0,0,0]");
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1]}]})"));
    model.setSearchText("red shoes");
    model.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return !model.isEmbedding(); }));
    EXPECT_EQ(model.embedError(),
              VectorQueryModel::dimensionMismatchText(2, QStringLiteral("a$1"), 3));
    EXPECT_EQ(model.queryVector(), "[0,0,0]");
}

// A table without a vector column gives no dimension count: an embedding is not taken blindly.
TEST_F(VectorBuilderOnPGlite, EmbeddingWithoutAVectorColumnIsNotTaken) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    run(*live->session(), "CREATE TABLE " + schema + ".plain (id int, title text)");
    ASSERT_FALSE(await(live->reloadSidebar()));
    LoopbackHTTPPeer peer;
    embedThrough(peer);
    VectorQueryModel model(live);
    load(model, QStringLiteral("plain"));
    EXPECT_FALSE(model.selectedColumn());
    model.setQueryVector("[1,2]");
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[0.5,1]}]})"));
    model.setSearchText("red shoes");
    model.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return !model.isEmbedding(); }));
    EXPECT_EQ(model.embedError(), VectorQueryModel::noColumnText());
    EXPECT_EQ(model.queryVector(), "[1,2]");
}

// Another table starts with the settings of a first one; an embedding asked for the table shown
// before is not written into the new table's query vector.
TEST_F(VectorBuilderOnPGlite, AnotherTableStartsAfresh) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    run(*live->session(), "CREATE TABLE " + schema + ".other (id int, b vector(3))");
    ASSERT_FALSE(await(live->reloadSidebar()));
    LoopbackHTTPPeer peer;
    embedThrough(peer);
    VectorQueryModel model(live);
    load(model);
    model.setMetric(VectorMetric::cosine);
    model.setQueryVector("[1,2,3]");
    model.setLimit(3);
    // The short vector makes validate() fail and set a validation error, which the table switch
    // below must clear.
    model.setQueryVector("[1,2]");
    EXPECT_FALSE(model.validate());

    // The answer is held back, so it arrives only after the switch to another table.
    peer.queue({200, R"({"data":[{"embedding":[7,7,7]}]})", {}, 400});
    model.setSearchText("red shoes");
    model.embedSearchText();
    ASSERT_TRUE(waitUntil([&] { return peer.requests().size() == 1; }));
    load(model, QStringLiteral("other"));
    EXPECT_EQ(model.selectedColumn()->name, "b");
    // The new table gets the defaults: L2, an empty vector and a limit of 10.
    EXPECT_EQ(model.metric(), VectorMetric::l2);
    EXPECT_EQ(model.queryVector(), "");
    EXPECT_EQ(model.limit(), 10);
    EXPECT_EQ(model.validationError(), std::nullopt);
    EXPECT_EQ(model.indexNote(), "No vector index on this table — the query will use an exact "
                                 "(sequential) scan.");
    ASSERT_TRUE(waitUntil([&] { return !model.isEmbedding(); }));
    // The late answer for items is not written into the vector for other.
    EXPECT_EQ(model.queryVector(), "");
    EXPECT_EQ(model.searchText(), "red shoes"); // the words are the user's, not the table's
}
