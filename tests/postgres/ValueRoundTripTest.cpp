/*
 * Checks against a live server that every kind of value the session decodes can be sent back as a
 * parameter text and still reads as the same value. The test first creates a schema holding an
 * enum, a composite type and a domain, then reconnects so the session knows those types. For each
 * case it selects the literal cast to its type and keeps the decoded PGValue. It then sends that
 * value's parameterText() back, cast to the same type, and asks the server whether the result
 * matches the original literal. The schema is dropped once every case has passed.
 */
#include "SessionTestSupport.h"

using namespace vorn;
using namespace vorn::test;

// Every kind of value the server sends is decoded into a text that, sent back as a parameter and
// cast to its type, gives the same value again.
TEST(ValueRoundTrip, EveryTypeSurvivesDecodingAndSendingBack) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const QString schema = uniqueName(QStringLiteral("roundtrip"));
    auto session = connectedSession();
    // The result is kept so that the loop can skip the hstore case when the extension is not
    // available.
    const bool hstore = ensureExtension(*session, QStringLiteral("hstore"));
    run(*session, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*session,
        QStringLiteral("CREATE TYPE %1.mood AS ENUM ('sad', 'happy', 'très bien')").arg(schema));
    run(*session,
        QStringLiteral("CREATE TYPE %1.pair AS (a int, b text, c timestamp)").arg(schema));
    run(*session, QStringLiteral("CREATE DOMAIN %1.small AS int2 CHECK (VALUE > 0)").arg(schema));
    // The type map is read at connect: connect again to see the new types.
    await(session->disconnect());
    ASSERT_TRUE(await(session->connect()).ok());

    struct Case {
        QString type;
        QString literal;
    };
    // A short alias, so the case table can name the schema's own types as s + ".mood" and so on.
    const QString s = schema;
    // The cases sit at the edges of decoding: integer limits, NaN and infinities, BC dates, arrays
    // with explicit lower bounds and NULL elements, and quotes and backslashes inside arrays,
    // composites and hstore.
    const Case cases[] = {
        {"bool", "true"},
        {"int2", "-32768"},
        {"int4", "2147483647"},
        {"int8", "-9223372036854775808"},
        {"oid", "4294967295"},
        {"float4", "0.1"},
        {"float4", "-3.4e38"},
        {"float4", "NaN"},
        {"float8", "0.30000000000000004"},
        {"float8", "1e300"},
        {"float8", "-Infinity"},
        {"numeric", "-123.4500"},
        {"numeric", "0.000001"},
        {"numeric", "1e40"},
        {"numeric", "NaN"},
        {"money", "-12.34"},
        {"text", "multi\nline with \"quotes\" and \\ backslash"},
        {"varchar(10)", "short"},
        {"char(4)", "ab"},
        {"name", "a_name"},
        {"\"char\"", "x"},
        {"uuid", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
        {"bytea", "\\x00ff10"},
        {"json", "{\"a\": [1, 2.50, 12345678901234567890]}"},
        {"jsonb", "{\"b\": null, \"a\": 1.10}"},
        {"xml", "<a>1 &amp; 2</a>"},
        {"date", "2024-02-29"},
        {"date", "0044-03-15 BC"},
        {"date", "infinity"},
        {"time", "23:59:59.999999"},
        {"timetz", "12:00:00+05:30"},
        {"timestamp", "1999-12-31 23:59:59.5"},
        {"timestamp", "0001-01-01 00:00:00 BC"},
        {"timestamptz", "2024-06-01 12:00:00+02"},
        {"interval", "1 year 2 mons 3 days 04:05:06.789"},
        {"interval", "-1 mons -90 minutes"},
        {"interval", "0"},
        {"inet", "192.168.0.1/24"},
        {"inet", "::1"},
        {"cidr", "10.0.0.0/8"},
        {"cidr", "2001:db8::/32"},
        {"macaddr", "08:00:2b:01:02:03"},
        {"macaddr8", "08:00:2b:01:02:03:04:05"},
        {"bit(3)", "101"},
        {"varbit", "1100101"},
        {"point", "(1.5,-2)"},
        {"lseg", "[(0,0),(1,1)]"},
        {"box", "(2,2),(0,0)"},
        {"line", "{1,-1,0}"},
        {"circle", "<(0,0),2.5>"},
        {"path", "[(0,0),(1,1),(2,0)]"},
        {"path", "((0,0),(1,1),(2,0))"},
        {"polygon", "((0,0),(1,1),(2,0))"},
        {"tsvector", "a fat:2A cat's:3"},
        {"int4range", "[1,10)"},
        {"int4range", "empty"},
        {"numrange", "(1.5,)"},
        {"tsrange", "[2024-01-01 00:00,2024-01-02 00:00)"},
        {"tstzrange", "[2024-01-01 00:00+00,)"},
        {"daterange", "[2024-01-01,2024-02-01)"},
        {"int8range", "(,100]"},
        {"int4multirange", "{[1,3), [5,7)}"},
        {"int4[]", "{1,NULL,3}"},
        {"int4[]", "[0:2]={7,8,9}"},
        {"int4[]", "{{1,2},{3,4}}"},
        {"text[]", "{\"NULL\",NULL,\"\",\"a b\",\"q\\\"\",\"back\\\\slash\",\"cr\\r\\nlf\"}"},
        {"timestamp[]", "{\"2024-01-01 10:00:00\"}"},
        {"bool[]", "{t,f}"},
        {"uuid[]", "{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}"},
        {s + ".mood", "très bien"},
        {s + ".mood[]", "{sad,happy}"},
        {s + ".pair", "(1,\"a b\",\"2024-01-01 00:00:00\")"},
        {s + ".pair", "(,\"\",)"},
        {s + ".pair", "(2,\"x\"\"y\\\\z\",)"},
        {s + ".pair[]", "{\"(1,a,)\",NULL}"},
        {s + ".small", "7"},
        {"hstore", "\"a\"=>\"1\", \"k\\\"\\\\\"=>NULL, \"n\"=>\"v\\\\\\\"\""},
    };
    for (const Case& c : cases) {
        if (c.type == QLatin1String("hstore") && !hstore)
            continue;
        // Every failure in this iteration is labelled with the type and literal that caused it.
        SCOPED_TRACE(qPrintable(c.type + QStringLiteral(" ") + c.literal));
        const QueryResult original =
            run(*session, QStringLiteral("SELECT $1::%1").arg(c.type), {c.literal});
        ASSERT_EQ(original.rows.size(), 1);
        const PGValue value = original.rows[0].values[0];
        // A value left in the unknownBinary case counts as not decoded; its display text goes into
        // the failure message.
        EXPECT_NE(value.valueCase(), PGValue::Case::unknownBinary)
            << qPrintable(value.displayText());
        // Both sides are compared through the server's own ::text output, so forms that differ on
        // input but not in value still match, such as "ab" and "ab  " for char(4) or reordered
        // jsonb keys. IS NOT DISTINCT FROM makes two NULLs equal. The two text columns are only
        // read for the failure message.
        const QueryResult back =
            run(*session,
                QStringLiteral("SELECT ($1::%1)::text IS NOT DISTINCT FROM ($2::%1)::text, "
                               "($1::%1)::text, ($2::%1)::text")
                    .arg(c.type),
                {value.parameterText(), c.literal});
        ASSERT_EQ(back.rows.size(), 1);
        EXPECT_EQ(back.rows[0].values[0], PGValue::boolean(true))
            << "decoded " << qPrintable(value.displayText()) << " reads back as "
            << qPrintable(back.rows[0].values[1].displayText()) << ", expected "
            << qPrintable(back.rows[0].values[2].displayText());
    }
    // CASCADE also drops the enum, composite and domain types made inside the schema. Any failed
    // ASSERT ends the test before this line, and the schema is then left behind.
    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
}
