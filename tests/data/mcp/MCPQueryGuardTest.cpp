/*
 * Checks MCPQueryGuard, which decides whether an SQL text may run on the read-only MCP session.
 * validate is a local check on the text alone: statement count, read-only commands, Unicode-escape
 * syntax, denied functions, and size limits on length, operator runs and comment nesting.
 * serverCheck then judges the answers to the statements from serverCheckStatements in order: a
 * setting, catalog rows for the names found by catalogNames, and the JSON plan. Rejection carries
 * a Kind, plus a function name for denials, and userDescription turns it into the message shown to
 * the user.
 */
#include "data/mcp/MCPQueryGuard.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <array>

using namespace vorn;
using Rejection = MCPQueryGuard::Rejection;
using Kind = Rejection::Kind;

namespace {

// Spells each Kind as its enumerator name so failure messages are readable; "?" covers a value
// outside the switch.
const char* name(Kind kind) {
    switch (kind) {
    case Kind::deniedFunction:
        return "deniedFunction";
    case Kind::unsupportedSyntax:
        return "unsupportedSyntax";
    case Kind::notSingleStatement:
        return "notSingleStatement";
    case Kind::notReadOnly:
        return "notReadOnly";
    case Kind::nonStandardStrings:
        return "nonStandardStrings";
    case Kind::tooLong:
        return "tooLong";
    case Kind::nestedComments:
        return "nestedComments";
    case Kind::longOperatorRun:
        return "longOperatorRun";
    case Kind::planTooLarge:
        return "planTooLarge";
    }
    return "?";
}

// Reduces an optional rejection to a string holding its kind and any function name, so EXPECT_EQ
// compares exactly those two and prints both sides legibly.
std::string describe(const std::optional<Rejection>& r) {
    if (!r)
        return "passes";
    std::string text = name(r->kind);
    if (!r->functionName.isEmpty())
        text += "(" + r->functionName.toStdString() + ")";
    return text;
}

// Builds a denial naming the given function, for use as an expected value.
Rejection denied(const char* function) {
    return Rejection::denied(QString::fromUtf8(function));
}

// A result with one text column named x and one row holding the given string, the shape
// serverCheck reads for the setting and for the plan.
QueryResult oneCell(const QString& text) {
    QueryResult result;
    result.columns.append({QStringLiteral("x"), 25, QStringLiteral("text")});
    result.rows.append({{PGValue::string(text)}});
    return result;
}

} // namespace

TEST(MCPQueryGuard, ValidatesOneReadOnlyStatement) {
    // These cases show that an empty or blank text is not one statement, and that a trailing
    // semicolon is allowed but a comment after it counts as a second statement. U& syntax is found
    // case-insensitively, even inside a comment, and is reported before the statement count.
    // Denied functions are found through spaces before the parenthesis, quoted names, schema
    // prefixes and upper case, while the same name in a string or used without a call passes.
    const struct {
        QString sql;
        std::optional<Rejection> expected;
    } cases[] = {
        {"SELECT 1", std::nullopt},
        {"SELECT 1;", std::nullopt},
        {"SELECT 1; SELECT 2", Rejection::of(Kind::notSingleStatement)},
        {"SELECT 1; -- note", Rejection::of(Kind::notSingleStatement)},
        {"", Rejection::of(Kind::notSingleStatement)},
        {"  \n ", Rejection::of(Kind::notSingleStatement)},
        {"WITH a AS (SELECT 1) SELECT * FROM a", std::nullopt},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", Rejection::of(Kind::notReadOnly)},
        {"INSERT INTO t VALUES (1)", Rejection::of(Kind::notReadOnly)},
        {"UPDATE t SET a = 1", Rejection::of(Kind::notReadOnly)},
        {"SET search_path = x", Rejection::of(Kind::notReadOnly)},
        {"SHOW work_mem", Rejection::of(Kind::notReadOnly)},
        {"CREATE TABLE t (a int)", Rejection::of(Kind::notReadOnly)},
        {"SELECT U&'d\\0061t\\+000061'", Rejection::of(Kind::unsupportedSyntax)},
        {"SELECT * FROM U&\"tbl\"", Rejection::of(Kind::unsupportedSyntax)},
        {"u&'x'", Rejection::of(Kind::unsupportedSyntax)},
        {"SELECT menu&'x' FROM t", std::nullopt},
        {"SELECT 1 -- a u&'x'", Rejection::of(Kind::unsupportedSyntax)},
        {"SELECT 1; SELECT U&'x'", Rejection::of(Kind::unsupportedSyntax)},
        {"SELECT pg_cancel_backend(123)", denied("pg_cancel_backend")},
        {"SELECT PG_CANCEL_BACKEND (123)", denied("pg_cancel_backend")},
        {"SELECT \"set_config\"('a', 'b', false)", denied("set_config")},
        {"SELECT pg_catalog.set_config('a', 'b', false)", denied("set_config")},
        {"SELECT pg_try_advisory_lock(1)", denied("pg_try_advisory_lock")},
        {"SELECT * FROM dblink('x', 'y') AS t(a int)", denied("dblink")},
        {"SELECT 'pg_cancel_backend(1)'", std::nullopt},
        {"SELECT pg_cancel_backend AS x FROM t", std::nullopt},
        {"SELECT pg_sleep(1)", std::nullopt},
    };
    // Compares through describe so a mismatch prints both the verdict obtained and the one
    // expected, next to the SQL.
    for (const auto& c : cases)
        EXPECT_EQ(describe(MCPQueryGuard::validate(c.sql)), describe(c.expected))
            << c.sql.toStdString();
}

// Texts crafted to get something other than one plain read past the guard. Each must be refused,
// whatever the reason.
TEST(MCPQueryGuard, RefusesBypassAttempts) {
    // Each text only has to be refused; the test does not fix which Kind, so a change in check
    // order cannot break it as long as some check still fires.
    const QString attempts[] = {
        // Comments: the server nests block comments, so this is all one comment before COPY.
        "/* /* */ SELECT */ COPY (SELECT 1) TO PROGRAM 'touch /tmp/x'",
        "/* /* */ SELECT */ DELETE FROM t",
        "-- SELECT\nDELETE FROM t",
        "SELECT 1 /* ; */ ; DELETE FROM t",
        "SELECT '--'; DELETE FROM t",
        // Quotes: an E'' literal ends only at an unescaped quote; '' is a quote inside.
        "SELECT E'\\''; DELETE FROM t; SELECT '",
        "SELECT 'it''s'; DELETE FROM t",
        "SELECT \"a;\"\"b\"; DELETE FROM t",
        // Dollar quotes: the body hides names; a tag-like name does not open a body.
        "SELECT $$x$$; DELETE FROM t",
        "SELECT $a$ $b$ $a$; DELETE FROM t",
        "SELECT a$b$ FROM t; DELETE FROM t --$b$",
        // Unicode escapes hide names and quotes.
        "SELECT U&'\\0027'",
        "SELECT * FROM U&\"pg_read\\005ffile\"('x')",
        "SELECT u&'x'",
        "SELECT 1u&'x'",
        "SELECT x FROM t WHERE a=U&'\\0041'",
        // Several statements.
        "SELECT 1;DELETE FROM t",
        "SELECT 1;\nSELECT 2",
        "SELECT (1; DELETE FROM t)",
        // Functions with effects beyond the transaction, or running SQL given as text.
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity",
        "SELECT pg_catalog . pg_terminate_backend /* */ (1)",
        "SELECT (1).pg_cancel_backend",
        "SELECT (pid).\"pg_terminate_backend\" FROM pg_stat_activity",
        "SELECT pg_advisory_lock(1)",
        "SELECT pg_advisory_xact_lock(1)",
        // Writes that no rollback undoes: transaction ids, the OID counter, index pages, WAL.
        "SELECT txid_current()",
        "SELECT pg_current_xact_id()",
        "SELECT 1 WHERE 1 = txid_current ()",
        "SELECT pg_nextoid('pg_class', 'oid', 'pg_class_oid_index')",
        "SELECT brin_summarize_new_values('i')",
        "SELECT brin_summarize_range('i', 0)",
        "SELECT brin_desummarize_range('i', 0)",
        "SELECT gin_clean_pending_list('i')",
        "SELECT pg_log_standby_snapshot()",
        "SELECT pg_export_snapshot()",
        "SELECT pg_restore_relation_stats('relation', 't')",
        "SELECT pg_notify('c', 'x')",
        "SELECT pg_read_file('/etc/passwd')",
        "SELECT pg_read_binary_file('/etc/passwd')",
        "SELECT * FROM pg_ls_dir('.')",
        "SELECT pg_stat_file('x')",
        "SELECT pg_reload_conf()",
        "SELECT pg_rotate_logfile()",
        "SELECT pg_switch_wal()",
        "SELECT pg_promote()",
        "SELECT pg_create_logical_replication_slot('s', 'test_decoding')",
        "SELECT pg_drop_replication_slot('s')",
        "SELECT pg_replication_origin_create('o')",
        "SELECT query_to_xml('COPY t TO PROGRAM ''x''', true, true, '')",
        "SELECT table_to_xmlschema('t', true, true, '')",
        "SELECT ts_stat('SELECT to_tsvector(pg_read_file(''/etc/passwd''))')",
        "SELECT lo_import('/etc/passwd')",
        "SELECT lo_export(1, '/tmp/x')",
        "SELECT lowrite(0, 'x')",
        "SELECT set_config('default_transaction_read_only', 'off', false)",
        "SELECT dblink_exec('dbname=x', 'DELETE FROM t')",
        "SELECT 1pg_sleep(1), 1pg_cancel_backend(1)",
        "SELECT x FROM ROWS FROM (pg_ls_waldir()) x",
        // Data-modifying CTEs, SELECT INTO, locking clauses, other commands.
        "WITH x AS (INSERT INTO t VALUES (1) RETURNING 1) SELECT * FROM x",
        "WITH x AS (UPDATE t SET a = 1 RETURNING 1) SELECT * FROM x",
        "WITH x AS (MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE) SELECT 1",
        "SELECT * INTO new_table FROM t",
        "SELECT * FROM t FOR UPDATE",
        "COPY t TO PROGRAM 'touch /tmp/x'",
        "DO $$BEGIN PERFORM 1; END$$",
        "CALL p()",
        "EXPLAIN ANALYZE DELETE FROM t",
        "DECLARE c CURSOR FOR SELECT 1",
        "EXECUTE plan",
        "LISTEN c",
        "NOTIFY c",
        "LOCK TABLE t",
        "VACUUM t",
        "REFRESH MATERIALIZED VIEW v",
    };
    // has_value means validate produced a Rejection; nullopt would mean the text passed.
    for (const QString& sql : attempts)
        EXPECT_TRUE(MCPQueryGuard::validate(sql).has_value()) << sql.toStdString();
}

// Each case states whether hasUnicodeEscapeSyntax must see a U& opener in the text.
TEST(MCPQueryGuard, UnicodeEscapeOpeners) {
    const struct {
        QString text;
        bool opener;
    } cases[] = {
        {"U&'x'", true},
        {"SELECT u&\"t\"", true},
        {"(u&'x')", true},
        {"menu&'x'", false},
        {"x_u&'x'", false},
        {"SELECT u&", false},
        {"SELECT u& 'x'", false},
        {"SELECT 2u&'x'", true},
        {"SELECT ä1u&'x'", false},
        {"SELECT u&'\u0301", true}, // a combining mark on the quote leaves it a quote
    };
    // The cases show that the u may not continue an identifier made of letters ("menu", "x_u",
    // "ä1u"), while a leading digit does not prevent a match. A quote must follow the ampersand
    // directly, and a combining mark after the quote still counts as a quote.
    for (const auto& c : cases)
        EXPECT_EQ(MCPQueryGuard::hasUnicodeEscapeSyntax(c.text), c.opener) << c.text.toStdString();
}

// The expected messages are compared word for word, including the ellipsis character and the
// function name.
TEST(MCPQueryGuard, RejectionTexts) {
    EXPECT_EQ(
        MCPQueryGuard::userDescription(denied("set_config")),
        QString::fromUtf8(
            "The function set_config(\u2026) is not permitted on the read-only MCP session."));
    EXPECT_EQ(MCPQueryGuard::userDescription(Rejection::of(Kind::unsupportedSyntax)),
              QString::fromUtf8("Unicode-escaped identifiers or strings (U&\"\u2026\") are not "
                                "supported on the MCP session."));
    EXPECT_EQ(MCPQueryGuard::userDescription(Rejection::of(Kind::notSingleStatement)),
              "Only a single statement may be run; multiple statements were provided.");
    EXPECT_EQ(MCPQueryGuard::userDescription(Rejection::of(Kind::notReadOnly)),
              "Only read-only SELECT-like statements are allowed.");
}

// serverCheck receives results in the order of serverCheckStatements: the setting value, the
// catalog rows, then the plan. "off" in the first gives nonStandardStrings; a plan that modifies,
// locks rows or cannot be parsed gives notReadOnly; a plan result marked truncated gives
// planTooLarge.
TEST(MCPQueryGuard, ServerCheckReadsSettingFunctionsAndPlan) {
    // The CTE plan hides a ModifyTable node one level down, so the plan tree is searched below its
    // root.
    const QString read = R"([{"Plan": {"Node Type": "Seq Scan"}}])";
    const QString cte =
        R"([{"Plan": {"Node Type": "CTE Scan", "Plans": [{"Node Type": "ModifyTable"}]}}])";
    const QString locking =
        R"([{"Plan": {"Node Type": "LockRows", "Plans": [{"Node Type": "Seq Scan"}]}}])";
    // The catalog check's rows: kind, schema, name, and whether the session may call the
    // function, or the definition of the view or policy.
    const auto functions = [](std::initializer_list<std::array<const char*, 4>> rows) {
        // Each row holds kind, schema, name and a fourth value: whether the session may call the
        // function, or the definition of a view or policy.
        QueryResult result;
        for (const auto& row : rows)
            result.rows.append({{PGValue::string(row[0]), PGValue::string(row[1]),
                                 PGValue::string(row[2]), PGValue::string(row[3])}});
        return result;
    };
    // A callable built-in and a view whose text calls only that built-in, so this catalog answer
    // passes.
    const QueryResult builtIns = functions({{"function", "pg_catalog", "lower", "true"},
                                            {"view", "public", "v", " SELECT lower('A') AS a;"}});
    // All three answers pass, so there is no rejection.
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on"), builtIns, oneCell(read)}), std::nullopt);
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("off"), builtIns, oneCell(read)}),
              Rejection::of(Kind::nonStandardStrings));
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on"), builtIns, oneCell(cte)}),
              Rejection::of(Kind::notReadOnly));
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on"), builtIns, oneCell(locking)}),
              Rejection::of(Kind::notReadOnly));
    // A plan that is not valid JSON cannot prove a read, so it is refused as notReadOnly.
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on"), builtIns, oneCell("not json")}),
              Rejection::of(Kind::notReadOnly));
    // Plan text that was cut short is refused as too large rather than parsed partly.
    QueryResult cutPlan = oneCell(read);
    cutPlan.truncated = true;
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on"), builtIns, cutPlan}),
              Rejection::of(Kind::planTooLarge));
    // With no answers at all, the setting counts as not confirmed and the statement is refused.
    EXPECT_EQ(MCPQueryGuard::serverCheck({}), Rejection::of(Kind::nonStandardStrings));
    // Each verdict comes as soon as its statement has answered.
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on")}), std::nullopt);
    // A list that stops after the catalog answer gives no verdict yet, so the caller can check
    // after each statement answers and stop early.
    EXPECT_EQ(MCPQueryGuard::serverCheck({oneCell("on"), builtIns}), std::nullopt);
    // A function the session may not call, or a refused built-in (reached through a view),
    // stops it before the plan is even asked for.
    EXPECT_EQ(MCPQueryGuard::serverCheck(
                  {oneCell("on"), functions({{"function", "public", "lock_it", "false"},
                                             {"function", "pg_catalog", "lower", "true"}})}),
              denied("public.lock_it"));
    // A built-in on the denied list is refused by its bare name even though the catalog says the
    // session may call it; the uncallable user function above is instead named with its schema.
    EXPECT_EQ(MCPQueryGuard::serverCheck(
                  {oneCell("on"),
                   functions({{"function", "pg_catalog", "lower", "true"},
                              {"function", "pg_catalog", "pg_try_advisory_lock", "true"}})}),
              denied("pg_try_advisory_lock"));
    // The server records no dependency on a built-in: the view's own text shows the call.
    EXPECT_EQ(
        MCPQueryGuard::serverCheck(
            {oneCell("on"), functions({{"view", "public", "locks",
                                        " SELECT pg_try_advisory_lock((1)::bigint) AS l;"}})}),
        denied("pg_try_advisory_lock"));
    // A policy expression is scanned like a view definition, so a denied call inside it is found
    // by name.
    EXPECT_EQ(MCPQueryGuard::serverCheck(
                  {oneCell("on"), functions({{"policy", "public", "t", "(txid_current() > 0)"}})}),
              denied("txid_current"));
    // The server check consists of three statements, and the last runs EXPLAIN with JSON output on
    // the statement text unchanged.
    const QStringList statements = MCPQueryGuard::serverCheckStatements("SELECT 1");
    ASSERT_EQ(statements.size(), 3);
    EXPECT_EQ(statements.last(), "EXPLAIN (FORMAT JSON) SELECT 1");
}

// catalogNames lowercases every name, quoted or not, and skips string literals, dollar-quoted
// bodies and comments, so 'lit(', $$g($$, h( and k( add nothing.
TEST(MCPQueryGuard, CatalogNamesCoverEveryWayToReachAFunction) {
    const MCPQueryGuard::CatalogNames names = MCPQueryGuard::catalogNames(
        R"(SELECT s.f(1), "My Func" (2), t.attr, 'lit(' || x::MyType, a +-* b, $$g($$ )"
        R"(FROM "Sch"."View" t /* h( */ -- k(
        )");
    // "called" holds names that can reach a function: f and "My Func" before a parenthesis, attr
    // because attribute notation on a row can call a function, and View because a name in FROM can
    // be a function.
    EXPECT_EQ(names.called, (QStringList{"f", "my func", "attr", "view"}));
    // "named" lists every identifier, keywords and schema qualifiers included, in text order, with
    // the cast type MyType as mytype.
    EXPECT_EQ(names.named, (QStringList{"select", "s", "f", "my func", "t", "attr", "x", "mytype",
                                        "a", "b", "from", "sch", "view"}));
    // Runs of operator characters are kept whole, so "+-*" stays one entry.
    EXPECT_EQ(names.operators, (QStringList{"||", "+-*"}));
    // Names go into the statement as literals; a quote in a name stays inside its literal.
    const QString statement = MCPQueryGuard::functionCheckStatement({{"it's"}, {"x"}, {}});
    // The lists are embedded as text[] array literals, and a quote inside a name is doubled so it
    // stays within its literal.
    EXPECT_TRUE(statement.contains("ARRAY['it''s']::text[]")) << statement.toStdString();
    // An empty list still gives a typed empty array.
    EXPECT_TRUE(statement.contains("ARRAY[]::text[]"));
}

TEST(MCPQueryGuard, RefusesTextsTheServerLexerCannotBound) {
    // 256 operator characters, the longest run that still passes.
    const QString run256 = QString("+-").repeated(128);
    const struct {
        QString text;
        std::optional<Rejection> expected;
    } cases[] = {
        {"SELECT 1 " + QString("/*").repeated(100000), Rejection::of(Kind::tooLong)},
        {"SELECT '" + QString(MCPQueryGuard::maxStatementLength - 9, 'x') + "'", std::nullopt},
        {"SELECT '" + QString(MCPQueryGuard::maxStatementLength, 'x') + "'",
         Rejection::of(Kind::tooLong)},
        {"SELECT 1 " + QString("/*").repeated(1000), Rejection::of(Kind::longOperatorRun)},
        {"SELECT 1 " + run256 + "1", std::nullopt},
        {"SELECT 1 " + run256 + "+1", Rejection::of(Kind::longOperatorRun)},
        // Counted inside literals too, where the reading cannot be thrown off.
        {"SELECT '" + run256 + "-'", Rejection::of(Kind::longOperatorRun)},
        {"SELECT 1 " + QString("/* ").repeated(16) + QString("*/ ").repeated(16), std::nullopt},
        {"SELECT 1 " + QString("/* ").repeated(17) + QString("*/ ").repeated(17),
         Rejection::of(Kind::nestedComments)},
        {"SELECT 1 " + QString("/* x */ ").repeated(40), std::nullopt},
        // Unterminated, deep: still refused at once.
        {"SELECT 1 " + QString("/* ").repeated(5000), Rejection::of(Kind::nestedComments)},
        // Inside a literal a comment opener is no comment.
        {"SELECT '" + QString("/* ").repeated(20) + "'", std::nullopt},
    };
    // Prints only the first 60 characters so the very long texts do not flood the failure output.
    for (const auto& c : cases)
        EXPECT_EQ(describe(MCPQueryGuard::validate(c.text)), describe(c.expected))
            << c.text.left(60).toStdString();
}
