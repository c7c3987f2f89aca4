/*
 * Tests for choosing which columns identify a row of a relation, so that its rows can be edited.
 * determine takes constraints, column info and relation kind, and returns a primary key, a set of
 * unique columns, or none. keyValues then picks each key column's value out of a result row by
 * column name.
 */
#include "data/sql/RowIdentity.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Every column is typed integer, and only nullability varies.
ColumnInfo column(const QString& name, bool nullable) {
    ColumnInfo info;
    info.name = name;
    info.typeName = QStringLiteral("integer");
    info.isNullable = nullable;
    return info;
}

ConstraintInfo constraint(const QString& name, ConstraintKind kind, QStringList columns) {
    ConstraintInfo info;
    info.name = name;
    info.kind = kind;
    info.columns = std::move(columns);
    return info;
}

} // namespace

// A primary key wins and keeps its key order. Otherwise, unique constraints count only if each
// column exists and is not nullable. The fewest columns win, and ties go to the earlier
// constraint. Exclusion and empty unique constraints are skipped. Only tables and partitioned
// tables get an identity.
TEST(RowIdentity, ChoosesPrimaryKeyThenNarrowestUniqueNotNull) {
    using K = ConstraintKind;
    const QList<ColumnInfo> columns{column("a", false), column("b", false), column("c", false),
                                    column("x", false), column("y", false), column("z", false),
                                    column("n", true)};
    const struct {
        const char* name;
        QList<ConstraintInfo> constraints;
        RelationKind kind;
        RowIdentity expected;
    } cases[]{
        {"primary key in key order wins over unique",
         {constraint("pk", K::primaryKey, {"b", "a"}), constraint("u", K::unique, {"c"})},
         RelationKind::table,
         RowIdentity::primaryKey({"b", "a"})},
        {"fewest columns wins",
         {constraint("u1", K::unique, {"x", "y"}), constraint("u2", K::unique, {"z"})},
         RelationKind::table,
         RowIdentity::uniqueColumns({"z"})},
        {"equal width keeps list order",
         {constraint("u_a", K::unique, {"x"}), constraint("u_b", K::unique, {"y"})},
         RelationKind::table,
         RowIdentity::uniqueColumns({"x"})},
        {"nullable unique column is no candidate",
         {constraint("u", K::unique, {"n"})},
         RelationKind::table,
         RowIdentity::none()},
        {"unknown column is no candidate",
         {constraint("u", K::unique, {"ghost"}), constraint("v", K::unique, {"a", "b"})},
         RelationKind::table,
         RowIdentity::uniqueColumns({"a", "b"})},
        {"exclusion and empty unique are ignored",
         {constraint("ex", K::exclusion, {"a"}), constraint("u", K::unique, {})},
         RelationKind::table,
         RowIdentity::none()},
        {"no constraints", {}, RelationKind::table, RowIdentity::none()},
        {"partitioned table",
         {constraint("pk", K::primaryKey, {"a"})},
         RelationKind::partitionedTable,
         RowIdentity::primaryKey({"a"})},
        {"view", {constraint("pk", K::primaryKey, {"a"})}, RelationKind::view, RowIdentity::none()},
        {"materialized view",
         {constraint("u", K::unique, {"a"})},
         RelationKind::materializedView,
         RowIdentity::none()},
        {"foreign table",
         {constraint("pk", K::primaryKey, {"a"})},
         RelationKind::foreignTable,
         RowIdentity::none()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowIdentity::determine(c.constraints, columns, c.kind), c.expected) << c.name;
}

TEST(RowIdentity, DerivedMembers) {
    // none forbids editing and has no key columns, while any unique identity allows editing.
    EXPECT_FALSE(RowIdentity::none().allowsEditing());
    EXPECT_TRUE(RowIdentity::none().keyColumns().isEmpty());
    EXPECT_TRUE(RowIdentity::uniqueColumns({"u"}).allowsEditing());
    EXPECT_EQ(RowIdentity::primaryKey({"a", "b"}).keyColumns(), (QStringList{"a", "b"}));
    // Equality also compares the kind, not just the columns.
    EXPECT_NE(RowIdentity::primaryKey({"a"}), RowIdentity::uniqueColumns({"a"}));
}

TEST(RowIdentity, KeyValuesOfARow) {
    // "missing" is not among the result names, so it is left out of the values.
    const RowIdentity identity = RowIdentity::primaryKey({"id", "part", "missing"});
    const QList<PGValue> row{PGValue::integer(7), PGValue::string("x"), PGValue::null(),
                             PGValue::integer(8)};
    // "id" appears twice. The first match, at position 0 with value 7, is used.
    const QStringList names{"id", "name", "part", "id"};

    const RowKeyValues values = identity.keyValues(row, names);
    // A null key value is kept rather than dropped.
    EXPECT_EQ(values, (RowKeyValues{{"id", PGValue::integer(7)}, {"part", PGValue::null()}}));

    // A row shorter than the key's position leaves that key out.
    EXPECT_EQ(identity.keyValues({PGValue::integer(1)}, names),
              (RowKeyValues{{"id", PGValue::integer(1)}}));
    // No identity gives no key values.
    EXPECT_TRUE(RowIdentity::none().keyValues(row, names).isEmpty());
}
