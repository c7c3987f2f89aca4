/*
 * Checks that values read through the program look as psql shows them, case by case, against one
 * live server. The first test builds a schema of custom types and a table, reconnects so the
 * session's type map includes them, and runs every statement once through a psql script to collect
 * psql's text. It then runs each statement twice through the session, rendering the result with
 * unalignedText and comparing it with psql's text. The only accepted differences are the cases
 * that carry a shown value and a reason. The second test reads all of pg_class, whose relacl
 * column has no binary form, and checks that no column is lost.
 */
#include "SessionTestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

using namespace vorn;
using namespace vorn::test;

namespace {

// What a result looks like in psql's unaligned, tuples-only output: one line per row, fields
// joined with "|", NULL as nothing.
// With psqlBooleans, boolean cells read t and f as psql writes them (the first difference below),
// so rows mixing booleans with other values compare whole.
QString unalignedText(const QueryResult& result, bool psqlBooleans = false) {
    // Builds the same text that psql -At writes so the two compare as plain strings; a result with
    // no rows gives the empty string, as psql prints nothing for it.
    QStringList rows;
    for (const ResultRow& row : result.rows) {
        QStringList fields;
        for (const PGValue& value : row.values) {
            // A NULL becomes an empty field, so NULL and the empty string read alike here, just as
            // they do in psql's unaligned output.
            if (value.isNull())
                fields.append(QString());
            else if (psqlBooleans && value.valueCase() == PGValue::Case::boolean)
                fields.append(value.toBool().value_or(false) ? QStringLiteral("t")
                                                             : QStringLiteral("f"));
            else
                fields.append(value.displayText());
        }
        // Fields are joined with no quoting, as psql does, so the comparison is of the text
        // exactly as written.
        rows.append(fields.join(QLatin1Char('|')));
    }
    // No trailing newline: two rows (1,'a') and (2,NULL) give "1|a\n2|", which matches psqlOutputs
    // after it chops the last newline of each part.
    return rows.join(QLatin1Char('\n'));
}

// Runs the statements through `psql -XAt` against the test server and returns each statement's
// output, in order.
QStringList psqlOutputs(const QStringList& statements) {
    // The script file lives until this function returns, so it still exists while psql reads it by
    // name.
    QTemporaryFile script;
    if (!script.open())
        return {};
    // The marker is echoed before each statement and once after the last. Two statements give
    // "@@next@@\nout1\n@@next@@\nout2\n@@next@@\n", which splits into four parts: N + 2.
    const QString marker = QStringLiteral("@@next@@");
    for (const QString& sql : statements)
        script.write(("\\echo " + marker + "\n" + sql + ";\n").toUtf8());
    script.write(("\\echo " + marker + "\n").toUtf8());
    // Flushed so the whole script is on disk before psql opens the file.
    script.flush();

    QProcess psql;
    // Starts from the system environment so settings such as PATH still apply; the PG variables
    // then point psql at the test server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGHOST"), pgEnv("VORN_TEST_PG_HOST"));
    environment.insert(QStringLiteral("PGPORT"), pgEnv("VORN_TEST_PG_PORT"));
    environment.insert(QStringLiteral("PGDATABASE"), pgEnv("VORN_TEST_PG_DATABASE"));
    environment.insert(QStringLiteral("PGUSER"), pgEnv("VORN_TEST_PG_USER"));
    environment.insert(QStringLiteral("PGPASSWORD"), postgresTestPassword());
    // psql writes UTF-8, which fromUtf8 below decodes, so texts like 'très bien' and the emoji
    // compare intact.
    environment.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    psql.setProcessEnvironment(environment);
    // -X skips the psqlrc file, -A gives unaligned and -t tuples-only output. ON_ERROR_STOP makes
    // a failing statement end psql with a nonzero exit code, caught below.
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-XAt"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-f"), script.fileName()});
    // Any failure or a run past 60 seconds returns an empty list, which the caller's size
    // assertion turns into a stop.
    if (!psql.waitForFinished(60000) || psql.exitCode() != 0) {
        ADD_FAILURE() << "psql failed: " << psql.readAllStandardError().toStdString();
        return {};
    }
    // Splitting on the marker plus its newline keeps each statement's output apart from the echo
    // lines.
    QStringList parts =
        QString::fromUtf8(psql.readAllStandardOutput()).split(marker + QLatin1Char('\n'));
    // Before the first marker nothing; after the last one nothing.
    if (parts.size() != statements.size() + 2)
        return {};
    // Drops the empty first and last parts, leaving one part per statement in order.
    parts = parts.mid(1, statements.size());
    // Each non-empty part ends with the newline of its last row; chopping one newline matches
    // unalignedText, which ends without one.
    for (QString& part : parts)
        if (part.endsWith(QLatin1Char('\n')))
            part.chop(1);
    return parts;
}

// An entry with only sql must read exactly as psql shows it. An entry with shown must read as
// shown and must still differ from psql.
struct Case {
    QString sql; // %1 is the test's schema
    // Set when the program shows the value differently from psql on purpose: what it shows, and
    // why. These entries are the whole list of differences.
    std::optional<QString> shown = std::nullopt;
    // Streamed into the failure message of both checks for a listed difference.
    const char* reason = nullptr;
};

// These strings are shared by all cases of one difference, so a failing check names the rule it
// concerns.
const char* const booleanWords =
    "booleans read true and false (psql: t and f) wherever they come in binary form";
const char* const floatWords = "NaN and infinities read nan, inf and -inf (psql: NaN, Infinity)";
const char* const moneyWords =
    "money comes as its amount without the locale's currency sign (psql: lc_monetary's form)";

} // namespace

// The program shows every value as psql shows it, apart from the listed display rules.
TEST(PsqlDisplay, ValuesReadAsPsqlShowsThem) {
    // The test is skipped unless the test server's port is configured.
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const QString schema = uniqueName(QStringLiteral("display"));
    auto session = connectedSession();

    // Only extensions that ensureExtension reports as available get their cases appended below, so
    // a server without one still runs the rest.
    QStringList extensions;
    for (const char* extension : {"hstore", "isn", "seg", "cube", "ltree", "citext"})
        if (ensureExtension(*session, QLatin1String(extension)))
            extensions.append(QLatin1String(extension));

    const QString s = schema;
    run(*session, QStringLiteral("CREATE SCHEMA %1").arg(s));
    // The enum label with a non-ASCII letter checks that label text round-trips through UTF-8.
    run(*session,
        QStringLiteral("CREATE TYPE %1.mood AS ENUM ('sad', 'happy', 'très bien')").arg(s));
    run(*session, QStringLiteral("CREATE TYPE %1.pair AS (a int, b text, c bool)").arg(s));
    // A domain over int2 with a check, and one over text, test that domain values read as their
    // base type would.
    run(*session, QStringLiteral("CREATE DOMAIN %1.small AS int2 CHECK (VALUE > 0)").arg(s));
    run(*session, QStringLiteral("CREATE DOMAIN %1.label AS text").arg(s));
    // A user-defined range over float8 is used later with '(,-0]' to check negative zero inside
    // range bounds.
    run(*session, QStringLiteral("CREATE TYPE %1.floats AS RANGE (subtype = float8)").arg(s));
    // The default 'n' || 1 leaves an expression row in pg_attrdef, whose adbin the later cases
    // select.
    run(*session, QStringLiteral("CREATE TABLE %1.t (id int PRIMARY KEY, name text DEFAULT 'n' "
                                 "|| 1, done bool, mood %1.mood, seen timestamptz, p %1.pair)")
                      .arg(s));
    // Row 2 leaves every column but id and done NULL, so whole-row and composite reads include
    // NULLs.
    run(*session, QStringLiteral("INSERT INTO %1.t VALUES (1, 'a b', true, 'happy', "
                                 "'2024-06-01 12:00:00+00', ROW(1, 'x y', false)), "
                                 "(2, NULL, false, NULL, NULL, NULL)")
                      .arg(s));
    // The grant gives the table a non-null relacl, so the relacl case reads actual acl entries
    // rather than NULL.
    run(*session, QStringLiteral("GRANT SELECT ON %1.t TO pg_monitor").arg(s));
    // The type map is read at connect: connect again to see the new types.
    await(session->disconnect());
    ASSERT_TRUE(await(session->connect()).ok());

    // Some cases use %1 for the schema; all other cases are sent exactly as written.
    std::vector<Case> cases = {
        // Booleans, numbers.
        {"SELECT true, false", QStringLiteral("true|false"), booleanWords},
        {"SELECT NULL::bool"},
        {"SELECT '-32768'::int2, 2147483647::int4, '-9223372036854775808'::int8"},
        {"SELECT 4294967295::oid, '12'::xid, '7'::cid"},
        {"SELECT '123456789012'::xid8"},
        {"SELECT 0.1::float4, -3.4e38::float4, 1e-45::float4"},
        {"SELECT 0.30000000000000004::float8, 1e300::float8, 1e15::float8, 123456.5::float8"},
        {"SELECT '-0'::float8, '-0'::float4"},
        {"SELECT 'NaN'::float8", QStringLiteral("nan"), floatWords},
        {"SELECT '-Infinity'::float8", QStringLiteral("-inf"), floatWords},
        {"SELECT 'Infinity'::float4", QStringLiteral("inf"), floatWords},
        {"SELECT -123.4500::numeric, 0.000001::numeric, 1e40::numeric, 'NaN'::numeric"},
        {"SELECT 'Infinity'::numeric, '-Infinity'::numeric, 0::numeric(10,3)"},
        {"SELECT '-12.34'::money", QStringLiteral("-12.34"), moneyWords},
        // Text.
        {"SELECT E'multi\\nline with \"quotes\" and \\\\ backslash'"},
        {"SELECT 'short'::varchar(10), 'ab'::char(4), 'a_name'::name"},
        {"SELECT 'x'::\"char\", ''::\"char\""},
        {"SELECT chr(233)::\"char\""},
        {"SELECT 'caf\u00e9 \U0001F600'::text"},
        {"SELECT ''::text, ' '::text"},
        {"SELECT 'c1'::refcursor"},
        {"SELECT 'unknown literal'"},
        // Identifiers and binary data.
        {"SELECT 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid"},
        {"SELECT '\\x00ff10'::bytea, ''::bytea"},
        // JSON, XML.
        {"SELECT '{\"a\": [1, 2.50, 12345678901234567890]}'::json"},
        {"SELECT '{\"b\": null, \"a\": 1.10}'::jsonb, '[]'::jsonb, '\"s\"'::jsonb"},
        {"SELECT '$.a[*] ? (@ > 1)'::jsonpath, 'strict $.b'::jsonpath"},
        {"SELECT '<a>1 &amp; 2</a>'::xml"},
        // Dates and times.
        {"SELECT '2024-02-29'::date, '0044-03-15 BC'::date, 'infinity'::date, '-infinity'::date"},
        {"SELECT '23:59:59.999999'::time, '00:00'::time, '24:00'::time"},
        {"SELECT '12:00:00+05:30'::timetz, '12:00:00-03:25:45'::timetz, '01:02:03.5-05'::timetz"},
        {"SELECT '1999-12-31 23:59:59.5'::timestamp, '0001-01-01 00:00:00 BC'::timestamp"},
        {"SELECT 'infinity'::timestamp, '-infinity'::timestamptz"},
        {"SELECT '2024-06-01 12:00:00+00'::timestamptz, '1900-01-01 00:00:00.000001+00'::"
         "timestamptz"},
        {"SELECT '1 year 2 mons 3 days 04:05:06.789'::interval, '-1 mons -90 minutes'::interval"},
        {"SELECT '0'::interval, '-00:00:01'::interval, '100 years'::interval"},
        // Network, bits.
        {"SELECT '192.168.0.1/24'::inet, '::1'::inet, '10.0.0.0/8'::cidr, '2001:db8::/32'::cidr"},
        {"SELECT '::ffff:1.2.3.4'::inet, 'fe80::1:2/64'::inet"},
        {"SELECT '08:00:2b:01:02:03'::macaddr, '08:00:2b:01:02:03:04:05'::macaddr8"},
        {"SELECT B'101'::bit(3), B'1100101'::varbit, B''::varbit"},
        // Geometry.
        {"SELECT '(1.5,-2)'::point, '[(0,0),(1,1)]'::lseg, '(2,2),(0,0)'::box"},
        {"SELECT '{1,-1,0}'::line, '<(0,0),2.5>'::circle"},
        {"SELECT '[(0,0),(1,1),(2,0)]'::path, '((0,0),(1,1),(2,0))'::path"},
        {"SELECT '((0,0),(1,1),(2,0))'::polygon"},
        {"SELECT ARRAY['((0,0),(1,1))'::box, '((2,2),(3,3))'::box]"},
        {"SELECT ARRAY['(1,2)'::point, '(3,4)'::point]"},
        // Text search.
        {"SELECT 'a fat:1A cat:2B,3 sat'::tsvector, ''::tsvector"},
        {"SELECT $$'a\\\\b' 'it''s'$$::tsvector"},
        {"SELECT 'fat & (rat | !cat)'::tsquery, 'a <-> b:*'::tsquery, 'x <2> y'::tsquery"},
        {"SELECT ARRAY['a & b'::tsquery]"},
        // System types.
        {"SELECT '(0,1)'::tid, '(4294967295,65535)'::tid"},
        {"SELECT ARRAY['(0,1)'::tid, '(2,3)'::tid]"},
        {"SELECT 'now'::regproc, 'pg_class'::regclass, 'int4'::regtype, "
         "'timestamp with time zone'::regtype"},
        {"SELECT 'sum(int4)'::regprocedure, '+(int4,int4)'::regoperator, '||/'::regoper"},
        {"SELECT 'english'::regconfig, 'simple'::regdictionary, 'pg_catalog'::regnamespace, "
         "'pg_monitor'::regrole, '\"C\"'::regcollation"},
        {"SELECT ARRAY['pg_class'::regclass, 'pg_type'::regclass]"},
        {"SELECT 0::regclass, 0::regproc"},
        {"SELECT '16/B374D848'::pg_lsn, '0/0'::pg_lsn"},
        {"SELECT '10:20:10,14,15'::pg_snapshot, '5:5:'::pg_snapshot"},
        {"SELECT makeaclitem('pg_monitor'::regrole, 'pg_monitor'::regrole, 'SELECT', "
         "true)"},
        {"SELECT relacl FROM pg_class WHERE oid = '%1.t'::regclass"},
        {"SELECT '1 2 3'::int2vector, ''::int2vector, '23 25'::oidvector"},
        {"SELECT ARRAY['1 2'::int2vector]"},
        {"SELECT adbin FROM pg_attrdef WHERE adrelid = '%1.t'::regclass"},
        // Arrays.
        {"SELECT ARRAY[1,2,3], ARRAY[[1,2],[3,4]], ARRAY[1,NULL,3], '{}'::int[]"},
        {"SELECT '[0:2]={1,2,3}'::int[], '[-2:-1][3:4]={{1,2},{3,4}}'::int[]"},
        {"SELECT ARRAY['NULL', '', 'a b', 'a,b', 'q\"x', 'b\\\\s', 'plain']"},
        {"SELECT ARRAY[true, false]", QStringLiteral("{true,false}"), booleanWords},
        {"SELECT ARRAY[1.5, 'NaN']::float8[]", QStringLiteral("{1.5,nan}"), floatWords},
        {"SELECT ARRAY[1.5, 'NaN']::numeric[], ARRAY[0.1]::float4[]"},
        {"SELECT ARRAY['2024-01-01'::date], ARRAY['12:00'::time]"},
        {"SELECT ARRAY['2024-06-01 12:00:00+00'::timestamptz]"},
        {"SELECT ARRAY['{\"a\":1}'::jsonb], ARRAY['x'::bytea]"},
        {"SELECT ARRAY['A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid]"},
        {"SELECT ARRAY['1 day'::interval], ARRAY['10.0.0.1'::inet]"},
        {"SELECT ARRAY[ARRAY['a','b'],ARRAY['c',NULL]]"},
        {"SELECT '{{{1}}}'::int[]"},
        {"SELECT ARRAY['[1,2)'::int4range]"},
        {"SELECT ARRAY[ROW(1,'a')]"},
        // Records and composite types.
        {"SELECT ROW(1,'a')"},
        {"SELECT ROW(1, NULL, 'x y', true, '', 'q\"', 'b\\\\')"},
        {"SELECT ROW(ROW(1, 'a b'), ARRAY[1,2])"},
        {"SELECT json_each('{\"a\":1,\"b\":[1,2]}')"},
        {"SELECT * FROM json_each('{\"a\":1,\"b\":[1,2]}')"},
        {"SELECT json_each_text('{\"a\":\"x y\"}')"},
        {"SELECT ROW(1, 'x y', false)::%1.pair"},
        {"SELECT p FROM %1.t ORDER BY id"},
        {"SELECT t FROM %1.t t ORDER BY id"},
        {"SELECT ROW('2024-06-01 12:00:00+00'::timestamptz, '-0'::float8)"},
        // Ranges and multiranges.
        {"SELECT '[1,10)'::int4range, 'empty'::int4range, '(,5]'::int4range, '(,)'::int8range"},
        {"SELECT '[1.5,2.5]'::numrange, '[2024-01-01,2024-02-01)'::daterange"},
        {"SELECT '[2024-01-01 10:00,2024-01-01 11:00)'::tsrange"},
        {"SELECT '[2024-01-01 10:00+00,)'::tstzrange"},
        {"SELECT '{[1,3),[5,7)}'::int4multirange, '{}'::int4multirange"},
        {"SELECT '{[2024-01-01,2024-01-05)}'::datemultirange"},
        {"SELECT '[1.5,2]'::%1.floats, '(,-0]'::%1.floats"},
        // Domains and enums.
        {"SELECT 5::%1.small, 'x y'::%1.label"},
        {"SELECT ARRAY[1,2]::%1.small[]"},
        {"SELECT 'happy'::%1.mood, 'très bien'::%1.mood, ARRAY['sad','très bien']::%1.mood[]"},
        {"SELECT '[happy,happy]'::text"},
        // Whole tables.
        {"SELECT * FROM %1.t ORDER BY id"},
        {"SELECT ctid, * FROM %1.t ORDER BY id"},
        {"SELECT * FROM pg_class WHERE oid = '%1.t'::regclass"},
        {"SELECT * FROM pg_type WHERE oid = 'int4'::regtype"},
        {"SELECT * FROM pg_proc WHERE oid = 'now'::regproc"},
        {"SELECT * FROM pg_index WHERE indrelid = '%1.t'::regclass"},
        {"SELECT * FROM pg_attrdef WHERE adrelid = '%1.t'::regclass"},
    };

    // Values of the extensions the server offers.
    const std::vector<std::pair<QString, std::vector<Case>>> extensionCases = {
        {"hstore",
         {{"SELECT '\"a\"=>\"1\", \"b\"=>NULL, \"c d\"=>\"x\\\\\\\"y\"'::hstore"},
          {"SELECT ''::hstore, ARRAY['a=>1'::hstore]"}}},
        {"isn",
         {{"SELECT '978-0-306-40615-7'::isbn13, '0-306-40615-2'::isbn"},
          {"SELECT '9780306406157'::ean13, ARRAY['0-306-40615-2'::isbn]"}}},
        {"seg", {{"SELECT '6.25 .. 6.50'::seg, '<1.5'::seg, ARRAY['1 .. 2'::seg]"}}},
        {"cube", {{"SELECT '(1,2),(3,4)'::cube, '(1.5)'::cube, ARRAY['(1,2)'::cube]"}}},
        {"ltree",
         {{"SELECT 'Top.Science.Astronomy'::ltree, '*.Astronomy.*'::lquery"},
          {"SELECT 'Europe & Russia*@ & !Transportation'::ltxtquery, "
           "ARRAY['a.b'::ltree]"}}},
        {"citext", {{"SELECT 'MiXeD Case'::citext, ARRAY['a b'::citext]"}}},
    };
    // Extension cases go at the end, after the core cases, so the order matches the statements
    // handed to psql.
    for (const auto& [extension, extra] : extensionCases)
        if (extensions.contains(extension))
            cases.insert(cases.end(), extra.begin(), extra.end());

    // QString::arg replaces every %1, so "SELECT t FROM %1.t t" gets the schema in one place while
    // other text is untouched.
    QStringList statements;
    for (const Case& c : cases)
        statements.append(c.sql.contains(QLatin1String("%1")) ? c.sql.arg(s) : c.sql);
    // One psql process runs every statement, and its outputs come back in the order of the cases.
    const QStringList expected = psqlOutputs(statements);
    // Also catches a failed psql run, which returns an empty list.
    ASSERT_EQ(expected.size(), statements.size());

    // Twice: a statement run again skips its description when it can, and must not read
    // differently for it.
    qsizetype values = 0;
    // n runs over 2N steps and i = n % N, so the second pass repeats each case in the same order:
    // with N = 110, n = 115 reruns case 5.
    for (qsizetype n = 0; n < 2 * qsizetype(cases.size()); ++n) {
        const qsizetype i = n % qsizetype(cases.size());
        const Case& c = cases[size_t(i)];
        SCOPED_TRACE(qPrintable(statements[i] + (n >= qsizetype(cases.size()) ? " (again)" : "")));
        auto result = await(session->execute(statements[i]));
        ASSERT_TRUE(result.ok()) << qPrintable(result.error().userDescription());
        // The count covers both passes.
        for (const ResultRow& row : result.value().rows)
            values += row.values.size();
        // unknownBinary would mean a value came in binary form that the program could not decode;
        // every cell must have a known case.
        for (const ResultRow& row : result.value().rows)
            for (const PGValue& value : row.values)
                EXPECT_NE(value.valueCase(), PGValue::Case::unknownBinary)
                    << qPrintable(value.displayText());
        // Listed differences compare without psql's boolean form. The second check flags an entry
        // whose difference from psql has gone.
        if (c.shown) {
            EXPECT_EQ(unalignedText(result.value()), *c.shown) << c.reason;
            EXPECT_NE(expected[i], *c.shown) << "no longer differs: " << c.reason;
            continue;
        }
        // With psqlBooleans, a row such as the table's mixes t and f with other values and still
        // compares whole with psql's line.
        EXPECT_EQ(unalignedText(result.value(), true), expected[i]);
    }
    // The count is summed over both passes, so this requires at least 150 values per pass on
    // average.
    EXPECT_GE(values, 2 * 150);

    await(session->disconnect());
    ASSERT_TRUE(await(session->connect()).ok());
    // CASCADE drops the table, the types and the domains with the schema.
    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(s));
}

// A catalog with types that have no binary form (aclitem) reads whole, every column shown.
TEST(PsqlDisplay, WholeCatalogReadsWithEveryColumn) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    // pg_class includes relacl, an aclitem array, which has no binary form.
    const QueryResult result = run(*session, QStringLiteral("SELECT * FROM pg_class"));
    // User columns have attnum above zero; system columns have negative numbers and do not appear
    // in SELECT *.
    const QueryResult count =
        run(*session, QStringLiteral("SELECT count(*) FROM pg_attribute "
                                     "WHERE attrelid = 'pg_class'::regclass AND attnum > 0"));
    ASSERT_FALSE(result.rows.isEmpty());
    // An unreadable count reads as 0 and fails the comparison rather than passing it.
    EXPECT_EQ(result.columns.size(), count.rows[0].values[0].toInt().value_or(0));
    qsizetype aclColumn = -1;
    // Looks the column up by name rather than by position.
    for (qsizetype i = 0; i < result.columns.size(); ++i)
        if (result.columns[i].name == QLatin1String("relacl"))
            aclColumn = i;
    ASSERT_GE(aclColumn, 0);
    bool sawAcl = false;
    for (const ResultRow& row : result.rows) {
        const PGValue& acl = row.values[aclColumn];
        // Tables with default privileges have a NULL relacl and are passed over.
        if (acl.isNull())
            continue;
        sawAcl = true;
        // An aclitem array reads as "{grantee=privileges/grantor,...}", so a brace and an equals
        // sign show the text form arrived.
        EXPECT_TRUE(acl.displayText().startsWith(QLatin1Char('{')))
            << qPrintable(acl.displayText());
        EXPECT_TRUE(acl.displayText().contains(QLatin1Char('='))) << qPrintable(acl.displayText());
    }
    // Without at least one non-null relacl the checks above would have passed without checking
    // anything.
    EXPECT_TRUE(sawAcl);
}
