#include "data/browse/BrowseSQL.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

ColumnInfo column(const QString& name, const QString& typeName = QStringLiteral("integer")) {
    ColumnInfo info;
    info.name = name;
    info.typeName = typeName;
    return info;
}

const QList<ColumnInfo> kColumns{column("id"), column("na\"me", "text")};
const QString kSelect = R"(SELECT "id"::text AS "id", "na""me"::text AS "na""me" FROM "s"."t")";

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
    const SQLFragment filter{R"("id" = $1::integer)", {QStringLiteral("42")}};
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
        EXPECT_EQ(page.sql, kSelect + c.expectedTail) << c.name;
        EXPECT_EQ(page.parameters, c.expectedParameters) << c.name;
    }
}

TEST(BrowseSQL, SortedPagesEndWithATieBreaker) {
    const QList<SortDescriptor> byName{{"na\"me", false}};
    EXPECT_TRUE(
        BrowseSQL::select("s", "t", kColumns, std::nullopt, std::nullopt, byName, 5, 0, {"id"})
            .sql.endsWith(R"( ORDER BY "s"."t"."na""me" DESC, "s"."t"."id" ASC LIMIT 5 OFFSET 0)"));
    // Without a key every shown column, in order, except those sorted on already.
    const QList<ColumnInfo> three{column("a"), column("b", "json"), column("c", "text")};
    EXPECT_TRUE(BrowseSQL::select("s", "t", three, std::nullopt, std::nullopt, {{"c", true}}, 5, 0)
                    .sql.endsWith(
                        R"( ORDER BY "s"."t"."c" ASC, "s"."t"."a" ASC, "b" ASC LIMIT 5 OFFSET 0)"));
    // Unsorted pages keep no ORDER BY.
    EXPECT_FALSE(BrowseSQL::select("s", "t", kColumns, std::nullopt, std::nullopt, {}, 5, 0, {"id"})
                     .sql.contains("ORDER BY"));
}

TEST(BrowseSQL, NamesAreQuotedWhateverTheyHold) {
    const SQLFragment page =
        BrowseSQL::select("sch\"ema", "Tä.ble", {column("größe")}, std::nullopt, std::nullopt,
                          {{"größe", true}}, 25, -1);
    EXPECT_EQ(page.sql,
              QStringLiteral(R"(SELECT "größe"::text AS "größe" FROM "sch""ema"."Tä.ble")"
                             R"( ORDER BY "sch""ema"."Tä.ble"."größe" ASC LIMIT 25 OFFSET -1)"));

    const SQLFragment noColumns =
        BrowseSQL::select("s", "t", {}, std::nullopt, std::nullopt, {}, 1, 2);
    EXPECT_EQ(noColumns.sql, QStringLiteral(R"(SELECT  FROM "s"."t" LIMIT 1 OFFSET 2)"));
}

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

TEST(BrowseSQL, CountHasTheConditionsButNoOrder) {
    const SQLFragment filter{R"("id" = $1::integer)", {QStringLiteral("7")}};
    EXPECT_EQ(BrowseSQL::exactCount("s", "t", std::nullopt, std::nullopt),
              (SQLFragment{R"(SELECT count(*)::text FROM "s"."t")", {}}));
    EXPECT_EQ(
        BrowseSQL::exactCount("s", "t", filter, QStringLiteral("id <> 3")),
        (SQLFragment{R"(SELECT count(*)::text FROM "s"."t" WHERE "id" = $1::integer AND (id <> 3))",
                     {QStringLiteral("7")}}));
}

TEST(BrowseSQL, CopyExport) {
    EXPECT_EQ(BrowseSQL::copyExport("s", "t", kColumns),
              QStringLiteral("COPY (") + kSelect + QStringLiteral(") TO STDOUT"));
}
