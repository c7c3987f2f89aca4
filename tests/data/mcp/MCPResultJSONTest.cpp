/*
 * Checks the two JSON writers used by the MCP session: MCPSchemaJSON for table metadata and
 * MCPResultJSON for query results. The schema writer sorts tables and keys, omits empty members
 * and can filter by schema. The result writer shapes each cell by its value case, cuts long cells
 * by character, and stops adding rows once a byte budget would be exceeded, while rowCount still
 * gives the full count. The parsed helper turns output back into a QJsonObject so the tests can
 * look at parts of it.
 */
#include "data/mcp/MCPResultJSON.h"
#include "data/mcp/MCPSchemaJSON.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorn;

namespace {

using Table = CompletionSchema::Table;
using Column = CompletionSchema::Column;

// Builds a QueryResult from columns and rows given as plain lists of values.
QueryResult resultOf(QList<ResultColumn> columns, QList<QList<PGValue>> rows) {
    QueryResult result;
    result.columns = std::move(columns);
    for (auto& values : rows)
        result.rows.append({std::move(values)});
    return result;
}

// Parses the writer's output and records a failure showing the start of the text when it is not
// valid JSON.
QJsonObject parsed(const QString& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.left(200).toStdString();
    return document.object();
}

} // namespace

TEST(MCPSchemaJSON, SortsFiltersAndOmitsEmptyMembers) {
    // With no tables, only the tables member is written, as an empty array.
    EXPECT_EQ(MCPSchemaJSON::json(CompletionSchema()), R"({"tables":[]})");

    // Column fields in order: name, type, primary key, enum labels, foreign key; plain has an
    // empty label list, which is omitted just as a missing one is.
    Column id{"id", "integer", true, std::nullopt, std::nullopt};
    Column owner{"owner", "integer", false, std::nullopt,
                 CompletionSchema::ForeignKey{"public", "a", "id"}};
    Column mood{"mood", "mood", false, QStringList{"sad", "ok"}, std::nullopt};
    Column plain{"note", "text", false, QStringList{}, std::nullopt};
    const CompletionSchema schema({
        Table{"public", "b", {owner, mood, plain}, {}},
        Table{"public", "a", {id}, {{"a_pkey", "btree", true, true, {"id"}}}},
        Table{"audit", "z", {}, {}},
    });

    // Tables come out ordered by schema then name, audit.z first; object keys are alphabetical and
    // columns keep their given order. A false primaryKey, an empty enumLabels and an empty indexes
    // are left out, but an empty columns array is still written.
    EXPECT_EQ(
        MCPSchemaJSON::json(schema),
        R"({"tables":[{"columns":[],"name":"z","schema":"audit"},)"
        R"({"columns":[{"name":"id","primaryKey":true,"type":"integer"}],)"
        R"("indexes":[{"columns":["id"],"method":"btree","name":"a_pkey","primary":true,"unique":true}],)"
        R"("name":"a","schema":"public"},)"
        R"({"columns":[{"foreignKey":{"column":"id","schema":"public","table":"a"},"name":"owner","type":"integer"},)"
        R"({"enumLabels":["sad","ok"],"name":"mood","type":"mood"},{"name":"note","type":"text"}],)"
        R"("name":"b","schema":"public"}]})");

    // The schema filter matches without regard to case, so "PUBLIC" keeps both public tables.
    const QJsonArray filtered =
        parsed(MCPSchemaJSON::json(schema, QString("PUBLIC")))["tables"].toArray();
    ASSERT_EQ(filtered.size(), 2);
    EXPECT_EQ(filtered[0].toObject()["name"].toString(), "a");
    // An empty filter string matches no schema, unlike passing no filter.
    EXPECT_EQ(parsed(MCPSchemaJSON::json(schema, QString("")))["tables"].toArray().size(), 0);
}

TEST(MCPResultJSON, ShapesCellsByValueCase) {
    // Column fields are name, type OID and type name; only name and type reach the JSON.
    const QueryResult result =
        resultOf({{"b", 16, "boolean"},
                  {"i", 20, "bigint"},
                  {"f", 701, "double precision"},
                  {"nan", 701, "double precision"},
                  {"n", 25, "text"},
                  {"d", 1700, "numeric"},
                  {"s", 25, "text"}},
                 {{PGValue::boolean(true), PGValue::integer(42), PGValue::floating(1.5),
                   PGValue::floating(std::numeric_limits<double>::quiet_NaN()), PGValue::null(),
                   PGValue::decimal("12.50"), PGValue::string("a\"b\\c\n\x01é")}});
    EXPECT_EQ(
        MCPResultJSON::json(result, true),
        QString::fromUtf8(
            R"({"columns":[{"name":"b","type":"boolean"},{"name":"i","type":"bigint"},)"
            R"({"name":"f","type":"double precision"},{"name":"nan","type":"double precision"},)"
            R"({"name":"n","type":"text"},{"name":"d","type":"numeric"},{"name":"s","type":"text"}],)"
            R"("rowCount":1,"rows":[[true,42,1.5,"nan",null,"12.50","a\"b\\c\n\u0001é"]],"truncated":true})"));

    // Zero rows still give an empty rows array and rowCount 0.
    EXPECT_EQ(
        MCPResultJSON::json(resultOf({{"x", 23, "integer"}}, {}), false),
        R"({"columns":[{"name":"x","type":"integer"}],"rowCount":0,"rows":[],"truncated":false})");
}

TEST(MCPResultJSON, CutsLongCellsByCharacter) {
    // perCellCharLimit counts characters, which the emoji case below tells apart from UTF-16
    // units.
    const qsizetype limit = MCPResultJSON::perCellCharLimit;
    const QString mark = QString::fromUtf8("\u2026[truncated]");
    const QString exact(limit, u'x');
    const QString over(limit + 1, u'x');
    QString emoji;
    // limit + 1 emoji, each a surrogate pair of two UTF-16 units.
    for (qsizetype i = 0; i <= limit; ++i)
        emoji += QString::fromUtf8("\U0001F600");
    const QueryResult result =
        resultOf({{"t", 25, "text"}},
                 {{PGValue::string(exact)}, {PGValue::string(over)}, {PGValue::string(emoji)}});
    const QJsonArray rows = parsed(MCPResultJSON::json(result, false))["rows"].toArray();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toArray()[0].toString(), exact);
    EXPECT_EQ(rows[1].toArray()[0].toString(), QString(limit, u'x') + mark);
    // The cut keeps limit whole emoji, that is 2 × limit units, and never splits a surrogate pair.
    EXPECT_EQ(rows[2].toArray()[0].toString(), emoji.left(2 * limit) + mark);
}

// Many large cells cannot make the answer unbounded: rows past the budget are left out and the
// answer says so, while rowCount still tells how many rows the query gave.
TEST(MCPResultJSON, StopsAtTheTotalBudget) {
    // A 1 MiB budget, far below what 200 rows of 10000 characters take.
    const qsizetype budget = 1 << 20;
    const QString cell(10000, u'y');
    QList<QList<PGValue>> rows;
    for (int i = 0; i < 200; ++i)
        rows.append({PGValue::integer(i), PGValue::string(cell)});
    const QueryResult result = resultOf({{"i", 20, "bigint"}, {"c", 25, "text"}}, rows);

    // The third argument overrides the default total byte budget.
    const QString text = MCPResultJSON::json(result, false, budget);
    EXPECT_LE(text.toUtf8().size(), budget);
    // The answer is at most the budget but within one row's size (10000 characters plus overhead)
    // of it, so rows are added until the next one would not fit.
    EXPECT_GT(text.toUtf8().size(), budget - 10100); // no room left for one more row
    const QJsonObject object = parsed(text);
    EXPECT_TRUE(object["truncated"].toBool());
    // truncated is true here even though false was passed, and rowCount still counts all 200 rows.
    EXPECT_EQ(object["rowCount"].toInt(), 200);
    const QJsonArray kept = object["rows"].toArray();
    // Rows are kept from the start: 104 fit, with ids 0 to 103.
    EXPECT_EQ(kept.size(), 104);
    EXPECT_EQ(kept.last().toArray()[0].toInt(), 103);

    // Within the budget nothing changes.
    const QJsonObject whole = parsed(MCPResultJSON::json(result, false, 4 * budget));
    EXPECT_FALSE(whole["truncated"].toBool());
    EXPECT_EQ(whole["rows"].toArray().size(), 200);
    // The default budget is 8 MiB.
    EXPECT_EQ(MCPResultJSON::totalByteBudget, 8 * 1024 * 1024);
}
