#pragma once

#include "mcp/JSONRPC.h"
#include "mcp/JSONValue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <memory>

namespace vorn {

// What a tool call shows the agent. A failing tool reports itself here with isError set.
struct MCPToolResult {
    QString text;
    bool isError = false;

    bool operator==(const MCPToolResult&) const = default;
};

// The one seam between the protocol handler and the application. Called only with a name
// from MCPTools::names(); never fails.
class MCPToolDispatcher {
public:
    virtual ~MCPToolDispatcher() = default;
    virtual QCoro::Task<MCPToolResult> callTool(QString name, JSONValue::Object arguments) = 0;
};

// What the listener answers for one request body.
struct MCPOutcome {
    enum class Kind {
        json,       // 200 with body
        badRequest, // 400 with body
        accepted,   // 202, no body
    };

    Kind kind = Kind::accepted;
    QByteArray body;

    static MCPOutcome json(QByteArray body) { return {Kind::json, std::move(body)}; }
    static MCPOutcome badRequest(QByteArray body) { return {Kind::badRequest, std::move(body)}; }
    static MCPOutcome accepted() { return {Kind::accepted, {}}; }

    bool operator==(const MCPOutcome&) const = default;
};

// The stateless MCP protocol handler: one authorised JSON-RPC request body in, one answer out.
// There is no protocol session; every method is served whether or not "initialize" came first.
class MCPServer {
public:
    static inline const QString latestProtocolVersion = QStringLiteral("2025-06-18");

    MCPServer(QString serverName, QString serverVersion,
              std::shared_ptr<MCPToolDispatcher> dispatcher);

    const QString& serverName() const { return serverName_; }
    const QString& serverVersion() const { return serverVersion_; }

    // Never fails. Safe to run for several requests at once; the handler shares nothing mutable.
    // Once started, the answer no longer needs this object: only the dispatcher is kept alive.
    QCoro::Task<MCPOutcome> handle(QByteArray body) const;

    static const QSet<QString>& supportedVersions();

private:
    QByteArray initialize(const JSONRPCRequest& request) const;
    QByteArray toolsList(const JSONRPCRequest& request) const;
    QCoro::Task<QByteArray> toolsCall(JSONRPCRequest request) const;

    QString serverName_;
    QString serverVersion_;
    std::shared_ptr<MCPToolDispatcher> dispatcher_;
};

} // namespace vorn
