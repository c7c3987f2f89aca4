#include "app/vector/VectorQueryModel.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

constexpr quint32 vectorOID = 90001;
constexpr quint32 halfvecOID = 90002;
constexpr quint32 int4OID = 23;
constexpr quint32 textOID = 25;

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
    plain.configure(items(), {column("id", int4OID, "integer"), column("t", textOID, "text")},
                    typeMap());
    EXPECT_EQ(plain.returnColumns(), (QSet<QString>{"id", "t"}));
    EXPECT_FALSE(plain.selectedColumn());
    EXPECT_TRUE(plain.availableMetrics().isEmpty());
    EXPECT_FALSE(plain.expectedDimensions());
    EXPECT_FALSE(plain.generatedSQL());
}

TEST(VectorQueryModel, ReadsTheDimensionCountFromTheTypeName) {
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
    model.setReturnColumns({"title", "id", "gone"});
    EXPECT_EQ(*model.generatedSQL(),
              "SELECT \"id\", \"title\",\n"
              "       (\"embedding\" <=> $1::vector(3))::float8 AS distance\n"
              "FROM \"public\".\"items\"\n"
              "WHERE \"embedding\" IS NOT NULL\n"
              "ORDER BY \"embedding\" <=> $1::vector(3)\n"
              "LIMIT $2::int");
    model.setReturnColumns({});
    EXPECT_TRUE(model.generatedSQL()->startsWith("SELECT *,\n"));

    VectorQueryModel quoted(nullptr);
    quoted.configure(items(), {column("e\"mb", vectorOID, "vector(2)")}, typeMap());
    const QString sql = *quoted.generatedSQL();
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
    model.updateIndexNote({hnswL2});
    model.setMetric(VectorMetric::cosine);
    EXPECT_EQ(model.indexNote(), cases[1].note);
    model.setSelectedColumn(std::nullopt);
    EXPECT_FALSE(model.indexNote());

    VectorQueryModel none(nullptr);
    none.setIndexNote(QStringLiteral("old"));
    none.updateIndexNote({hnswL2});
    EXPECT_FALSE(none.indexNote());
}

TEST(VectorQueryModel, NotifiesOnlyOnChange) {
    VectorQueryModel model(nullptr);
    int changes = 0;
    QObject::connect(&model, &VectorQueryModel::changed, [&] { ++changes; });
    model.setLimit(10);
    model.setQueryVector(QString());
    EXPECT_EQ(changes, 0);
    model.setLimit(11);
    EXPECT_EQ(changes, 1);
}
