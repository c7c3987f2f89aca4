/*
 * Turns one JSON-RPC request body into one HTTP-level outcome for the MCP endpoint. handle parses
 * the body, answers malformed messages with a 400 and notifications with a bare 202, then routes
 * by method name to initialize, tools/list, tools/call or ping. Any other method gets a
 * method-not-found error inside a 200. Tool calls are the only asynchronous path: they are checked
 * against MCPTools::names(), handed to the shared dispatcher, and the result's text is wrapped in
 * an MCP content array. The server holds only its name, version and dispatcher, and none of them
 * change after construction.
 */
#include "mcp/MCPServer.h"

#include "mcp/MCPTools.h"

#include <QJsonArray>

namespace vorn {

MCPServer::MCPServer(QString serverName, QString serverVersion,
                     std::shared_ptr<MCPToolDispatcher> dispatcher)
    : serverName_(std::move(serverName)), serverVersion_(std::move(serverVersion)),
      dispatcher_(std::move(dispatcher)) {}

const QSet<QString>& MCPServer::supportedVersions() {
    // Only versions without JSON-RPC batches: 2025-03-26 allowed them and this handler takes one
    // message a request, so a client asking for it is offered the latest version instead.
    static const QSet<QString> versions{QStringLiteral("2025-06-18")};
    return versions;
}

QCoro::Task<MCPOutcome> MCPServer::handle(QByteArray body) const {
    auto parsed = JSONRPCRequest::parse(body);
    // Bytes that are not JSON map to parseError, and every other failure kind maps to
    // invalidRequest; both go out as 400.
    if (const auto* failure = std::get_if<JSONRPCRequest::Failure>(&parsed)) {
        // The id of a malformed message is never echoed.
        if (*failure == JSONRPCRequest::Failure::notJSON)
            co_return MCPOutcome::badRequest(JSONRPCResponse::error(
                std::nullopt, JSONRPC::parseError, QStringLiteral("Parse error")));
        co_return MCPOutcome::badRequest(JSONRPCResponse::error(
            std::nullopt, JSONRPC::invalidRequest, QStringLiteral("Invalid Request")));
    }
    // The variant holds a request here, since every failure has already returned above.
    JSONRPCRequest request = std::get<JSONRPCRequest>(std::move(parsed));

    // Notifications are acknowledged whatever they ask for; nothing runs for them.
    if (!request.id)
        co_return MCPOutcome::accepted();

    // Method names match exactly and case-sensitively, so a differently cased name falls through
    // to methodNotFound, with the name echoed in the message.
    if (request.method == QLatin1String("initialize"))
        co_return MCPOutcome::json(initialize(request));
    if (request.method == QLatin1String("tools/list"))
        co_return MCPOutcome::json(toolsList(request));
    // Only this branch awaits. The request is moved in because toolsCall takes it by value and
    // keeps it in its own coroutine frame.
    if (request.method == QLatin1String("tools/call"))
        co_return MCPOutcome::json(co_await toolsCall(std::move(request)));
    // ping answers with an empty object as its result.
    if (request.method == QLatin1String("ping"))
        co_return MCPOutcome::json(JSONRPCResponse::result(request.id, QJsonObject{}));
    co_return MCPOutcome::json(
        JSONRPCResponse::error(request.id, JSONRPC::methodNotFound,
                               QStringLiteral("Method not found: ") + request.method));
}

QByteArray MCPServer::initialize(const JSONRPCRequest& request) const {
    // A missing or non-string protocolVersion reads as an empty string. That is never in the
    // supported set, so such a client is also offered latestProtocolVersion.
    const QString requested = request.params.value(QLatin1String("protocolVersion")).toString();
    const QString version =
        supportedVersions().contains(requested) ? requested : latestProtocolVersion;
    // The only capability advertised is tools, as an empty object.
    const QJsonObject result{
        {QStringLiteral("protocolVersion"), version},
        {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject{}}}},
        {QStringLiteral("serverInfo"), QJsonObject{{QStringLiteral("name"), serverName_},
                                                   {QStringLiteral("version"), serverVersion_}}},
    };
    return JSONRPCResponse::result(request.id, result);
}

QByteArray MCPServer::toolsList(const JSONRPCRequest& request) const {
    QJsonArray tools;
    // Tools are listed in the order MCPTools::all() holds them.
    for (const MCPToolSchema& tool : MCPTools::all())
        tools.append(QJsonObject{{QStringLiteral("name"), tool.name},
                                 {QStringLiteral("description"), tool.description},
                                 {QStringLiteral("inputSchema"), tool.inputSchema}});
    return JSONRPCResponse::result(request.id, QJsonObject{{QStringLiteral("tools"), tools}});
}

QCoro::Task<QByteArray> MCPServer::toolsCall(JSONRPCRequest request) const {
    // A missing name, or a name of another JSON type, fails the isString check below.
    const QJsonValue name = request.params.value(QLatin1String("name"));
    if (!name.isString())
        co_return JSONRPCResponse::error(request.id, JSONRPC::invalidParams,
                                         QStringLiteral("Missing tool name"));
    // Names that MCPTools does not advertise are refused here, so the dispatcher is only called
    // with known names.
    if (!MCPTools::names().contains(name.toString()))
        co_return JSONRPCResponse::error(request.id, JSONRPC::invalidParams,
                                         QStringLiteral("Unknown tool: ") + name.toString());

    // Missing or non-object arguments become an empty object through toObject(), so a tool taking
    // no arguments still reaches the dispatcher.
    JSONValue::Object arguments =
        JSONValue::fromJson(request.params.value(QLatin1String("arguments")).toObject());
    // Nothing of this handler is touched after the await: the dispatcher is held by this frame.
    const std::shared_ptr<MCPToolDispatcher> dispatcher = dispatcher_;
    const MCPToolResult result =
        co_await dispatcher->callTool(name.toString(), std::move(arguments));

    // The tool's text goes back as a single text content item. A failing tool still yields a
    // JSON-RPC result, with isError carried next to it rather than as a protocol error.
    const QJsonObject content{{QStringLiteral("type"), QStringLiteral("text")},
                              {QStringLiteral("text"), result.text}};
    co_return JSONRPCResponse::result(request.id,
                                      QJsonObject{{QStringLiteral("content"), QJsonArray{content}},
                                                  {QStringLiteral("isError"), result.isError}});
}

} // namespace vorn
