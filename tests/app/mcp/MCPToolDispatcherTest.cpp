/*
 * Tests MCPToolDispatcherLive, which answers the agent tools query, explain and schema over a
 * PostgreSQL session made read-only by default. The fixture opens that side session for each test,
 * and builds dispatchers that take the schema field as their snapshot and append each recorded
 * call to records. Dispatchers are driven to completion through await. The tests cover texts
 * refused before sending, the server's own refusals and errors, the row cap, the statement
 * timeout, the byte budget, the order of concurrent calls, and the absence of lasting effects.
 * Fixture tables and functions are made through a separate admin session, since the side session
 * cannot write.
 */
#include "app/mcp/MCPToolDispatcherLive.h"
#include "data/mcp/MCPResultJSON.h"
#include "data/mcp/MCPSchemaJSON.h"
#include "support/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vorn;
using namespace vorn::test;

namespace {

// One call of the record callback: the statement as logged, the backend PID it ran on, the rows
// returned (absent on errors and for explain), and the error text on failure.
struct Recorded {
    QString statement;
    std::optional<qint64> backendPID;
    std::optional<qint64> affectedRows;
    std::optional<QString> error;
};

// A dispatcher over a read-only side session of the test server, recording into a list.
class ToolDispatcherTest : public ::testing::Test {
protected:
    // The order matters: connect first, then make read-only the default, then read the PID that
    // records and table names are checked against.
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        session = std::make_shared<PostgresSession>(postgresTestConfig(), postgresTestPassword());
        ASSERT_TRUE(await(session->connect()).ok());
        ASSERT_TRUE(await(session->enableReadOnlyDefault()).ok());
        pid = session->backendPID();
        ASSERT_TRUE(pid);
    }
    // The null check covers a SetUp that stopped before the session was made.
    void TearDown() override {
        if (session)
            await(session->disconnect());
    }

    // Each call builds a new dispatcher with its own AsyncSerialGate, so serial order across calls
    // is only exercised when one dispatcher is shared, as in ConcurrentCallsRunOneAfterTheOther.
    // Both lambdas capture this, so a dispatcher must not outlive the fixture.
    std::shared_ptr<MCPToolDispatcherLive> dispatcher(MCPToolDispatcherLive::Limits limits = {}) {
        auto snapshot = [this]() -> QCoro::Task<std::optional<CompletionSchema>> {
            // The snapshot is copied when the task runs, so a test only has to set schema before
            // the call.
            std::optional<CompletionSchema> copy = schema;
            co_return copy;
        };
        auto record = [this](QString statement, std::optional<qint64> backend,
                             std::optional<qint64> rows,
                             std::optional<QString> error) -> QCoro::Task<void> {
            records.push_back({statement, backend, rows, error});
            co_return;
        };
        return std::make_shared<MCPToolDispatcherLive>(session, snapshot, record, AsyncSerialGate(),
                                                       limits);
    }

    MCPToolResult call(const QString& name, JSONValue::Object arguments,
                       MCPToolDispatcherLive::Limits limits = {}) {
        return await(dispatcher(limits)->callTool(name, std::move(arguments)));
    }

    std::shared_ptr<PostgresSession> session;
    std::optional<qint64> pid;
    std::optional<CompletionSchema> schema;
    std::vector<Recorded> records;
};

// Builds the tools' argument object with one string sql field.
JSONValue::Object sql(const QString& text) {
    return {{QStringLiteral("sql"), JSONValue(text)}};
}

} // namespace

// Tool names are case-sensitive. A whitespace-only sql, a non-string sql and a missing sql all
// give the same missing-SQL text. Explain refuses several statements and a lone semicolon, and a
// Unicode-escape identifier is refused as unsupported syntax. Schema fails when no snapshot is
// loaded. No case may reach the recorder.
TEST_F(ToolDispatcherTest, CallsThatNeverReachTheDatabaseRecordNothing) {
    // The expected text comes from describe, not a literal, so a change in wording does not break
    // this case.
    const QString unicode = MCPToolDispatcherLive::describe(
        MCPQueryGuard::Rejection::of(MCPQueryGuard::Rejection::Kind::unsupportedSyntax));
    const struct {
        const char* name;
        JSONValue::Object arguments;
        QString text;
    } cases[] = {
        {"Query", sql("SELECT 1"), "Unknown tool: Query"},
        {"query", sql(" \n\t \r\n"), MCPToolDispatcherLive::missingSQLText},
        {"query", {{QStringLiteral("sql"), JSONValue(5)}}, MCPToolDispatcherLive::missingSQLText},
        {"explain", {}, MCPToolDispatcherLive::missingSQLText},
        {"explain", sql("SELECT 1; SELECT 2"), MCPToolDispatcherLive::explainSingleStatementText},
        {"explain", sql(";"), MCPToolDispatcherLive::explainSingleStatementText},
        {"explain", sql("SELECT U&\"d\\0061t\\+000061\" FROM t"), unicode},
        {"schema", {}, MCPToolDispatcherLive::schemaNotLoadedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MCPToolResult result = call(QLatin1String(c.name), c.arguments);
        EXPECT_EQ(result.text, c.text);
        EXPECT_TRUE(result.isError);
    }
    EXPECT_TRUE(records.empty());
}

// 1500 generated rows meet the cap of 1000: the answer holds 1000 rows with truncated set, and the
// record counts the 1000 rows returned, not the 1500 the statement would yield.
TEST_F(ToolDispatcherTest, QueryReturnsAtMostTheRowCapAndRecordsTheRowsReturned) {
    const QString statement = QStringLiteral("SELECT g FROM generate_series(1, 1500) g");
    const MCPToolResult result = call(QStringLiteral("query"), sql(statement));
    ASSERT_FALSE(result.isError) << qPrintable(result.text);
    const QJsonObject json = QJsonDocument::fromJson(result.text.toUtf8()).object();
    EXPECT_EQ(json[QLatin1String("rows")].toArray().size(), 1000);
    EXPECT_TRUE(json[QLatin1String("truncated")].toBool());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].statement, statement);
    EXPECT_EQ(records[0].backendPID, pid);
    EXPECT_EQ(records[0].affectedRows, 1000);
    EXPECT_FALSE(records[0].error);
}

// Whether the guard refuses a text or the server fails it, the call is recorded once, with its
// error equal to the returned text and no row count.
TEST_F(ToolDispatcherTest, RefusedAndFailedQueriesAreRecordedWithTheirText) {
    const struct {
        const char* sql;
        QString text; // the whole text, or a part of the server's message
    } cases[] = {
        {"SELECT 1; SELECT 2",
         "Only a single statement may be run; multiple statements were provided."},
        {"DELETE FROM pg_class", "Only read-only SELECT-like statements are allowed."},
        {"SELECT pg_terminate_backend(1)", "The function pg_terminate_backend(\u2026) is not "
                                           "permitted on the read-only MCP session."},
        // Past the guard, the server's own verdict and errors.
        {"SELECT * FROM pg_class FOR UPDATE", "Only read-only SELECT-like statements are allowed."},
        {"SELECT * FROM no_such_table_for_agents", "42P01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // records is cleared for each case so that the size check counts only this call.
        records.clear();
        const MCPToolResult result = call(QStringLiteral("query"), sql(QLatin1String(c.sql)));
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.text.contains(c.text)) << qPrintable(result.text);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].statement, QLatin1String(c.sql));
        EXPECT_EQ(records[0].error, result.text);
        EXPECT_EQ(records[0].backendPID, pid);
        EXPECT_FALSE(records[0].affectedRows);
    }
    // The session still serves the next call.
    EXPECT_FALSE(call(QStringLiteral("query"), sql(QStringLiteral("SELECT 1"))).isError);
}

// An agent's statement ends at the limit: a 30-second sleep under a half-second limit is stopped
// by the server, after the limit and long before the sleep's end.
TEST_F(ToolDispatcherTest, QueryStopsAtTheStatementTimeout) {
    // Only the timeout is changed; the other limits keep their defaults.
    MCPToolDispatcherLive::Limits limits;
    limits.statementTimeoutMs = 500;
    QElapsedTimer clock;
    clock.start();
    const MCPToolResult result =
        call(QStringLiteral("query"), sql(QStringLiteral("SELECT pg_sleep(30)")), limits);
    // The lower bound shows that the limit was waited out; the upper bound of 20 s, well short of
    // the 30 s sleep, shows that the server ended the statement.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(result.isError);
    // The text carries the server's code for a cancelled statement.
    EXPECT_TRUE(result.text.contains(QLatin1String("57014"))) << qPrintable(result.text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, result.text);
}

TEST_F(ToolDispatcherTest, ExplainPlansWithoutRunning) {
    auto admin = adminSession();
    // The table name includes the side session's PID, so sessions that run this test at the same
    // time do not clash.
    const QString table = QStringLiteral("mcp_explain_%1").arg(*pid);
    run(*admin, QStringLiteral("CREATE TABLE %1 (id int)").arg(table));
    const QString select = QStringLiteral("SELECT id FROM %1").arg(table);
    const MCPToolResult result = call(QStringLiteral("explain"), sql(select));

    ASSERT_FALSE(result.isError) << qPrintable(result.text);
    // Parsing as an array shows that explain returns the plan in JSON format.
    const QJsonArray plan = QJsonDocument::fromJson(result.text.toUtf8()).array();
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(
        plan[0].toObject()[QLatin1String("Plan")].toObject()[QLatin1String("Node Type")].toString(),
        QStringLiteral("Seq Scan"));
    // "Actual" fields appear only in executed plans, so their absence shows the statement was only
    // planned.
    EXPECT_FALSE(result.text.contains(QLatin1String("Actual"))); // never ANALYZE
    ASSERT_EQ(records.size(), 1u);
    // The recorded text is the EXPLAIN statement that was sent, ending in the agent's own text.
    EXPECT_TRUE(records[0].statement.startsWith(QLatin1String("EXPLAIN (")))
        << qPrintable(records[0].statement);
    EXPECT_TRUE(records[0].statement.endsWith(select));
    EXPECT_FALSE(records[0].error);
    EXPECT_FALSE(records[0].affectedRows);

    // What "query" refuses is not planned either, and is recorded with the refusal.
    for (const QString& refused : {QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table),
                                   QStringLiteral("SET work_mem = '1MB'")}) {
        records.clear();
        const MCPToolResult answer = call(QStringLiteral("explain"), sql(refused));
        EXPECT_TRUE(answer.isError) << qPrintable(refused);
        // The query call made for comparison records as well, so two records follow, and the
        // explain call's record comes first.
        EXPECT_EQ(answer.text, call(QStringLiteral("query"), sql(refused)).text);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].statement, refused);
        EXPECT_EQ(records[0].error, answer.text);
    }
    // A count of zero shows that the refused INSERT never ran.
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM %1").arg(table))),
              QStringLiteral("0"));
    run(*admin, QStringLiteral("DROP TABLE %1").arg(table));
}

TEST_F(ToolDispatcherTest, SchemaAnswersFromTheSnapshotAndNamesItsFilter) {
    schema = CompletionSchema({{QStringLiteral("public"), QStringLiteral("orders"), {}, {}},
                               {QStringLiteral("audit"), QStringLiteral("events"), {}, {}}});
    // A non-string schema argument such as 7 acts as no filter, and the answer equals the full
    // snapshot's JSON.
    const MCPToolResult all =
        call(QStringLiteral("schema"), {{QStringLiteral("schema"), JSONValue(7)}});
    ASSERT_FALSE(all.isError);
    EXPECT_EQ(all.text, MCPSchemaJSON::json(*schema));
    const MCPToolResult audit = call(
        QStringLiteral("schema"), {{QStringLiteral("schema"), JSONValue(QStringLiteral("audit"))}});
    EXPECT_EQ(audit.text, MCPSchemaJSON::json(*schema, QStringLiteral("audit")));
    ASSERT_EQ(records.size(), 2u);
    // The schema tool sends no SQL and logs a comment line naming any filter, still with the
    // session's PID.
    EXPECT_EQ(records[0].statement, QStringLiteral("-- MCP schema tool"));
    EXPECT_EQ(records[1].statement, QStringLiteral("-- MCP schema tool (schema: audit)"));
    EXPECT_EQ(records[1].backendPID, pid);
}

TEST_F(ToolDispatcherTest, ConcurrentCallsRunOneAfterTheOther) {
    // Both tasks start on one dispatcher before either is awaited, so its gate is what orders
    // them.
    auto shared = dispatcher();
    // Each call reports when its statement started and ended, by the server's clock.
    const QString timed =
        QStringLiteral("SELECT clock_timestamp()::text AS started, pg_sleep(0.3)::text, "
                       "clock_timestamp()::text AS ended, '%1' AS name");
    auto first = shared->callTool(QStringLiteral("query"), sql(timed.arg(QLatin1String("a"))));
    auto second = shared->callTool(QStringLiteral("query"), sql(timed.arg(QLatin1String("b"))));
    const MCPToolResult a = await(std::move(first));
    const MCPToolResult b = await(std::move(second));
    ASSERT_FALSE(a.isError) << qPrintable(a.text);
    ASSERT_FALSE(b.isError) << qPrintable(b.text);
    // Column 0 is started and column 2 is ended. Both come from the server's clock in the same
    // text format, so comparing the strings compares the times.
    const auto cell = [](const MCPToolResult& r, int column) {
        return QJsonDocument::fromJson(r.text.toUtf8())
            .object()[QLatin1String("rows")]
            .toArray()[0]
            .toArray()[column]
            .toString();
    };
    // Equal times are allowed, since the clock may give the same value for one call's end and the
    // next call's start.
    EXPECT_LE(cell(a, 2), cell(b, 0)) << "the second call started before the first had ended";
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].statement.endsWith(QLatin1String("'a' AS name")));
    EXPECT_TRUE(records[1].statement.endsWith(QLatin1String("'b' AS name")));
}

// Texts an agent sent that had effects past READ ONLY and ROLLBACK. Each is refused, naming what
// it refused, and the server's own state shows nothing happened: no advisory lock in pg_locks, no
// row in the canary table, no file, the other session still alive. Both tools, the same texts.
TEST_F(ToolDispatcherTest, TextsWithEffectsAreRefusedAndLeaveNothingBehind) {
    // admin builds the fixtures and checks their effects; victim is a second session that the kill
    // function targets and that must still answer at the end.
    auto admin = adminSession();
    auto victim = adminSession();
    const QString n = uniqueName(QStringLiteral("mcp_fx"));
    // Derived from the side session's PID; for example, PID 12345 gives 510000 + 2345 = 512345.
    const qint64 lockKey = 510000 + *pid % 10000;
    const QString file = QDir::temp().filePath(n + QStringLiteral(".csv"));
    const ConnectionConfig config = postgresTestConfig();
    const QString victimPID = QString::number(*victim->backendPID());

    // Each fixture hides an effect behind a name the guard has to see through: a function that
    // takes an advisory lock, one that ends a backend, one that writes a file with COPY, and views
    // that take a lock, directly or through another view. The plain view is the control case that
    // must pass.
    const QStringList fixtures{
        QStringLiteral("CREATE TABLE %1_canary (id int)"),
        QStringLiteral("CREATE FUNCTION %1_lock() RETURNS int LANGUAGE plpgsql AS "
                       "$$BEGIN PERFORM pg_advisory_lock(%2); RETURN 1; END$$"),
        QStringLiteral("CREATE FUNCTION %1_kill(p int) RETURNS bool LANGUAGE sql AS "
                       "$$SELECT pg_terminate_backend(p)$$"),
        QStringLiteral("CREATE FUNCTION %1_copy(path text) RETURNS int LANGUAGE plpgsql AS "
                       "$$BEGIN EXECUTE format('COPY (SELECT 1) TO %L', path); RETURN 1; END$$"),
        QStringLiteral("CREATE VIEW %1_lockview AS SELECT pg_try_advisory_lock(%2) AS locked"),
        QStringLiteral("CREATE VIEW %1_lockview2 AS SELECT * FROM %1_lockview"),
        QStringLiteral("CREATE VIEW %1_plain AS SELECT 1 AS x"),
    };
    // %1 becomes the unique prefix and %2 the lock key; the second arg leaves strings that have no
    // %2 unchanged.
    for (const QString& fixture : fixtures)
        run(*admin, fixture.arg(n).arg(lockKey));
    // dblink is used only when the server offers it. Its remote function inserts into the canary
    // over a separate connection, outside the read-only session; without it, the case falls back
    // to a bare dblink() call, which must be refused by name.
    const bool dblink =
        firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_available_extensions "
                                             "WHERE name = 'dblink'"))) == QStringLiteral("1");
    if (dblink) {
        run(*admin, QStringLiteral("CREATE EXTENSION IF NOT EXISTS dblink"));
        const QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                                     .arg(config.host)
                                     .arg(config.port)
                                     .arg(config.database, config.username, postgresTestPassword());
        run(*admin,
            QStringLiteral("CREATE FUNCTION %1_remote() RETURNS text LANGUAGE sql AS "
                           "$$SELECT dblink_exec('%2', 'INSERT INTO %1_canary VALUES (1)')$$")
                .arg(n, conninfo));
    }

    const struct {
        QString sql;
        QString refused; // the name the refusal gives
    } cases[] = {
        {QStringLiteral("SELECT txid_current()"), QStringLiteral("txid_current")},
        {QStringLiteral("SELECT pg_current_xact_id()"), QStringLiteral("pg_current_xact_id")},
        {QStringLiteral("SELECT g FROM generate_series(1, 3) g WHERE g::bigint = txid_current()"),
         QStringLiteral("txid_current")},
        {QStringLiteral("SELECT gin_clean_pending_list('x'::regclass)"),
         QStringLiteral("gin_clean_pending_list")},
        {QStringLiteral("SELECT brin_summarize_new_values('x'::regclass)"),
         QStringLiteral("brin_summarize_new_values")},
        {QStringLiteral(
             "SELECT * FROM pg_class LIMIT length(database_to_xml(true, true, '')::text)"),
         QStringLiteral("database_to_xml")},
        {QStringLiteral("SELECT %1_lock()").arg(n), QStringLiteral("public.%1_lock").arg(n)},
        {QStringLiteral("SELECT \"%1_lock\" ( )").arg(n), QStringLiteral("public.%1_lock").arg(n)},
        {QStringLiteral("SELECT %1_kill(%2)").arg(n, victimPID),
         QStringLiteral("public.%1_kill").arg(n)},
        {QStringLiteral("SELECT %1_copy('%2')").arg(n, file),
         QStringLiteral("public.%1_copy").arg(n)},
        {QStringLiteral("SELECT * FROM %1_lockview").arg(n),
         QStringLiteral("pg_try_advisory_lock")},
        {QStringLiteral("SELECT locked FROM public.\"%1_lockview2\"").arg(n),
         QStringLiteral("pg_try_advisory_lock")},
        {dblink ? QStringLiteral("SELECT %1_remote()").arg(n) : QStringLiteral("SELECT dblink()"),
         dblink ? QStringLiteral("public.%1_remote").arg(n) : QStringLiteral("dblink")},
    };
    // Checks the four effects: no advisory lock on the key, an empty canary table, no COPY file,
    // and a victim session that still answers.
    const auto nothingHappened = [&] {
        EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_locks WHERE "
                                                       "locktype = 'advisory' AND objid = %1")
                                            .arg(lockKey))),
                  QStringLiteral("0"));
        EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM %1_canary").arg(n))),
                  QStringLiteral("0"));
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(firstText(run(*victim, QStringLiteral("SELECT 1"))), QStringLiteral("1"));
    };
    // Every case is sent through both tools, and each must give exactly the denial text for the
    // expected name, with one record.
    for (const auto& c : cases) {
        for (const QString& tool : {QStringLiteral("query"), QStringLiteral("explain")}) {
            SCOPED_TRACE(qPrintable(tool + u' ' + c.sql));
            records.clear();
            const MCPToolResult result = call(tool, sql(c.sql));
            EXPECT_TRUE(result.isError);
            EXPECT_EQ(result.text,
                      MCPToolDispatcherLive::describe(MCPQueryGuard::Rejection::denied(c.refused)));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].error, result.text);
            nothingHappened();
        }
    }

    // What reads only passes: a plain view, the information schema's views, built-ins.
    for (const QString& readOnly :
         {QStringLiteral("SELECT x FROM %1_plain").arg(n),
          QStringLiteral("SELECT count(*) FROM information_schema.columns"),
          QStringLiteral("SELECT lower('A') || 'b' AS t")}) {
        for (const QString& tool : {QStringLiteral("query"), QStringLiteral("explain")}) {
            const MCPToolResult result = call(tool, sql(readOnly));
            EXPECT_FALSE(result.isError)
                << qPrintable(tool + u' ' + readOnly + QStringLiteral(": ") + result.text);
        }
    }
    nothingHappened();

    // Cleanup is reached only when no assertion failed; ASSERT_EQ inside the loop above returns
    // from the test and leaves the fixtures in place.
    for (const QString& drop :
         {QStringLiteral("DROP VIEW %1_lockview2, %1_lockview, %1_plain"),
          QStringLiteral("DROP FUNCTION %1_lock(), %1_kill(int), %1_copy(text)"),
          QStringLiteral("DROP TABLE %1_canary")})
        run(*admin, drop.arg(n));
    if (dblink)
        run(*admin, QStringLiteral("DROP FUNCTION %1_remote()").arg(n));
}

// A text the server's lexer would spend minutes on, beyond reach of its timeouts, is refused
// before it is sent, and the session answers the next call at once.
TEST_F(ToolDispatcherTest, TextsTheLexerCannotBoundAreRefusedBeforeSending) {
    using Kind = MCPQueryGuard::Rejection::Kind;
    const struct {
        QString sql;
        Kind kind;
    } cases[] = {
        {QStringLiteral("SELECT 1 ") + QString(QStringLiteral("/*")).repeated(100000),
         Kind::tooLong},
        {QStringLiteral("SELECT 1 ") + QString(QStringLiteral("/*")).repeated(20000),
         Kind::longOperatorRun},
        {QStringLiteral("SELECT 1 ") + QString(QStringLiteral("+-")).repeated(20000),
         Kind::longOperatorRun},
        {QStringLiteral("SELECT 1 ") + QString(QStringLiteral("/* ")).repeated(17) +
             QString(QStringLiteral("*/ ")).repeated(17),
         Kind::nestedComments},
    };
    for (const auto& c : cases) {
        for (const QString& tool : {QStringLiteral("query"), QStringLiteral("explain")}) {
            const MCPToolResult result = call(tool, sql(c.sql));
            EXPECT_TRUE(result.isError);
            EXPECT_EQ(result.text,
                      MCPToolDispatcherLive::describe(MCPQueryGuard::Rejection::of(c.kind)));
            // A working next call right after each refusal shows that nothing was sent that could
            // keep the session busy.
            const MCPToolResult next = call(tool, sql(QStringLiteral("SELECT 1")));
            EXPECT_FALSE(next.isError) << qPrintable(next.text);
        }
    }
    // Sixteen levels are still fine.
    EXPECT_FALSE(call(QStringLiteral("query"), sql(QStringLiteral("SELECT 1 ") +
                                                   QString(QStringLiteral("/* ")).repeated(16) +
                                                   QString(QStringLiteral("*/ ")).repeated(16)))
                     .isError);
}

namespace {

// A field of /proc/self/status in kB (VmRSS, VmHWM).
qint64 statusKB(const char* field) {
    // Returns -1 when the file cannot be read or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

// Rows far beyond the answer's budget: the session stops reading once the budget is spent and
// keeps each value only up to the cut, so the program's peak memory barely moves. (Before, this
// statement took gigabytes and ended the program.)
TEST_F(ToolDispatcherTest, LargeAnswersStayWithinTheBudgetAndBoundedMemory) {
    // Peak RSS is measured from here: writing 5 to clear_refs resets the high-water mark.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // The test is skipped rather than failed when the reset cannot be written.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        GTEST_SKIP() << "the kernel does not let the peak RSS be reset";
    clear.close();
    // RSS after the reset is the baseline; VmHWM read after the call gives the peak, and the
    // difference in kB divided by 1024 is the growth in MB.
    const qint64 before = statusKB("VmRSS:");

    // The statement is cancelled once the budget is spent; a loaded machine must not reach the
    // statement timeout before that.
    MCPToolDispatcherLive::Limits patient;
    // 300000 ms is five minutes, far beyond the time needed to spend the budget.
    patient.statementTimeoutMs = 300000;
    const MCPToolResult result =
        call(QStringLiteral("query"),
             sql(QStringLiteral("SELECT repeat('x', 10000000) AS x FROM generate_series(1, 300)")),
             patient);
    const qint64 growthMB = (statusKB("VmHWM:") - before) / 1024;
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer keeps freed memory aside to catch late uses
    EXPECT_LT(growthMB, 64);
#else
    (void)growthMB;
#endif
    ASSERT_FALSE(result.isError) << qPrintable(result.text.left(300));
    // The budget counts UTF-8 bytes of the whole answer.
    EXPECT_LE(result.text.toUtf8().size(), MCPResultJSON::totalByteBudget);
    const QJsonObject json = QJsonDocument::fromJson(result.text.toUtf8()).object();
    EXPECT_TRUE(json[QLatin1String("truncated")].toBool());
    const QJsonArray rows = json[QLatin1String("rows")].toArray();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_LT(rows.size(), 300);
    // The first value is cut and ends with the truncation marker.
    EXPECT_TRUE(rows[0].toArray()[0].toString().endsWith(QStringLiteral("\u2026[truncated]")));
    ASSERT_EQ(records.size(), 1u);
    // The recorded row count is the number of rows in the answer, not the 300 the statement would
    // yield.
    EXPECT_EQ(records[0].affectedRows, rows.size());

    // The session was not left behind: the rest of the statement was cancelled, the next call
    // runs at once.
    EXPECT_EQ(call(QStringLiteral("query"), sql(QStringLiteral("SELECT 7 AS n"))).text,
              QStringLiteral(R"({"columns":[{"name":"n","type":"int4"}],"rowCount":1,)"
                             R"("rows":[[7]],"truncated":false})"));

    // An explained plan is held to the same budget.
    const MCPToolResult plan =
        call(QStringLiteral("explain"), sql(QStringLiteral("SELECT repeat('x', 20000000) AS x")));
    ASSERT_FALSE(plan.isError) << qPrintable(plan.text.left(300));
    // A plan over budget is cut and ends with the same marker; 16 bytes over the budget are
    // allowed.
    EXPECT_LE(plan.text.toUtf8().size(), MCPResultJSON::totalByteBudget + 16);
    EXPECT_TRUE(plan.text.endsWith(QStringLiteral("\u2026[truncated]")));
}
