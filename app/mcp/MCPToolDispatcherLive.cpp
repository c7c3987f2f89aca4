#include "app/mcp/MCPToolDispatcherLive.h"

#include "data/mcp/MCPResultJSON.h"
#include "data/mcp/MCPSchemaJSON.h"
#include "data/sql/ExplainSQL.h"
#include "data/sql/StatementSplitter.h"
#include "postgres/PostgresSession.h"

namespace vorn {

using namespace Qt::StringLiterals;

namespace {

// The "sql" argument: a string that is not blank, passed on as sent (not trimmed).
std::optional<QString> statementArgument(const JSONValue::Object& arguments) {
    const auto found = arguments.find(u"sql"_s);
    if (found == arguments.end())
        return std::nullopt;
    std::optional<QString> sql = found->second.stringValue();
    if (!sql || sql->trimmed().isEmpty())
        return std::nullopt;
    return sql;
}

MCPToolResult failure(QString text) {
    return {std::move(text), true};
}

// Inside the read-only transaction, before the query: the server must read literals as the guard
// did and plan the statement as a plain read.
ReadOnlyPrecheck serverCheck(const QString& sql) {
    return {MCPQueryGuard::serverCheckStatements(sql),
            [](const QList<QueryResult>& results) -> std::optional<QString> {
                if (auto rejection = MCPQueryGuard::serverCheck(results))
                    return MCPToolDispatcherLive::describe(*rejection);
                return std::nullopt;
            }};
}

// What the session keeps of an answer: the answer's budget, and no cell longer than the cut
// can use (a character takes at most four bytes of UTF-8).
ResultBudget answerBudget() {
    return {MCPResultJSON::totalByteBudget, 4 * MCPResultJSON::perCellCharLimit + 4};
}

// The guard's refusal, recorded as the call's outcome.
std::optional<QString> guardRefusal(const QString& sql) {
    if (const auto rejection = MCPQueryGuard::validate(sql))
        return MCPToolDispatcherLive::describe(*rejection);
    return std::nullopt;
}

} // namespace

MCPToolDispatcherLive::MCPToolDispatcherLive(std::shared_ptr<PostgresSession> session,
                                             SchemaSnapshot schemaSnapshot, Record record,
                                             AsyncSerialGate gate, Limits limits)
    : session_(std::move(session)), schemaSnapshot_(std::move(schemaSnapshot)),
      record_(std::move(record)), gate_(std::move(gate)), limits_(limits) {}

QString MCPToolDispatcherLive::describe(const MCPQueryGuard::Rejection& rejection) {
    return MCPQueryGuard::userDescription(rejection);
}

QString MCPToolDispatcherLive::describe(const DatabaseError& error) {
    return error.userDescription();
}

QCoro::Task<MCPToolResult> MCPToolDispatcherLive::callTool(QString name,
                                                           JSONValue::Object arguments) {
    AsyncSerialGate gate = gate_;
    // Captured by copy: moving a coroutine's parameters into a lambda trips GCC 12.
    auto running = gate.run([this, name, arguments] { return dispatch(name, arguments); });
    MCPToolResult result = co_await std::move(running);
    co_return result;
}

QCoro::Task<MCPToolResult> MCPToolDispatcherLive::dispatch(QString name,
                                                           JSONValue::Object arguments) const {
    std::optional<QCoro::Task<MCPToolResult>> running;
    if (name == "schema"_L1)
        running.emplace(runSchema(std::move(arguments)));
    else if (name == "query"_L1)
        running.emplace(runQuery(std::move(arguments)));
    else if (name == "explain"_L1)
        running.emplace(runExplain(std::move(arguments)));
    else
        co_return failure(u"Unknown tool: "_s + name);
    MCPToolResult result = co_await std::move(*running);
    co_return result;
}

QCoro::Task<MCPToolResult> MCPToolDispatcherLive::runSchema(JSONValue::Object arguments) const {
    std::optional<QString> filter;
    if (const auto found = arguments.find(u"schema"_s); found != arguments.end())
        filter = found->second.stringValue();
    auto snapshotting = schemaSnapshot_();
    const std::optional<CompletionSchema> schema = co_await std::move(snapshotting);
    if (!schema)
        co_return failure(schemaNotLoadedText);
    const QString statement =
        filter ? u"-- MCP schema tool (schema: "_s + *filter + u')' : u"-- MCP schema tool"_s;
    auto recording = record_(statement, session_->backendPID(), std::nullopt, std::nullopt);
    co_await std::move(recording);
    co_return MCPToolResult{MCPSchemaJSON::json(*schema, filter), false};
}

QCoro::Task<MCPToolResult> MCPToolDispatcherLive::runQuery(JSONValue::Object arguments) const {
    const std::optional<QString> sql = statementArgument(arguments);
    if (!sql)
        co_return failure(missingSQLText);
    const std::optional<qint64> pid = session_->backendPID();
    if (const std::optional<QString> refusal = guardRefusal(*sql)) {
        auto recording = record_(*sql, pid, std::nullopt, *refusal);
        co_await std::move(recording);
        co_return failure(*refusal);
    }
    auto running = session_->runReadOnlyQuery(*sql, limits_.statementTimeoutMs, limits_.rowCap,
                                              serverCheck(*sql), answerBudget());
    const SessionResult<ReadOnlyQueryResult> outcome = co_await std::move(running);
    if (!outcome || outcome->refusal) {
        const QString text = outcome ? *outcome->refusal : describe(outcome.error());
        auto recording = record_(*sql, pid, std::nullopt, text);
        co_await std::move(recording);
        co_return failure(text);
    }
    auto recording = record_(*sql, pid, outcome->result.rows.size(), std::nullopt);
    co_await std::move(recording);
    co_return MCPToolResult{MCPResultJSON::json(outcome->result, outcome->truncated), false};
}

QCoro::Task<MCPToolResult> MCPToolDispatcherLive::runExplain(JSONValue::Object arguments) const {
    const std::optional<QString> sql = statementArgument(arguments);
    if (!sql)
        co_return failure(missingSQLText);
    if (MCPQueryGuard::hasUnicodeEscapeSyntax(*sql))
        co_return failure(describe(
            MCPQueryGuard::Rejection::of(MCPQueryGuard::Rejection::Kind::unsupportedSyntax)));
    if (StatementSplitter::split(*sql).size() != 1)
        co_return failure(explainSingleStatementText);

    const std::optional<qint64> pid = session_->backendPID();
    // Planning evaluates STABLE functions, so what is explained passes the same guard and
    // server check as what is run.
    if (const std::optional<QString> refusal = guardRefusal(*sql)) {
        auto recording = record_(*sql, pid, std::nullopt, *refusal);
        co_await std::move(recording);
        co_return failure(*refusal);
    }
    const std::optional<ServerCapabilities> capabilities = session_->capabilities();
    const int major = capabilities ? int(capabilities->versionNumber / 10000) : 0;
    // Plain EXPLAIN, never ANALYZE: the statement is planned, not run.
    const auto explain = ExplainSQL::statement(*sql, major, false);
    if (!explain) {
        auto recording = record_(*sql, pid, std::nullopt, explainNoPlanText);
        co_await std::move(recording);
        co_return failure(explainNoPlanText);
    }

    // The plan is one value (or one line a row): the answer's budget bounds each and the whole.
    const ResultBudget budget{MCPResultJSON::totalByteBudget, MCPResultJSON::totalByteBudget};
    auto running = session_->runReadOnlyQuery(explain->text, limits_.statementTimeoutMs,
                                              limits_.rowCap, serverCheck(*sql), budget);
    const SessionResult<ReadOnlyQueryResult> outcome = co_await std::move(running);
    if (!outcome || outcome->refusal) {
        const QString text = outcome ? *outcome->refusal : describe(outcome.error());
        auto recording = record_(*sql, pid, std::nullopt, text);
        co_await std::move(recording);
        co_return failure(text);
    }
    QString plan;
    for (const ResultRow& row : outcome->result.rows)
        for (const PGValue& value : row.values)
            plan += value.displayText();
    if (outcome->truncated || outcome->result.truncated) {
        // Cut to the budget in UTF-16 units, which never hold more bytes than three each.
        plan.truncate(std::min(plan.size(), MCPResultJSON::totalByteBudget / 3));
        if (!plan.isEmpty() && plan.back().isHighSurrogate())
            plan.chop(1);
        plan += u"\u2026[truncated]"_s;
    }
    auto recording = record_(explain->text, pid, std::nullopt, std::nullopt);
    co_await std::move(recording);
    co_return MCPToolResult{plan, false};
}

} // namespace vorn
