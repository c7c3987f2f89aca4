#include "data/browse/InsertBuilder.h"

#include <gtest/gtest.h>

using namespace vorn;

// Every pattern of NULLs, each met twice in a mixed order (the second time from the texts
// already made), gives exactly the statement MutationSQL::insert builds for the same values.
TEST(InsertBuilder, EveryNullPatternGivesWhatInsertBuilds) {
    const QList<InsertBuilder::Column> columns = {
        {"id", "integer"}, {"we\"ird name", "numeric(10,2)"}, {"tag", "character(5)[]"}};
    InsertBuilder builder("my schema", "t\"1", columns);
    for (const int pattern : {5, 0, 7, 2, 5, 1, 6, 3, 4, 0, 7, 2, 6, 1, 3, 4}) {
        SCOPED_TRACE(pattern);
        QList<std::optional<QString>> values;
        QList<InsertValue> expected;
        for (int i = 0; i < columns.size(); ++i) {
            const bool isNull = pattern & (1 << i);
            const QString text = QStringLiteral("v%1'%2").arg(pattern).arg(i);
            values.append(isNull ? std::nullopt : std::optional<QString>(text));
            expected.append({columns[i].name, columns[i].type,
                             isNull ? PGValue::null() : PGValue::string(text)});
        }
        EXPECT_EQ(builder.statement(values), MutationSQL::insert("my schema", "t\"1", expected));
    }
    EXPECT_EQ(builder.statement({std::nullopt, QStringLiteral("1.50"), std::nullopt}).sql,
              R"(INSERT INTO "my schema"."t""1" ("id", "we""ird name", "tag") VALUES )"
              R"((NULL, $1::numeric, NULL))");
}

// No column at all, as insert() with no values; a short row's missing values are NULL.
TEST(InsertBuilder, NoColumnsAndShortRows) {
    InsertBuilder none("s", "t", {});
    EXPECT_EQ(none.statement({QStringLiteral("x")}), MutationSQL::insert("s", "t", {}));

    InsertBuilder two("s", "t", {{"a", "text"}, {"b", "bit(8)"}});
    const MutationStatement shortRow = two.statement({QStringLiteral("x")});
    EXPECT_EQ(shortRow.sql, R"(INSERT INTO "s"."t" ("a", "b") VALUES ($1::text, NULL))");
    EXPECT_EQ(shortRow.parameters, (SQLParameters{"x"}));
    EXPECT_EQ(two.statement({std::nullopt, QStringLiteral("101")}).sql,
              R"(INSERT INTO "s"."t" ("a", "b") VALUES (NULL, $1::bit varying))");
}
