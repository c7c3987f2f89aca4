#pragma once

#include "core/AsyncSerialGate.h"
#include "data/mcp/MCPQueryGuard.h"
#include "data/schema/CompletionSchema.h"
#include "mcp/MCPServer.h"
#include "postgres/DatabaseError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class PostgresSession;

// How far one agent statement may go.
struct MCPToolLimits {
    qint64 statementTimeoutMs = 15000;
    qint64 rowCap = 1000;
};

// The agent tools "schema", "query" and "explain", run against the read-only side session of one
// agent endpoint, one call at a time. Every call that reaches the database (or the schema) is
// reported through `record`, which the owner turns into a session-log entry.
//
// Called from the listener's thread; the session may be awaited from there, and the two closures
// hop to the GUI thread themselves.
class MCPToolDispatcherLive final : public MCPToolDispatcher {
public:
    // The workspace's schema index, none while it is not built (or the workspace is gone).
    using SchemaSnapshot = std::function<QCoro::Task<std::optional<CompletionSchema>>()>;
    // One call: the statement, the side backend's pid, the affected rows and the error text.
    using Record = std::function<QCoro::Task<void>(
        QString statement, std::optional<qint64> backendPID, std::optional<qint64> affectedRows,
        std::optional<QString> error)>;

    using Limits = MCPToolLimits;

    MCPToolDispatcherLive(std::shared_ptr<PostgresSession> session, SchemaSnapshot schemaSnapshot,
                          Record record, AsyncSerialGate gate = {}, Limits limits = {});

    // Never fails: every failure is a result with isError set. The whole call, recording
    // included, holds the gate.
    QCoro::Task<MCPToolResult> callTool(QString name, JSONValue::Object arguments) override;

    static QString describe(const MCPQueryGuard::Rejection& rejection);
    static QString describe(const DatabaseError& error);

    static inline const QString missingSQLText = QStringLiteral("Missing 'sql' argument.");
    static inline const QString schemaNotLoadedText =
        QStringLiteral("The schema is not loaded yet. Try again once the connection has finished "
                       "loading.");
    static inline const QString explainSingleStatementText =
        QStringLiteral("Only a single statement may be explained; multiple statements were "
                       "provided.");
    static inline const QString explainNoPlanText =
        QStringLiteral("Only statements with a query plan can be explained.");

private:
    QCoro::Task<MCPToolResult> dispatch(QString name, JSONValue::Object arguments) const;
    QCoro::Task<MCPToolResult> runSchema(JSONValue::Object arguments) const;
    QCoro::Task<MCPToolResult> runQuery(JSONValue::Object arguments) const;
    QCoro::Task<MCPToolResult> runExplain(JSONValue::Object arguments) const;

    const std::shared_ptr<PostgresSession> session_;
    const SchemaSnapshot schemaSnapshot_;
    const Record record_;
    const AsyncSerialGate gate_;
    const Limits limits_;
};

} // namespace vorn
