/*
 * Tests BrowseSQL's page, count and COPY export builders by comparing the whole SQL text and the
 * bound parameter list. Every page query starts with each column cast to text under its own quoted
 * name, then FROM the quoted table, with the structured filter and the parenthesized raw WHERE
 * text joined by AND, an ORDER BY, and LIMIT and OFFSET. The key ordering test derives key columns
 * with RowIdentity::determine from constraints, columns and relation kind, and hands them to
 * select as its last argument. Identifiers are quoted by doubling any double quote, whatever
 * characters they hold.
 */
#include "data/browse/BrowseSQL.h"
#include "data/sql/RowIdentity.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Only name, type name and nullability are set; the default is a nullable integer column, and
// nullability decides whether a unique constraint can serve as a row key.
ColumnInfo column(const QString& name, const QString& typeName = QStringLiteral("integer"),
                  bool nullable = true) {
    ColumnInfo info;
    info.name = name;
    info.typeName = typeName;
    info.isNullable = nullable;
    return info;
}

// The second name holds a double quote, so every case also checks that it is doubled, as in
// "na""me" in kSelect.
const QList<ColumnInfo> kColumns{column("id"), column("na\"me", "text")};
const QString kSelect = R"(SELECT "id"::text AS "id", "na""me"::text AS "na""me" FROM "s"."t")";

// One page query case: the optional structured filter, the optional raw WHERE text and sort keys
// in, and the SQL after the FROM clause and the bound parameters expected out.
struct SelectCase {
    const char* name;
    std::optional<SQLFragment> filter;
    std::optional<QString> rawWhere;
    QList<SortDescriptor> sort;
    QString expectedTail; // after the FROM clause
    SQLParameters expectedParameters;
};

} // namespace

TEST(BrowseSQL, PageQueryCases) {
    // Its $1 placeholder is bound to "42", which must reach the page's parameters unchanged
    // whenever this filter is used.
    const SQLFragment filter{R"("id" = $1::integer)", {QStringLiteral("42")}};
    // An empty filter is dropped along with its parameters. Raw text made only of spaces, tabs or
    // no-break spaces is dropped, but a lone line break is kept. A newline is placed before the
    // closing parenthesis so that a trailing -- comment cannot hide it.
    const QList<SelectCase> cases{
        {"plain", std::nullopt, std::nullopt, {}, " LIMIT 500 OFFSET 0", {}},
        {"empty filter is ignored with its parameters",
         SQLFragment{QString(), {QStringLiteral("lost")}},
         QStringLiteral("id > 3"),
         {},
         " WHERE (id > 3) LIMIT 500 OFFSET 0",
         {}},
        {"blank raw where is ignored",
         std::nullopt,
         QStringLiteral(" \t\u00a0"),
         {},
         " LIMIT 500 OFFSET 0",
         {}},
        {"line break counts as content",
         std::nullopt,
         QStringLiteral("\n"),
         {},
         " WHERE (\n) LIMIT 500 OFFSET 0",
         {}},
        {"raw where keeps its blanks",
         std::nullopt,
         QStringLiteral("  id = 1 "),
         {},
         " WHERE (  id = 1 ) LIMIT 500 OFFSET 0",
         {}},
        {"filter comes before raw where",
         filter,
         QStringLiteral("id < 9"),
         {},
         R"( WHERE "id" = $1::integer AND (id < 9) LIMIT 500 OFFSET 0)",
         {QStringLiteral("42")}},
        {"trailing line comment cannot swallow the parenthesis",
         filter,
         QStringLiteral("id < 9 -- small ones"),
         {},
         " WHERE \"id\" = $1::integer AND (id < 9 -- small ones\n) LIMIT 500 OFFSET 0",
         {QStringLiteral("42")}},
        {"sort keys name the table's columns in order",
         std::nullopt,
         std::nullopt,
         {{"na\"me", false}, {"id", true}},
         R"( ORDER BY "s"."t"."na""me" DESC, "s"."t"."id" ASC LIMIT 500 OFFSET 0)",
         {}},
    };
    for (const SelectCase& c : cases) {
        const SQLFragment page =
            BrowseSQL::select("s", "t", kColumns, c.filter, c.rawWhere, c.sort, 500, 0);
        // Streaming the case name labels which row of the table failed.
        EXPECT_EQ(page.sql, kSelect + c.expectedTail) << c.name;
        EXPECT_EQ(page.parameters, c.expectedParameters) << c.name;
    }
}

// Every page is ordered to the row's key, as the Data screen determines it from the catalog: an
// unsorted page by the key alone, a sorted one with the key's columns not sorted on as
// tie-breakers. Without a key a sorted page ends with every shown column and an unsorted one stays
// unordered.
TEST(BrowseSQL, PagesAreOrderedToTheRowsKey) {
    // "a\"b" and "n.o" are NOT NULL and "id" is nullable. So a unique constraint on id yields no
    // key while one on a"b does, and doc is json, which sorts by its text.
    const QList<ColumnInfo> columns{column("a\"b", "text", false), column("id"),
                                    column("n.o", "text", false), column("doc", "json")};
    // The constraint name is the key columns joined by '_'; the cases rely only on its kind and
    // columns.
    const auto constraint = [](ConstraintKind kind, QStringList keyColumns) {
        ConstraintInfo info;
        info.name = keyColumns.join('_');
        info.kind = kind;
        info.columns = std::move(keyColumns);
        return info;
    };
    const QList<ConstraintInfo> primaryKey{constraint(ConstraintKind::primaryKey, {"n.o", "id"})};
    const QList<ConstraintInfo> uniqueNotNull{constraint(ConstraintKind::unique, {"id"}),
                                              constraint(ConstraintKind::unique, {"a\"b"})};
    const QList<ConstraintInfo> uniqueNullable{constraint(ConstraintKind::unique, {"id"})};
    const struct {
        const char* name;
        QList<ConstraintInfo> constraints;
        RelationKind kind;
        QList<SortDescriptor> sort;
        QString orderBy; // empty: none
    } cases[] = {
        {"primary key, unsorted",
         primaryKey,
         RelationKind::table,
         {},
         R"( ORDER BY "s"."t"."n.o" ASC, "s"."t"."id" ASC)"},
        {"primary key of a partitioned table",
         primaryKey,
         RelationKind::partitionedTable,
         {},
         R"( ORDER BY "s"."t"."n.o" ASC, "s"."t"."id" ASC)"},
        {"primary key after the sort",
         primaryKey,
         RelationKind::table,
         {{"doc", false}},
         R"( ORDER BY "doc" DESC, "s"."t"."n.o" ASC, "s"."t"."id" ASC)"},
        {"a sorted key column is not repeated",
         primaryKey,
         RelationKind::table,
         {{"id", false}},
         R"( ORDER BY "s"."t"."id" DESC, "s"."t"."n.o" ASC)"},
        {"unique key over a NOT NULL column",
         uniqueNotNull,
         RelationKind::table,
         {},
         R"( ORDER BY "s"."t"."a""b" ASC)"},
        {"unique key after the sort",
         uniqueNotNull,
         RelationKind::table,
         {{"id", true}},
         R"( ORDER BY "s"."t"."id" ASC, "s"."t"."a""b" ASC)"},
        {"a unique nullable column is no key", uniqueNullable, RelationKind::table, {}, ""},
        {"no key, unsorted", {}, RelationKind::table, {}, ""},
        {"a view has no key", primaryKey, RelationKind::view, {}, ""},
        {"no key, sorted: every column breaks ties",
         {},
         RelationKind::table,
         {{"n.o", true}},
         R"( ORDER BY "s"."t"."n.o" ASC, "s"."t"."a""b" ASC, "s"."t"."id" ASC, "doc" ASC)"},
    };
    for (const auto& c : cases) {
        // A primary key or a NOT NULL unique key gives key columns for tables and partitioned
        // tables but none for a view; an empty key leaves an unsorted page unordered.
        const RowIdentity identity = RowIdentity::determine(c.constraints, columns, c.kind);
        const SQLFragment page = BrowseSQL::select("s", "t", columns, std::nullopt, std::nullopt,
                                                   c.sort, 5, 10, identity.keyColumns());
        // 13 is the length of the FROM clause being searched for, so mid returns everything after
        // it, from ORDER BY or LIMIT onward.
        const qsizetype from = page.sql.indexOf(R"( FROM "s"."t")") + 13;
        EXPECT_EQ(page.sql.mid(from), c.orderBy + " LIMIT 5 OFFSET 10") << c.name;
    }

    // Quoted wherever the names come from, the key's columns after the filters.
    const SQLFragment odd =
        BrowseSQL::select("sch\"ema", "Tä.ble", {column("größe"), column("k\"ey")},
                          SQLFragment{R"("größe" = $1::integer)", {"1"}}, QStringLiteral("true"),
                          {}, 25, 0, {"k\"ey", "größe"});
    // The filter's condition comes before the raw text, and then the key columns follow in the
    // order passed, each qualified by schema and table.
    EXPECT_EQ(odd.sql, QStringLiteral(R"(SELECT "größe"::text AS "größe", "k""ey"::text AS "k""ey")"
                                      R"( FROM "sch""ema"."Tä.ble" WHERE "größe" = $1::integer)"
                                      R"( AND (true) ORDER BY "sch""ema"."Tä.ble"."k""ey" ASC,)"
                                      R"( "sch""ema"."Tä.ble"."größe" ASC LIMIT 25 OFFSET 0)"));
    EXPECT_EQ(odd.parameters, SQLParameters{"1"});
}

// The offset of -1 is written as given, so select does not check the range of limit or offset.
TEST(BrowseSQL, NamesAreQuotedWhateverTheyHold) {
    const SQLFragment page =
        BrowseSQL::select("sch\"ema", "Tä.ble", {column("größe")}, std::nullopt, std::nullopt,
                          {{"größe", true}}, 25, -1);
    EXPECT_EQ(page.sql,
              QStringLiteral(R"(SELECT "größe"::text AS "größe" FROM "sch""ema"."Tä.ble")"
                             R"( ORDER BY "sch""ema"."Tä.ble"."größe" ASC LIMIT 25 OFFSET -1)"));

    const SQLFragment noColumns =
        BrowseSQL::select("s", "t", {}, std::nullopt, std::nullopt, {}, 1, 2);
    // With no columns the select list is empty, which leaves two spaces between SELECT and FROM.
    EXPECT_EQ(noColumns.sql, QStringLiteral(R"(SELECT  FROM "s"."t" LIMIT 1 OFFSET 2)"));
}

// json, point and json[] have no ordering of their own, so they sort by their text alias "doc",
// unqualified; jsonb sorts by the qualified table column.
TEST(BrowseSQL, TypesWithoutOrderingSortByTheirText) {
    const QList<ColumnInfo> columns{column("doc", "json"), column("spot", "point"),
                                    column("docs", "json[]"), column("body", "jsonb")};
    const SQLFragment page =
        BrowseSQL::select("s", "t", columns, std::nullopt, std::nullopt,
                          {{"doc", true}, {"spot", false}, {"docs", true}, {"body", true}}, 10, 0);
    EXPECT_TRUE(page.sql.endsWith(
        R"( ORDER BY "doc" ASC, "spot" DESC, "docs" ASC, "s"."t"."body" ASC LIMIT 10 OFFSET 0)"))
        << page.sql.toStdString();
}

// Shares select's WHERE composition and parameters but has no ORDER BY, LIMIT or OFFSET, and casts
// the count to text.
TEST(BrowseSQL, CountHasTheConditionsButNoOrder) {
    const SQLFragment filter{R"("id" = $1::integer)", {QStringLiteral("7")}};
    EXPECT_EQ(BrowseSQL::exactCount("s", "t", std::nullopt, std::nullopt),
              (SQLFragment{R"(SELECT count(*)::text FROM "s"."t")", {}}));
    EXPECT_EQ(
        BrowseSQL::exactCount("s", "t", filter, QStringLiteral("id <> 3")),
        (SQLFragment{R"(SELECT count(*)::text FROM "s"."t" WHERE "id" = $1::integer AND (id <> 3))",
                     {QStringLiteral("7")}}));
}

// Wraps the same unfiltered, unordered select of every column that page queries begin with.
TEST(BrowseSQL, CopyExport) {
    EXPECT_EQ(BrowseSQL::copyExport("s", "t", kColumns),
              QStringLiteral("COPY (") + kSelect + QStringLiteral(") TO STDOUT"));
}
