/*
 * Checks the SimilarRowsSQL functions that build a nearest-neighbour query for one row: the cast
 * type taken from a column type, the metric chosen from the column's vector indexes, the name of
 * the distance column, and the SQL with its parameters. The column and index helpers fill only the
 * fields these tests set. query returns either the SQL with its parameters or a BuildError, and
 * the last test inspects those errors.
 */
#include "data/vector/SimilarRowsSQL.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::SimilarRowsSQL;

namespace {

ColumnInfo column(const QString& name, const QString& typeName) {
    ColumnInfo info;
    info.name = name;
    info.typeName = typeName;
    return info;
}

IndexInfo index(const QString& method, const QStringList& columns,
                const QStringList& operatorClasses) {
    IndexInfo info;
    info.name = method + "_idx";
    info.method = method;
    info.columns = columns;
    info.operatorClasses = operatorClasses;
    return info;
}

using KeyValues = QHash<QString, std::optional<QString>>;

} // namespace

TEST(SimilarRowsSQL, CastTypes) {
    // Only the lower-case names vector, halfvec and sparsevec are accepted, with or without a
    // dimension in parentheses. "vectors" shows the name must match whole.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"vector(1536)", "vector"},   {"vector", "vector"},
        {"halfvec (768)", "halfvec"}, {"sparsevec(30000)", "sparsevec"},
        {"bit(64)", std::nullopt},    {"VECTOR", std::nullopt},
        {"text", std::nullopt},       {"vectors", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typeName, cast] : cases)
        EXPECT_EQ(castType(typeName), cast) << typeName.toStdString();
}

TEST(SimilarRowsSQL, PreferredMetricComesFromTheColumnsVectorIndex) {
    // When no usable index is found, the result is cosine with indexed set to false.
    const PreferredMetric cosineIndexed{VectorMetric::cosine, true};
    const PreferredMetric unindexed{VectorMetric::cosine, false};
    // hnsw wins over an ivfflat index listed first.
    EXPECT_EQ(preferredMetric("e", "vector(3)",
                              {index("ivfflat", {"e"}, {"vector_l2_ops"}),
                               index("hnsw", {"e"}, {"vector_cosine_ops"})}),
              cosineIndexed);
    // An ivfflat index counts when it is the only one, and the operator class sets the metric: ip
    // gives inner product and l1 gives l1.
    EXPECT_EQ(preferredMetric("e", "vector(3)", {index("ivfflat", {"e"}, {"vector_ip_ops"})}),
              (PreferredMetric{VectorMetric::innerProduct, true}));
    EXPECT_EQ(preferredMetric("e", "halfvec(3)", {index("hnsw", {"e"}, {"halfvec_l1_ops"})}),
              (PreferredMetric{VectorMetric::l1, true}));
    // A bit column with a hamming index, an index on another column, and a btree index all leave
    // the column unindexed.
    EXPECT_EQ(preferredMetric("e", "bit(3)", {index("hnsw", {"e"}, {"bit_hamming_ops"})}),
              unindexed);
    EXPECT_EQ(preferredMetric("e", "vector(3)", {index("hnsw", {"other"}, {"vector_l2_ops"})}),
              unindexed);
    EXPECT_EQ(preferredMetric("e", "vector(3)", {index("btree", {"e"}, {"vector_ops"})}),
              unindexed);
    EXPECT_EQ(preferredMetric("e", "vector(3)", {}), unindexed);
}

TEST(SimilarRowsSQL, DistanceAliasAvoidsEveryColumnName) {
    // Underscores are prepended until the alias matches no column name. The match is
    // case-sensitive, so Distance does not block "distance".
    EXPECT_EQ(distanceAlias({"id", "embedding"}), "distance");
    EXPECT_EQ(distanceAlias({"distance"}), "_distance");
    EXPECT_EQ(distanceAlias({"_distance", "distance"}), "__distance");
    EXPECT_EQ(distanceAlias({"Distance"}), "distance");
}

TEST(SimilarRowsSQL, QueryListsTheNearestOtherRows) {
    const QList<ColumnInfo> columns{column("id", "integer"), column("title", "text"),
                                    column("embedding", "vector(3)")};
    // $1 is the vector text cast to the castType of "vector(3)", and $2 is the key value cast to
    // the key column's type, integer. Cosine selects <=>, every column returns as text under its
    // own name, and NOT (...) drops the source row.
    const auto built =
        query("public", "items", columns, columns[2], "[1,2,3]", VectorMetric::cosine,
              RowIdentity::primaryKey({"id"}), KeyValues{{"id", "7"}}, 25);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->sql,
              "SELECT \"id\"::text AS \"id\", \"title\"::text AS \"title\", \"embedding\"::text AS "
              "\"embedding\", (\"embedding\" <=> $1::vector)::text AS \"distance\" FROM "
              "\"public\".\"items\" WHERE \"embedding\" IS NOT NULL AND NOT (\"id\" = $2::integer) "
              "ORDER BY \"embedding\" <=> $1::vector LIMIT 25");
    EXPECT_EQ(built->parameters, (SQLParameters{"[1,2,3]", "7"}));
}

TEST(SimilarRowsSQL, KeysIdentifyTheSourceRow) {
    const QList<ColumnInfo> columns{column("a", "integer"), column("b", "text"),
                                    column("distance", "real"), column("e", "halfvec(2)")};
    // Key parameters follow the identity's key order, a then b, not the map's order, so $2 is 1
    // and $3 is x. The existing distance column forces the alias _distance, and a limit of 0
    // becomes 1.
    const auto composite =
        query("s", "t", columns, columns[3], "[1,2]", VectorMetric::l2,
              RowIdentity::primaryKey({"a", "b"}), KeyValues{{"b", "x"}, {"a", "1"}}, 0);
    ASSERT_TRUE(composite.ok());
    EXPECT_TRUE(composite->sql.contains(
        "WHERE \"e\" IS NOT NULL AND NOT (\"a\" = $2::integer AND \"b\" = $3::text) ORDER BY \"e\" "
        "<-> $1::halfvec LIMIT 1"))
        << composite->sql.toStdString();
    EXPECT_TRUE(composite->sql.contains("(\"e\" <-> $1::halfvec)::text AS \"_distance\""));
    EXPECT_EQ(composite->parameters, (SQLParameters{"[1,2]", "1", "x"}));

    const auto unique = query("s", "t", columns, columns[3], "[1,2]", VectorMetric::l2,
                              RowIdentity::uniqueColumns({"b"}), KeyValues{{"b", "x"}}, -5);
    ASSERT_TRUE(unique.ok());
    EXPECT_TRUE(unique->sql.contains("AND NOT (\"b\" = $2::text) ORDER BY"));
    EXPECT_TRUE(unique->sql.endsWith("LIMIT 1"));

    // Without an identity no row is excluded, and the vector is the only parameter.
    const auto none = query("s", "t", columns, columns[3], "[1,2]", VectorMetric::l2,
                            RowIdentity::none(), KeyValues{}, 10);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->sql.contains("WHERE \"e\" IS NOT NULL ORDER BY"));
    EXPECT_EQ(none->parameters, SQLParameters{"[1,2]"});

    // A key column the column list lacks is compared without a cast.
    const auto uncast = query("s", "t", {columns[3]}, columns[3], "[1,2]", VectorMetric::l2,
                              RowIdentity::primaryKey({"id"}), KeyValues{{"id", "3"}}, 10);
    ASSERT_TRUE(uncast.ok());
    EXPECT_TRUE(uncast->sql.contains("NOT (\"id\" = $2)"));
}

TEST(SimilarRowsSQL, RefusesWhatItCannotBuild) {
    const QList<ColumnInfo> columns{column("id", "integer"), column("e", "vector(2)"),
                                    column("b", "bit(8)")};
    const RowIdentity identity = RowIdentity::primaryKey({"id"});
    // A null key value and a key absent from the map both report the missing key by name.
    EXPECT_EQ(query("s", "t", columns, columns[1], "[1,2]", VectorMetric::l2, identity,
                    KeyValues{{"id", std::nullopt}}, 10)
                  .error(),
              BuildError::missingKeyValue("id"));
    EXPECT_EQ(
        query("s", "t", columns, columns[1], "[1,2]", VectorMetric::l2, identity, KeyValues{}, 10)
            .error(),
        BuildError::missingKeyValue("id"));
    // A bit column is refused even with the hamming metric, and the error carries the full type
    // name.
    EXPECT_EQ(query("s", "t", columns, columns[2], "101", VectorMetric::hamming, identity,
                    KeyValues{{"id", "1"}}, 10)
                  .error(),
              BuildError::unsupportedColumnType("bit(8)"));
}
