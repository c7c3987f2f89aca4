#include "app/mcp/MCPToolDispatcherLive.h"
#include "data/mcp/MCPSchemaJSON.h"
#include "support/WorkspaceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vorn;
using namespace vorn::test;

namespace {

struct Recorded {
    QString statement;
    std::optional<qint64> backendPID;
    std::optional<qint64> affectedRows;
    std::optional<QString> error;
};

// A dispatcher over a read-only side session of the test server, recording into a list.
class ToolDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        session = std::make_shared<PostgresSession>(postgresTestConfig(), postgresTestPassword());
        ASSERT_TRUE(await(session->connect()).ok());
        ASSERT_TRUE(await(session->enableReadOnlyDefault()).ok());
        pid = session->backendPID();
        ASSERT_TRUE(pid);
    }
    void TearDown() override {
        if (session)
            await(session->disconnect());
    }

    std::shared_ptr<MCPToolDispatcherLive> dispatcher(MCPToolDispatcherLive::Limits limits = {}) {
        auto snapshot = [this]() -> QCoro::Task<std::optional<CompletionSchema>> {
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

JSONValue::Object sql(const QString& text) {
    return {{QStringLiteral("sql"), JSONValue(text)}};
}

} // namespace

TEST_F(ToolDispatcherTest, CallsThatNeverReachTheDatabaseRecordNothing) {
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
    MCPToolDispatcherLive::Limits limits;
    limits.statementTimeoutMs = 500;
    QElapsedTimer clock;
    clock.start();
    const MCPToolResult result =
        call(QStringLiteral("query"), sql(QStringLiteral("SELECT pg_sleep(30)")), limits);
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(result.isError);
    EXPECT_TRUE(result.text.contains(QLatin1String("57014"))) << qPrintable(result.text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, result.text);
}

TEST_F(ToolDispatcherTest, ExplainPlansWithoutRunning) {
    auto admin = adminSession();
    const QString table = QStringLiteral("mcp_explain_%1").arg(*pid);
    run(*admin, QStringLiteral("CREATE TABLE %1 (id int)").arg(table));
    const QString insert = QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table);
    const MCPToolResult result = call(QStringLiteral("explain"), sql(insert));
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM %1").arg(table))),
              QStringLiteral("0"));
    run(*admin, QStringLiteral("DROP TABLE %1").arg(table));

    ASSERT_FALSE(result.isError) << qPrintable(result.text);
    const QJsonArray plan = QJsonDocument::fromJson(result.text.toUtf8()).array();
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(
        plan[0].toObject()[QLatin1String("Plan")].toObject()[QLatin1String("Node Type")].toString(),
        QStringLiteral("ModifyTable"));
    EXPECT_FALSE(result.text.contains(QLatin1String("Actual"))); // never ANALYZE
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].statement.startsWith(QLatin1String("EXPLAIN (")))
        << qPrintable(records[0].statement);
    EXPECT_TRUE(records[0].statement.endsWith(insert));
    EXPECT_FALSE(records[0].error);
    EXPECT_FALSE(records[0].affectedRows);

    // A statement without a plan is recorded with the refusal.
    records.clear();
    const MCPToolResult set =
        call(QStringLiteral("explain"), sql(QStringLiteral("SET work_mem = '1MB'")));
    EXPECT_TRUE(set.isError);
    EXPECT_EQ(set.text, MCPToolDispatcherLive::explainNoPlanText);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].statement, QStringLiteral("SET work_mem = '1MB'"));
    EXPECT_EQ(records[0].error, MCPToolDispatcherLive::explainNoPlanText);
}

TEST_F(ToolDispatcherTest, SchemaAnswersFromTheSnapshotAndNamesItsFilter) {
    schema = CompletionSchema({{QStringLiteral("public"), QStringLiteral("orders"), {}, {}},
                               {QStringLiteral("audit"), QStringLiteral("events"), {}, {}}});
    const MCPToolResult all =
        call(QStringLiteral("schema"), {{QStringLiteral("schema"), JSONValue(7)}});
    ASSERT_FALSE(all.isError);
    EXPECT_EQ(all.text, MCPSchemaJSON::json(*schema));
    const MCPToolResult audit = call(
        QStringLiteral("schema"), {{QStringLiteral("schema"), JSONValue(QStringLiteral("audit"))}});
    EXPECT_EQ(audit.text, MCPSchemaJSON::json(*schema, QStringLiteral("audit")));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].statement, QStringLiteral("-- MCP schema tool"));
    EXPECT_EQ(records[1].statement, QStringLiteral("-- MCP schema tool (schema: audit)"));
    EXPECT_EQ(records[1].backendPID, pid);
}

TEST_F(ToolDispatcherTest, ConcurrentCallsRunOneAfterTheOther) {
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
    const auto cell = [](const MCPToolResult& r, int column) {
        return QJsonDocument::fromJson(r.text.toUtf8())
            .object()[QLatin1String("rows")]
            .toArray()[0]
            .toArray()[column]
            .toString();
    };
    EXPECT_LE(cell(a, 2), cell(b, 0)) << "the second call started before the first had ended";
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].statement.endsWith(QLatin1String("'a' AS name")));
    EXPECT_TRUE(records[1].statement.endsWith(QLatin1String("'b' AS name")));
}
