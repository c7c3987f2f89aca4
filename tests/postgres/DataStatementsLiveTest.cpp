// The data editor's statements, run on the live test server.
#include "core/SQLIdentifier.h"
#include "data/browse/BrowseSQL.h"
#include "data/browse/FilterBuilder.h"
#include "data/browse/MutationSQL.h"
#include "data/sql/RowIdentity.h"
#include "postgres/PostgresSession.h"
#include "support/AwaitTask.h"
#include "support/PostgresTestServer.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

using namespace vorn;

namespace {

// One schema per test, named so that every statement must quote it right.
class DataStatementsLive : public ::testing::Test {
protected:
    // Each test connects its own session. The schema name comes from uniqueName, so tests do not
    // share a schema, and it carries a non-ASCII letter, a double quote and a dot.
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        session_ = std::make_unique<PostgresSession>(test::postgresTestConfig(),
                                                     test::postgresTestPassword());
        const auto connected = test::await(session_->connect());
        // The server's message is streamed with the failure, so a refused connection shows why.
        ASSERT_TRUE(connected.ok()) << connected.error().userDescription().toStdString();
        schema_ = test::uniqueName(QStringLiteral("vörn \"data\"."));
        run("CREATE SCHEMA " + SQLIdentifier::quote(schema_));
    }

    // TearDown also runs after a SetUp that failed partway, hence the separate checks for a
    // missing session and an empty schema name. CASCADE takes every table, type and view a test
    // created with it, and the drop's result is discarded.
    void TearDown() override {
        if (!session_)
            return;
        if (!schema_.isEmpty())
            (void)test::await(
                session_->execute("DROP SCHEMA " + SQLIdentifier::quote(schema_) + " CASCADE"));
        test::await(session_->disconnect());
    }

    // Records a non-fatal failure that carries the SQL and the server's message, then returns an
    // empty QueryResult. The test therefore carries on and compares against no rows instead of
    // stopping at the first failed statement.
    QueryResult run(const QString& sql, const SQLParameters& parameters = {}) {
        const auto result = test::await(session_->execute(sql, parameters));
        EXPECT_TRUE(result.ok()) << sql.toStdString() << "\n"
                                 << (result.ok() ? ""
                                                 : result.error().userDescription().toStdString());
        return result.ok() ? result.value() : QueryResult{};
    }

    // Builds the schema-qualified name of a table in this test's schema, as every created object
    // lives there.
    QString qualified(const QString& name) const { return SQLIdentifier::qualified(schema_, name); }

    // The first column of every row, read back as integers.
    static QList<qint64> firstColumn(const QueryResult& result) {
        QList<qint64> values;
        for (const ResultRow& row : result.rows)
            values.append(row.values.at(0).displayText().toLongLong());
        return values;
    }

    // The columns as the catalog formats their types, which is what the filter bar passes on.
    QMap<QString, QString> columnTypes(const QString& table) {
        QMap<QString, QString> types;
        // attnum > 0 leaves out system columns, and NOT attisdropped leaves out dropped ones. The
        // $1::regclass cast parses the name it is given, so the table is found only because
        // qualified() hands it in quoted form. format_type keeps type modifiers, so the map holds
        // for example numeric(10,2) rather than numeric.
        const QueryResult result =
            run("SELECT attname::text, format_type(atttypid, atttypmod) FROM pg_attribute "
                "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped",
                {qualified(table)});
        for (const ResultRow& row : result.rows)
            types.insert(row.values.at(0).displayText(), row.values.at(1).displayText());
        return types;
    }

    std::unique_ptr<PostgresSession> session_;
    QString schema_;
};

// Builds a ColumnInfo holding just the name, type name and nullability the statement builders are
// given here. It defaults to a nullable integer column.
ColumnInfo column(const QString& name, const QString& typeName = QStringLiteral("integer"),
                  bool nullable = true) {
    ColumnInfo info;
    info.name = name;
    info.typeName = typeName;
    info.isNullable = nullable;
    return info;
}

// One filter to try: the column, the type kind the filter bar would pick for it, the operator and
// the typed text. ids lists the expected ids in ascending order, as each page is sorted by id.
struct FilterCase {
    const char* column;
    PGTypeKind kind;
    FilterOperator op;
    const char* value;
    QList<qint64> ids;
};

} // namespace

TEST_F(DataStatementsLive, EveryFilterOperatorRunsAndMatchesTheRightRows) {
    const QString items = qualified("items");
    // The enum type lives in the test schema, so the catalog reports the mood column's type by a
    // name that needs schema quoting.
    run("CREATE TYPE " + qualified("mood") + " AS ENUM ('happy', 'sad')");
    run("CREATE TABLE " + items + R"( (
        id integer PRIMARY KEY, n integer, num numeric(10,2), vc varchar(5), ch char(3), t text,
        u uuid, ip inet, mood )" +
        qualified("mood") + R"(, j json, jb jsonb, d date, tm time,
        ts timestamp(0), iv interval, arr integer[], b bytea, flag boolean, bits bit(8),
        tsv tsvector))");
    // Row 3 is NULL in every column except id. The expected lists therefore show which operators
    // exclude NULLs: notEquals, notInList, notContains and bytea notEquals all leave row 3 out.
    run("INSERT INTO " + items + R"( VALUES
        (1, 2, 12.50, 'abcde', 'ab', '50%_off\x Sale', '6f9619ff-8b86-d011-b42d-00c04fc964ff',
         '10.0.0.1', 'happy', '{"a":1,"b":[1,2]}', '{"a":1,"tags":["x"]}', '2024-02-29', '10:30',
         '2024-01-01 10:00:00', '1 day', '{1,2,3}', '\x00ab', true, B'10101010', to_tsvector('fat cats')),
        (2, 10, 1.01, 'abc', 'abc', 'hello World', '00000000-0000-0000-0000-000000000002',
         '192.168.1.5', 'sad', '{"a":2}', '{"a":2}', '2023-12-31', '23:59', '2023-06-15 08:00:00',
         '2 hours', '{5}', '\xff', false, B'00000001', to_tsvector('dogs bark')),
        (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL))");
    const QMap<QString, QString> types = columnTypes("items");

    using K = PGTypeKind;
    using enum FilterOperator;
    // The cases with empty lists check that a filter value is compared as typed, not cast to the
    // column's modifier first. For example, 1.005 must not become 1.01 and match row 2. Other
    // cases pin down matching rules: contains "BC" matching both abcde and abc shows contains
    // ignores case. ilike "ABC" matching only abc shows ilike without wildcards is a whole-value
    // match. The uppercase uuid matching row 1 shows uuid equality is by value, not by text.
    const QList<FilterCase> cases{
        {"n", K::integer, equals, "2", {1}},
        {"n", K::integer, notEquals, "2", {2}},
        {"n", K::integer, greaterThan, "2", {2}},
        {"n", K::integer, greaterOrEqual, "2", {1, 2}},
        {"n", K::integer, lessThan, "10", {1}},
        {"n", K::integer, lessOrEqual, "10", {1, 2}},
        {"n", K::integer, inList, "2, 10", {1, 2}},
        {"n", K::integer, notInList, "2", {2}},
        {"n", K::integer, isNull, "", {3}},
        {"n", K::integer, isNotNull, "", {1, 2}},
        {"num", K::decimal, equals, "12.5", {1}},
        {"num", K::decimal, equals, "1.005", {}}, // numeric(10,2) would round it to 1.01
        {"num", K::decimal, greaterThan, "1.01", {1}},
        {"vc", K::text, equals, "abcdefg", {}}, // varchar(5) would cut it to abcde
        {"vc", K::text, inList, "abcdefg, abc", {2}},
        {"vc", K::text, equals, "abc", {2}},
        {"vc", K::text, contains, "BC", {1, 2}},
        {"vc", K::text, notContains, "d", {2}},
        {"vc", K::text, startsWith, "abcd", {1}},
        {"vc", K::text, endsWith, "c", {2}},
        {"vc", K::text, like, "abc__", {1}},
        {"vc", K::text, ilike, "ABC", {2}},
        {"vc", K::text, regex, "^abc$", {2}},
        {"ch", K::text, equals, "ab", {1}},
        {"ch", K::text, equals, "abcd", {}}, // char(3) would cut it to abc
        {"t", K::text, contains, "50%_off\\x", {1}},
        {"t", K::text, contains, "o_f", {}}, // the underscore is no wildcard here
        {"t", K::text, like, "HELLO%", {}},
        {"t", K::text, ilike, "HELLO%", {2}},
        {"u", K::uuid, equals, "6F9619FF-8B86-D011-B42D-00C04FC964FF", {1}},
        {"u", K::uuid, contains, "c964", {1}},
        {"ip", K::network, equals, "10.0.0.1", {1}},
        {"ip", K::network, startsWith, "192.168", {2}},
        {"mood", K::enumerated, equals, "sad", {2}},
        {"mood", K::enumerated, inList, "happy,sad", {1, 2}},
        {"mood", K::enumerated, contains, "APP", {1}},
        {"j", K::json, jsonContains, R"({"a":1})", {1}},
        {"j", K::json, contains, R"("b")", {1}},
        {"j", K::json, notContains, R"("b")", {2}},
        {"jb", K::json, jsonContains, R"({"tags":["x"]})", {1}},
        {"d", K::date, equals, "2024-02-29", {1}},
        {"d", K::date, lessThan, "2024-01-01", {2}},
        {"tm", K::time, greaterThan, "12:00", {2}},
        {"ts", K::timestamp, equals, "2024-01-01 10:00:00.4", {}}, // timestamp(0) would round it
        {"ts", K::timestamp, equals, "2024-01-01 10:00", {1}},
        {"ts", K::timestamp, greaterOrEqual, "2023-12-31", {1}},
        {"iv", K::interval, equals, "24 hours", {1}},
        {"iv", K::interval, greaterThan, "12 hours", {1}},
        {"arr", K::array, arrayContains, "2", {1}},
        {"arr", K::array, arrayContains, "5", {2}},
        {"b", K::bytea, equals, "\\x00ab", {1}},
        {"b", K::bytea, notEquals, "\\x00ab", {2}},
        {"flag", K::boolean, isTrue, "", {1}},
        {"flag", K::boolean, isFalse, "", {2}},
        {"flag", K::boolean, isNull, "", {3}},
        {"bits", K::bitstring, equals, "10101010", {1}},
        {"bits", K::bitstring, equals, "1", {}}, // bit(8) would pad it to 10000000
        {"bits", K::bitstring, notEquals, "00000001", {1}},
        {"tsv", K::textsearch, textSearch, "cats", {1}},
    };
    // Each rule is built the way the filter bar builds it: a fresh id, the catalog's type name and
    // the case's kind, operator and text. It is then run as a page of ids sorted by id, with at
    // most 100 rows from offset 0. The failure message names the column, the operator's label and
    // the value.
    for (const FilterCase& c : cases) {
        const FilterRule rule{
            QUuid::createUuid(), c.column, types.value(c.column), c.kind, c.op, c.value};
        // This is a fatal assertion, so the first operator not offered for its kind ends the whole
        // test before any SQL is run.
        ASSERT_TRUE(operatorsFor(c.kind).contains(c.op)) << c.column;
        const auto filter = FilterBuilder::whereClause({rule});
        ASSERT_TRUE(filter.ok());
        const SQLFragment page = BrowseSQL::select(schema_, "items", {column("id")}, filter.value(),
                                                   std::nullopt, {{"id", true}}, 100, 0);
        EXPECT_EQ(firstColumn(run(page.sql, page.parameters)), c.ids)
            << c.column << " " << label(c.op).toStdString() << " " << c.value;
    }
}

TEST_F(DataStatementsLive, PagesSortCountAndExport) {
    // The table name mixes a non-ASCII letter, a double quote and a dot, and one column name
    // contains a dot. Every statement below must quote both correctly to find the table.
    const QString table = "Wörter \"mixed\".case";
    const QString t = qualified(table);
    run("CREATE TABLE " + t + R"( (id integer PRIMARY KEY, "n.value" integer, doc json, box box))");
    run("INSERT INTO " + t +
        R"( VALUES (1, 10, '{"k":2}', '((0,0),(1,1))'), (2, 2, '{"k":1}', NULL),
        (3, NULL, NULL, NULL), (4, 9, '[]', '((0,0),(2,2))'))");
    const QList<ColumnInfo> columns{column("id"), column("n.value"), column("doc", "json"),
                                    column("box", "box")};
    const auto page = [&](QList<SortDescriptor> sort, std::optional<QString> rawWhere = {}) {
        const SQLFragment select =
            BrowseSQL::select(schema_, table, columns, std::nullopt, rawWhere, sort, 10, 0);
        return firstColumn(run(select.sql, select.parameters));
    };

    // Integers sort as numbers (2 before 10), NULLs last ascending and first descending.
    EXPECT_EQ(page({{"n.value", true}}), (QList<qint64>{2, 4, 1, 3}));
    EXPECT_EQ(page({{"n.value", false}}), (QList<qint64>{3, 1, 4, 2}));
    // Types without an ordering still sort, by their text.
    EXPECT_EQ(page({{"doc", true}, {"id", true}}), (QList<qint64>{4, 2, 1, 3}));
    // Only the row count is checked for box, so the test shows the statement runs without fixing
    // an order.
    EXPECT_EQ(page({{"box", true}, {"id", false}}).size(), 4);
    // A raw WHERE ending in a line comment keeps its closing parenthesis.
    EXPECT_EQ(page({{"id", true}}, QStringLiteral("\"n.value\" < 10 -- small ones")),
              (QList<qint64>{2, 4}));

    // A limit of 2 at offset 1 skips id 1 and returns ids 2 and 3. Column 2 of the first row is id
    // 2's doc, and column 1 of the second row is id 3's NULL n.value.
    const SQLFragment paged = BrowseSQL::select(schema_, table, columns, std::nullopt, std::nullopt,
                                                {{"id", true}}, 2, 1);
    const QueryResult second = run(paged.sql, paged.parameters);
    EXPECT_EQ(firstColumn(second), (QList<qint64>{2, 3}));
    ASSERT_EQ(second.rows.size(), 2);
    EXPECT_EQ(second.rows.at(0).values.at(2), PGValue::string(R"({"k":1})"));
    EXPECT_TRUE(second.rows.at(1).values.at(1).isNull());

    // The built filter n.value > 5 matches ids 1 and 4, and the raw condition id <> 4 removes id
    // 4. A count of 1 therefore shows that exactCount applies both conditions together.
    const auto filter = FilterBuilder::whereClause(
        {FilterRule{QUuid::createUuid(), "n.value", "integer", PGTypeKind::integer,
                    FilterOperator::greaterThan, "5"}});
    const SQLFragment count =
        BrowseSQL::exactCount(schema_, table, filter.value(), QStringLiteral("id <> 4"));
    const QueryResult counted = run(count.sql, count.parameters);
    ASSERT_EQ(counted.rows.size(), 1);
    EXPECT_EQ(counted.rows.at(0).values.at(0).displayText(), QStringLiteral("1"));

    // Every row, whatever its column types.
    EXPECT_EQ(run(BrowseSQL::copyExport(schema_, table, columns)).affectedRows,
              std::optional<qint64>(4));
}

// An unsorted page of a relation with a key is ordered by the key as the server orders it, and
// the first page walks the key's index; rows an UPDATE moves in the table keep their place.
TEST_F(DataStatementsLive, UnsortedPagesFollowTheKey) {
    // Keys inserted against their order, with letter case for the collation to order.
    const struct {
        const char* table;
        const char* columns;
        const char* rows;
        QStringList keyColumns;
    } tables[] = {
        {"Wörter \"keyed\".pk",
         R"(("b.c" text, a integer, note text, PRIMARY KEY ("b.c", a)))",
         R"((ARRAY['b', 'B', 'a'])[n % 3 + 1] || n % 11, n, 'x')",
         {"b.c", "a"}},
        {"uniq",
         R"(("b.c" text NOT NULL UNIQUE, a integer, note text))",
         R"((ARRAY['k', 'K'])[n % 2 + 1] || (n * 7919 % 2000), n, 'x')",
         {"b.c"}},
    };
    const QList<ColumnInfo> columns{column("b.c", "text"), column("a"), column("note", "text")};
    // Reads column a, which holds n, as the row's identity; the text key alone would be harder to
    // compare.
    const auto ids = [](const QueryResult& result) {
        QStringList out;
        for (const ResultRow& row : result.rows)
            out << row.values.at(1).displayText();
        return out;
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        const QString name = QString::fromUtf8(t.table);
        const QString table = qualified(name);
        // Autovacuum is turned off for the table, and ANALYZE below gives the planner fresh
        // statistics for the 2000 rows.
        run("CREATE TABLE " + table + " " + t.columns + " WITH (autovacuum_enabled = off)");
        run("INSERT INTO " + table + " SELECT " + t.rows + " FROM generate_series(2000, 1, -1) n");
        run("ANALYZE " + table);
        QStringList keys;
        for (const QString& key : t.keyColumns)
            keys << SQLIdentifier::quote(key);
        const QStringList expected =
            ids(run("SELECT * FROM " + table + " ORDER BY " + keys.join(", ")));
        ASSERT_EQ(expected.size(), 2000);

        QStringList paged;
        for (qint64 offset = 0; offset < 2000; offset += 500) {
            // No sort is given, only the key columns, so the order of each 500-row page comes from
            // the key. Four pages cover all 2000 rows.
            const SQLFragment page = BrowseSQL::select(schema_, name, columns, std::nullopt,
                                                       std::nullopt, {}, 500, offset, t.keyColumns);
            // Only the first page's plan is checked, and it must contain an index scan rather than
            // a sort over the whole table.
            if (offset == 0) {
                QStringList plan;
                for (const ResultRow& line : run("EXPLAIN " + page.sql).rows)
                    plan << line.values.at(0).displayText();
                EXPECT_TRUE(plan.join(u'\n').contains("Index Scan"))
                    << plan.join(u'\n').toStdString();
            }
            const QStringList shown = ids(run(page.sql, page.parameters));
            paged << shown;
            // The rows just read get new versions at the end of the table.
            run("UPDATE " + table + " SET note = note || '+' WHERE a = ANY($1::integer[])",
                {QLatin1Char('{') + shown.join(u',') + QLatin1Char('}')});
        }
        // The pages joined in order must equal the full ordered read, with no row lost, repeated
        // or moved.
        EXPECT_EQ(paged, expected);
    }
}

TEST_F(DataStatementsLive, MutationsStoreValuesExactlyAsTyped) {
    const QString table = "rows";
    const QString t = qualified(table);
    // The columns carry length, precision and scale modifiers, a default, and a name with an
    // embedded double quote. The statements below must handle each of them.
    run("CREATE TABLE " + t + R"( (id integer PRIMARY KEY, vc varchar(5), ch char(3),
        num numeric(10,2), bits bit(8), ts timestamp(0), note text DEFAULT 'none', "q""uote" text))");
    const QMap<QString, QString> types = columnTypes(table);
    const auto type = [&](const char* name) { return types.value(name); };

    // The column name q"uote is passed unquoted, so MutationSQL has to quote it, doubling the
    // inner quote.
    const MutationStatement insert = MutationSQL::insert(
        schema_, table,
        {{"id", type("id"), PGValue::integer(1)},
         {"vc", type("vc"), PGValue::string("ab")},
         {"ch", type("ch"), PGValue::string("x")},
         {"num", type("num"), PGValue::decimal("1.5")},
         {"bits", type("bits"), PGValue::string("10101010")},
         {"ts", type("ts"), PGValue::typedText(PGTypeKind::timestamp, "2024-01-01 10:00:00")},
         {"note", type("note"), std::nullopt},
         {"q\"uote", type("q\"uote"), PGValue::null()}});
    EXPECT_EQ(run(insert.sql, insert.parameters).affectedRows, 1);

    // The row is addressed by its primary key, id = 1.
    const RowIdentity identity = RowIdentity::primaryKey({"id"});
    const RowKeyValues key{{"id", PGValue::integer(1)}};
    // abcdefg is two characters longer than varchar(5) allows, so building the statement must
    // succeed and only running it fails.
    const auto tooLong = MutationSQL::update(schema_, table, identity, key,
                                             {{"vc", type("vc"), PGValue::string("abcdefg")}});
    ASSERT_TRUE(tooLong.ok());
    // The value is not cut to fit: the server refuses it instead of storing something else.
    const auto refused = test::await(session_->execute(tooLong->sql, tooLong->parameters));
    ASSERT_FALSE(refused.ok());
    // 22001 is the standard SQLSTATE for string data right truncation.
    EXPECT_EQ(refused.error().sqlState(), QStringLiteral("22001"));

    // One update sets three columns at once: a text value with an apostrophe in the quoted column,
    // a NULL and a new decimal.
    const auto update = MutationSQL::update(schema_, table, identity, key,
                                            {{"q\"uote", type("q\"uote"), PGValue::string("it's")},
                                             {"note", type("note"), PGValue::null()},
                                             {"num", type("num"), PGValue::decimal("2.25")}});
    ASSERT_TRUE(update.ok());
    EXPECT_EQ(run(update->sql, update->parameters).affectedRows, 1);

    // Columns are cast to text, so the check sees the stored representation: num keeps two
    // decimals, and ts has no fractional seconds.
    const QueryResult stored =
        run("SELECT vc, ch::text, num::text, bits::text, ts::text, note, \"q\"\"uote\" FROM " + t);
    ASSERT_EQ(stored.rows.size(), 1);
    QStringList texts;
    for (const PGValue& value : stored.rows.at(0).values)
        texts.append(value.displayText());
    // The expected list shows the insert's values kept as given (ab, x, 10101010 and the
    // timestamp), with num replaced by the update. The note written as NULL by the update reads
    // back as the display text NULL.
    EXPECT_EQ(texts,
              (QStringList{"ab", "x", "2.25", "10101010", "2024-01-01 10:00:00", "NULL", "it's"}));

    // The delete is addressed by the same key, and the count of 0 afterwards shows it removed the
    // row.
    const auto removal = MutationSQL::deleteRow(schema_, table, identity, key);
    ASSERT_TRUE(removal.ok());
    EXPECT_EQ(run(removal->sql, removal->parameters).affectedRows, 1);
    EXPECT_EQ(run("SELECT count(*) FROM " + t).rows.at(0).values.at(0), PGValue::integer(0));

    // Every column here has a default, so an insert given no values must still be a valid
    // statement that adds one row.
    run("CREATE TABLE " + qualified("defaults") +
        " (id serial PRIMARY KEY, label text DEFAULT 'x')");
    const MutationStatement defaults = MutationSQL::insert(schema_, "defaults", {});
    EXPECT_EQ(run(defaults.sql, defaults.parameters).affectedRows, 1);
}

TEST_F(DataStatementsLive, RowIdentityFromTheCatalog) {
    // This table has both a composite primary key and a NOT NULL UNIQUE column; the expected
    // result takes the primary key, in its declared column order.
    run("CREATE TABLE " + qualified("with pk") +
        " (a integer, \"b.c\" text, u integer NOT NULL UNIQUE, "
        "PRIMARY KEY (\"b.c\", a))");
    // u0 is on a nullable column, while u1 and u2 cover only NOT NULL columns. The expected
    // identity is u2's single column z, not u0's n or u1's pair x and y.
    run("CREATE TABLE " + qualified("unique only") +
        " (x integer NOT NULL, y integer NOT NULL, "
        "z integer NOT NULL, n integer, CONSTRAINT u1 UNIQUE (x, y), CONSTRAINT u2 UNIQUE (z), "
        "CONSTRAINT u0 UNIQUE (n))");
    // The only unique column here is nullable, so it cannot identify a row, and the expected
    // identity is none.
    run("CREATE TABLE " + qualified("keyless") + " (x integer NOT NULL, n integer UNIQUE)");
    run("CREATE VIEW " + qualified("a view") + " AS SELECT * FROM " + qualified("with pk"));
    run("CREATE MATERIALIZED VIEW " + qualified("a matview") + " AS SELECT * FROM " +
        qualified("with pk"));
    // The unique index on the materialized view is not a constraint, so it never appears in the
    // pg_constraint query below.
    run("CREATE UNIQUE INDEX ON " + qualified("a matview") + " (a)");
    run("CREATE TABLE " + qualified("parted") +
        " (id integer, at date, PRIMARY KEY (id, at)) "
        "PARTITION BY RANGE (at)");

    // What the catalog reader delivers: constraints by kind letter, then name, columns in key
    // order.
    const auto identityOf = [&](const QString& name) {
        // Rebuilds the relation kind, columns and constraints the way the catalog reader hands
        // them over, then asks RowIdentity to decide. Every column is typed integer, because only
        // names and nullability are compared here.
        const SQLParameters relation{qualified(name)};
        const QueryResult kind =
            run("SELECT relkind::text FROM pg_class WHERE oid = $1::regclass", relation);
        const QueryResult attributes =
            run("SELECT attname::text, (NOT attnotnull)::text FROM pg_attribute "
                "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
                relation);
        // The ORDER BY keeps each constraint's rows together and, through the ORDINALITY position,
        // puts its columns in key order rather than table order.
        const QueryResult keys = run(
            "SELECT con.conname::text, con.contype::text, a.attname::text FROM pg_constraint con "
            "CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord) "
            "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum "
            "WHERE con.conrelid = $1::regclass ORDER BY con.contype, con.conname, k.ord",
            relation);
        QList<ColumnInfo> columns;
        for (const ResultRow& row : attributes.rows)
            columns.append(column(row.values.at(0).displayText(), "integer",
                                  row.values.at(1).displayText() == "true"));
        QList<ConstraintInfo> constraints;
        for (const ResultRow& row : keys.rows) {
            const QString constraintName = row.values.at(0).displayText();
            // A new ConstraintInfo starts whenever the name changes, which works only because the
            // rows arrive grouped by the ORDER BY above.
            if (constraints.isEmpty() || constraints.last().name != constraintName) {
                ConstraintInfo info;
                info.name = constraintName;
                info.kind = *constraintKindFromRawValue(row.values.at(1).displayText());
                constraints.append(info);
            }
            constraints.last().columns.append(row.values.at(2).displayText());
        }
        // relkind tells tables, views, materialized views and partitioned tables apart. The
        // expected results show that views and materialized views get no identity here, while the
        // partitioned table keeps its primary key.
        return RowIdentity::determine(
            constraints, columns,
            *relationKindFromRawValue(kind.rows.at(0).values.at(0).displayText()));
    };

    EXPECT_EQ(identityOf("with pk"), RowIdentity::primaryKey({"b.c", "a"}));
    EXPECT_EQ(identityOf("unique only"), RowIdentity::uniqueColumns({"z"}));
    EXPECT_EQ(identityOf("keyless"), RowIdentity::none());
    EXPECT_EQ(identityOf("a view"), RowIdentity::none());
    EXPECT_EQ(identityOf("a matview"), RowIdentity::none());
    EXPECT_EQ(identityOf("parted"), RowIdentity::primaryKey({"id", "at"}));
}
