/*
 * Checks how MutationSQL builds UPDATE, DELETE and INSERT statements. Each result is a
 * MutationStatement with SQL text, ordered bind parameters and an expected affected-row count, and
 * its `displayText` puts the parameters into the placeholders as quoted literals. The row to
 * change is picked by a RowIdentity (primary key or unique columns) together with RowKeyValues.
 * Key columns compare as text unless an optional map of column types supplies a type. update and
 * deleteRow return a Result that may hold a MutationError, while insert returns the statement
 * directly. `castType` holds the rule for stripping modifiers that the cast placeholders rely on.
 */
#include "data/browse/MutationSQL.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// A single-column primary key on "id", shared by several cases.
const RowIdentity kById = RowIdentity::primaryKey({"id"});

// Records a non-fatal failure with the error's description and returns an empty statement, so the
// caller's comparison also fails.
MutationStatement ok(const MutationSQL::Result& result) {
    EXPECT_TRUE(result.ok()) << result.error().userDescription().toStdString();
    return result.ok() ? result.value() : MutationStatement{};
}

} // namespace

TEST(MutationSQL, UpdateBindsValuesAndWritesNullAsKeyword) {
    // SET values are bound first and key values after them. A NULL set value is written as the
    // keyword and takes no placeholder, so the key lands on $2, and the integer 7 travels as the
    // text "7".
    const MutationStatement statement = ok(MutationSQL::update(
        "s", "t", kById, {{"id", PGValue::integer(7)}},
        {{"name", "text", PGValue::string("Ann")}, {"note", "text", PGValue::null()}}));
    EXPECT_EQ(statement.sql,
              QStringLiteral(
                  R"(UPDATE "s"."t" SET "name" = $1::text, "note" = NULL WHERE "id"::text = $2)"));
    EXPECT_EQ(statement.parameters, (SQLParameters{"Ann", "7"}));
    // An update through a full row identity expects to touch exactly one row.
    EXPECT_EQ(statement.expectedAffectedRows, 1);
    // displayText quotes each bound value and keeps its cast, so $1::text becomes a quoted literal
    // followed by ::text.
    EXPECT_EQ(
        statement.displayText(),
        QStringLiteral(
            R"(UPDATE "s"."t" SET "name" = 'Ann'::text, "note" = NULL WHERE "id"::text = '7')"));

    // When every set value is NULL, the keys start at $1. Unique columns compare in identity order
    // joined by AND, and boolean true travels as "true".
    const MutationStatement onlyNull =
        ok(MutationSQL::update("s", "t", RowIdentity::uniqueColumns({"a", "b"}),
                               {{"a", PGValue::string("x")}, {"b", PGValue::boolean(true)}},
                               {{"v", "numeric(10,2)", PGValue::null()}}));
    EXPECT_EQ(
        onlyNull.sql,
        QStringLiteral(R"(UPDATE "s"."t" SET "v" = NULL WHERE "a"::text = $1 AND "b"::text = $2)"));
    EXPECT_EQ(onlyNull.parameters, (SQLParameters{"x", "true"}));
}

TEST(MutationSQL, KeysCompareAsTheirOwnTypeWhereItHasEquality) {
    // Only three of the four keys have types. integer and the timestamp, with its modifier
    // dropped, compare as their own types. json has no equality operator in PostgreSQL, so it
    // still compares as text, and "other" has no type, so it does too.
    const RowIdentity identity = RowIdentity::primaryKey({"id", "at", "doc", "other"});
    const RowKeyValues keys{{"id", PGValue::integer(7)},
                            {"at", PGValue::string("2024-01-01 10:00:00")},
                            {"doc", PGValue::string("{}")},
                            {"other", PGValue::string("x")}};
    const QHash<QString, QString> types{
        {"id", "integer"}, {"at", "timestamp(0) without time zone"}, {"doc", "json"}};
    const MutationStatement removal = ok(MutationSQL::deleteRow("s", "t", identity, keys, types));
    EXPECT_EQ(removal.sql, QStringLiteral(R"(DELETE FROM "s"."t" WHERE "id" = $1::integer AND )"
                                          R"("at" = $2::timestamp without time zone AND )"
                                          R"("doc"::text = $3 AND "other"::text = $4)"));
    EXPECT_EQ(removal.parameters, (SQLParameters{"7", "2024-01-01 10:00:00", "{}", "x"}));
    // update takes the same type map as its last argument, and display then shows the key as
    // '7'::integer.
    const MutationStatement edit = ok(MutationSQL::update(
        "s", "t", RowIdentity::primaryKey({"id"}), {{"id", PGValue::integer(7)}},
        {{"name", "text", PGValue::string("Ann")}}, {{"id", "integer"}}));
    EXPECT_EQ(
        edit.displayText(),
        QStringLiteral(R"(UPDATE "s"."t" SET "name" = 'Ann'::text WHERE "id" = '7'::integer)"));
}

TEST(MutationSQL, ValuesTravelAsTheirDisplayText) {
    // Values travel as display text: bytea as \x hex, the double 3.0 as "3", and the UUID in
    // lowercase without braces. An apostrophe in a value is bound unchanged, because quoting
    // happens only in displayText. A dot or a non-ASCII letter inside a quoted table name stays
    // inside the quotes.
    const MutationStatement statement = ok(MutationSQL::update(
        "sch\"ema", "tä.ble", RowIdentity::primaryKey({"key\"col"}),
        {{"key\"col", PGValue::uuid(QUuid("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"))}},
        {{"b", "bytea", PGValue::bytea(QByteArray("\x00\xab", 2))},
         {"f", "double precision", PGValue::floating(3.0)},
         {"c", "character(3)", PGValue::string("O'Brien")}}));
    EXPECT_EQ(statement.sql, QStringLiteral(R"(UPDATE "sch""ema"."tä.ble" SET "b" = $1::bytea, )"
                                            R"("f" = $2::double precision, "c" = $3::bpchar )"
                                            R"(WHERE "key""col"::text = $4)"));
    EXPECT_EQ(statement.parameters,
              (SQLParameters{"\\x00ab", "3", "O'Brien", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}));
}

TEST(MutationSQL, FailuresOfUpdateAndDelete) {
    using K = MutationError::Kind;
    const RowIdentity composite = RowIdentity::primaryKey({"a", "b"});
    const QList<ColumnChange> change{{"v", "text", PGValue::string("x")}};
    // A none identity is reported as notEditable before the empty change list is checked. A key
    // column that is absent or NULL gives missingKeyValue naming that column. A primary key with
    // no columns is notEditable as well.
    const struct {
        const char* name;
        MutationSQL::Result result;
        MutationError error;
    } cases[]{
        {"none before anything else",
         MutationSQL::update("s", "t", RowIdentity::none(), {}, {}),
         {K::notEditable, {}}},
        {"delete with none",
         MutationSQL::deleteRow("s", "t", RowIdentity::none(), {}),
         {K::notEditable, {}}},
        {"nothing to set",
         MutationSQL::update("s", "t", kById, {{"id", PGValue::integer(1)}}, {}),
         {K::nothingToSet, {}}},
        {"missing key",
         MutationSQL::update("s", "t", composite, {{"a", PGValue::integer(1)}}, change),
         {K::missingKeyValue, "b"}},
        {"null key",
         MutationSQL::deleteRow("s", "t", composite,
                                {{"a", PGValue::null()}, {"b", PGValue::integer(1)}}),
         {K::missingKeyValue, "a"}},
        {"identity without columns",
         MutationSQL::deleteRow("s", "t", RowIdentity::primaryKey({}), {}),
         {K::notEditable, {}}},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.name;
        EXPECT_EQ(c.result.error(), c.error) << c.name;
    }
    // A column, when present, is shown in parentheses after the kind's name, and otherwise the
    // kind's name stands alone.
    EXPECT_EQ((MutationError{K::missingKeyValue, "id"}).userDescription(),
              QStringLiteral(R"(missingKeyValue(column: "id"))"));
    EXPECT_EQ((MutationError{K::nothingToSet, {}}).userDescription(),
              QStringLiteral("nothingToSet"));
}

TEST(MutationSQL, DeleteByCompositeKey) {
    // The keys are given as b then a, yet they are bound in identity order, a then b. The typed
    // date travels as its own text.
    const MutationStatement statement = ok(MutationSQL::deleteRow(
        "s", "t", RowIdentity::primaryKey({"a", "b"}),
        {{"b", PGValue::typedText(PGTypeKind::date, "2024-02-29")}, {"a", PGValue::integer(-3)}}));
    EXPECT_EQ(statement.sql,
              QStringLiteral(R"(DELETE FROM "s"."t" WHERE "a"::text = $1 AND "b"::text = $2)"));
    EXPECT_EQ(statement.parameters, (SQLParameters{"-3", "2024-02-29"}));
}

TEST(MutationSQL, Insert) {
    // std::nullopt becomes DEFAULT, PGValue::null() becomes NULL, and only the remaining value
    // takes a placeholder, so the decimal is $1.
    const MutationStatement statement =
        MutationSQL::insert("s", "t",
                            {{"a", "integer", std::nullopt},
                             {"b", "text", PGValue::null()},
                             {"c", "numeric(10,2)", PGValue::decimal("12.50")}});
    EXPECT_EQ(statement.sql,
              QStringLiteral(
                  R"(INSERT INTO "s"."t" ("a", "b", "c") VALUES (DEFAULT, NULL, $1::numeric))"));
    EXPECT_EQ(statement.parameters, (SQLParameters{"12.50"}));
    EXPECT_EQ(
        statement.displayText(),
        QStringLiteral(
            R"(INSERT INTO "s"."t" ("a", "b", "c") VALUES (DEFAULT, NULL, '12.50'::numeric))"));

    EXPECT_EQ(MutationSQL::insert("s", "t", {{"a", "integer", std::nullopt}}).sql,
              QStringLiteral(R"(INSERT INTO "s"."t" ("a") VALUES (DEFAULT))"));
    // With no columns the statement falls back to DEFAULT VALUES and still expects one row.
    EXPECT_EQ(MutationSQL::insert("s", "t", {}),
              (MutationStatement{R"(INSERT INTO "s"."t" DEFAULT VALUES)", {}, 1}));
}

TEST(MutationSQL, CastTypeDropsModifiers) {
    // castType drops parenthesised modifiers, with or without spaces inside, and keeps the []
    // suffix. It maps character to bpchar and bit to bit varying, also inside arrays, and leaves
    // quoted and schema-qualified names as written.
    const struct {
        const char* catalog;
        const char* cast;
    } cases[]{
        {"numeric(10,2)", "numeric"},
        {"numeric(10, 2)", "numeric"},
        {"character varying(20)", "character varying"},
        {"character(5)", "bpchar"},
        {"character(5)[]", "bpchar[]"},
        {"bit(8)", "bit varying"},
        {"bit varying(8)", "bit varying"},
        {"timestamp(3) without time zone", "timestamp without time zone"},
        {"time(0) with time zone", "time with time zone"},
        {"integer[]", "integer[]"},
        {"vector(1536)", "vector"},
        {"text", "text"},
        {"\"char\"", "\"char\""},
        {"public.\"My Type\"", "public.\"My Type\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MutationSQL::castType(c.catalog), QString(c.cast)) << c.catalog;
}

TEST(MutationSQL, DisplayTextRendersOnlyRealPlaceholders) {
    // Only $N with N between 1 and the number of parameters, outside double-quoted identifiers, is
    // replaced. std::nullopt shows as NULL and apostrophes are doubled. $0, a bare $, $x, $3 with
    // only two parameters, $10 with one, and a number too large to fit all stay as written. $12
    // with twelve parameters is read whole, not as $1 followed by "2".
    const struct {
        const char* sql;
        SQLParameters parameters;
        const char* shown;
    } cases[]{
        {"", {}, ""},
        {"SELECT $1, $2, $3", {"O'Brien", std::nullopt}, "SELECT 'O''Brien', NULL, $3"},
        {R"(SELECT "$1", "a""$1", $1)", {"x"}, R"(SELECT "$1", "a""$1", 'x')"},
        {"SELECT $0, $, $x, $10", {"a"}, "SELECT $0, $, $x, $10"},
        {"SELECT $99999999999999999999999", {"a"}, "SELECT $99999999999999999999999"},
        {"SELECT $12",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
         "SELECT '12'"},
    };
    for (const auto& c : cases) {
        const MutationStatement statement{c.sql, c.parameters, 1};
        EXPECT_EQ(statement.displayText(), QString(c.shown)) << c.sql;
    }
}
