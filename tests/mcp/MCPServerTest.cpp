/*
 * Drives MCPServer::handle with whole request bodies and reads back an MCPOutcome: a JSON answer,
 * a bad request carrying a JSON-RPC error, or an accepted notification. A recording dispatcher
 * sits behind tools/call, so the tests see which calls reach it, with what arguments, and how the
 * server wraps its preset result. The cases cover malformed messages, version negotiation,
 * notifications, method routing, the tool list, bad tool calls, overlapping calls, and a server
 * destroyed while a call is pending.
 */
#include "mcp/MCPServer.h"

#include "mcp/MCPTools.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vorn;
using namespace std::chrono_literals;

namespace {

// Records what the handler hands over and answers with a preset result.
class RecordingDispatcher : public MCPToolDispatcher {
public:
    // One entry for each tools/call the server forwards, in the order they arrive.
    struct Call {
        QString name;
        JSONValue::Object arguments;
    };
    std::vector<Call> calls;
    // The result every call returns; a test sets it before a call to choose the text and error
    // flag the server must wrap.
    MCPToolResult answer{"ok", false};

    // The call is recorded before the suspension, so a test sees it as soon as the server has
    // forwarded it, even while the answer is still pending.
    QCoro::Task<MCPToolResult> callTool(QString name, JSONValue::Object arguments) override {
        calls.push_back({name, arguments});
        QTimer timer; // a real suspension, as the application's dispatcher has
        timer.start(1ms);
        co_await timer;
        co_return answer;
    }
};

class MCPServerTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
    MCPServer server{"VornDB", "0.5.0", dispatcher};

    // QCoro::waitFor blocks until the task has finished, including the dispatcher's timer wait.
    MCPOutcome handle(const QByteArray& body) { return QCoro::waitFor(server.handle(body)); }

    // The JSON body of a 200 answer.
    QJsonObject answer(const QByteArray& body) {
        // Any outcome other than json records a failed expectation, and its body is parsed all the
        // same.
        const MCPOutcome outcome = handle(body);
        EXPECT_EQ(outcome.kind, MCPOutcome::Kind::json) << body.toStdString();
        return QJsonDocument::fromJson(outcome.body).object();
    }

    static QByteArray call(const QByteArray& params) {
        // Every tools/call built here has id 3, which the tool-call tests check on each answer.
        return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)" + params + "}";
    }
};

} // namespace

// A body that cannot be parsed, or is not a single valid request, is a bad request; even where the
// body holds an id such as 9, the error's id is null.
TEST_F(MCPServerTest, MalformedMessagesAreBadRequests) {
    struct Case {
        QByteArray body;
        int code;
    };
    const std::vector<Case> cases{
        {"", JSONRPC::parseError},
        {"{not json", JSONRPC::parseError},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", JSONRPC::invalidRequest},
        {R"({"jsonrpc":"1.0","id":9,"method":"ping"})", JSONRPC::invalidRequest},
        {R"({"jsonrpc":"2.0","id":9})", JSONRPC::invalidRequest},
    };
    for (const Case& c : cases) {
        const MCPOutcome outcome = handle(c.body);
        ASSERT_EQ(outcome.kind, MCPOutcome::Kind::badRequest) << c.body.toStdString();
        const QJsonObject object = QJsonDocument::fromJson(outcome.body).object();
        EXPECT_EQ(object["error"]["code"].toInt(), c.code) << c.body.toStdString();
        EXPECT_TRUE(object["id"].isNull()) << "the id of a malformed message is never echoed";
    }
}

TEST_F(MCPServerTest, InitializeNegotiatesTheVersion) {
    struct Case {
        const char* params;
        const char* expected;
    };
    // Whatever version the client asks for, including none, a number, or params that are an array,
    // the answer names the same single version.
    const std::vector<Case> cases{
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        // The one version that allowed batches is not negotiated: batches are not taken.
        {R"({"protocolVersion":"2025-03-26"})", "2025-06-18"},
        {R"({"protocolVersion":"2024-11-05"})", "2025-06-18"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":20250326})", "2025-06-18"},
        {"{}", "2025-06-18"},
        {"[]", "2025-06-18"},
    };
    for (const Case& c : cases) {
        const QJsonObject response =
            answer(QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                   c.params + "}");
        EXPECT_EQ(response["result"]["protocolVersion"].toString(), c.expected) << c.params;
    }

    const QJsonObject response = answer(
        R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"roots":{}},"clientInfo":{"name":"c","version":"1"}}})");
    EXPECT_EQ(response["jsonrpc"].toString(), "2.0");
    EXPECT_EQ(response["id"].toString(), "init");
    // The initialize result offers only the tools capability and reports the name and version the
    // server was built with; the client's capabilities and info do not change it.
    EXPECT_EQ(response["result"].toObject(),
              (QJsonObject{{"protocolVersion", "2025-06-18"},
                           {"capabilities", QJsonObject{{"tools", QJsonObject{}}}},
                           {"serverInfo", QJsonObject{{"name", "VornDB"}, {"version", "0.5.0"}}}}));
}

// A message without an id gets the accepted outcome, whatever its method; this includes a
// tools/call that would otherwise reach the dispatcher.
TEST_F(MCPServerTest, NotificationsAreAcceptedAndRunNothing) {
    // Removing the id member from a full tools/call turns it into a notification whose content is
    // otherwise the same.
    for (const QByteArray& body :
         {QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
          QByteArray(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"),
          call(R"({"name":"query","arguments":{"sql":"select 1"}})").replace(R"("id":3,)", "")}) {
        EXPECT_EQ(handle(body), MCPOutcome::accepted()) << body.toStdString();
    }
    // A request whose id is null or an object is refused, not taken for a notification.
    for (const char* id : {"null", "{}"}) {
        const QByteArray body = QByteArray(R"({"jsonrpc":"2.0","id":)") + id +
                                R"(,"method":"tools/call","params":{"name":"query"}})";
        const MCPOutcome outcome = handle(body);
        EXPECT_EQ(outcome.kind, MCPOutcome::Kind::badRequest) << id;
        EXPECT_TRUE(outcome.body.contains("-32600")) << outcome.body.toStdString();
    }
    // Neither the notifications nor the requests with null or object ids reached the dispatcher.
    EXPECT_TRUE(dispatcher->calls.empty());

    // The same notification method sent as a request is not something the server offers.
    const QJsonObject response =
        answer(R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})");
    // With an id the message is a request, and the notification name is not among the request
    // methods, so it gets methodNotFound.
    EXPECT_EQ(response["error"]["code"].toInt(), JSONRPC::methodNotFound);
}

TEST_F(MCPServerTest, MethodDispatch) {
    const QJsonObject ping = answer(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
    // ping answers with an empty result object and echoes the numeric id.
    EXPECT_EQ(ping, (QJsonObject{{"jsonrpc", "2.0"}, {"id", 5}, {"result", QJsonObject{}}}));

    // Method names match exactly: PING is not ping, and the resources, prompts and logging methods
    // are not served. Each error message ends with the method as it was sent.
    for (const char* method : {"PING", "resources/list", "prompts/list", "logging/setLevel", "x"}) {
        const QJsonObject response =
            answer(QByteArray(R"({"jsonrpc":"2.0","id":"r","method":")") + method + R"("})");
        EXPECT_EQ(response["id"].toString(), "r");
        EXPECT_EQ(response["error"].toObject(),
                  (QJsonObject{{"code", JSONRPC::methodNotFound},
                               {"message", QString("Method not found: ") + method}}));
    }
}

// tools/list is served before any initialize and returns the whole list at once, with no
// pagination cursor.
TEST_F(MCPServerTest, ToolsListWithoutInitialize) {
    const QJsonObject response = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    const QJsonArray tools = response["result"]["tools"].toArray();
    EXPECT_EQ(response["result"].toObject().keys(), QStringList{"tools"}); // no cursor
    ASSERT_EQ(tools.size(), 3);
    QStringList names;
    for (const QJsonValue tool : tools) {
        names << tool["name"].toString();
        // QJsonObject::keys comes back sorted, so this list checks that each tool has exactly
        // these three members.
        EXPECT_EQ(tool.toObject().keys(), (QStringList{"description", "inputSchema", "name"}));
        EXPECT_EQ(tool["inputSchema"]["type"].toString(), "object");
        EXPECT_FALSE(tool["description"].toString().isEmpty());
    }
    // The tools come in a fixed order, and only the schema tool takes no required argument.
    EXPECT_EQ(names, (QStringList{"schema", "query", "explain"}));
    EXPECT_FALSE(tools[0]["inputSchema"].toObject().contains("required"));
    EXPECT_EQ(tools[1]["inputSchema"]["required"].toArray(), QJsonArray{"sql"});
    EXPECT_EQ(tools[2]["inputSchema"]["required"].toArray(), QJsonArray{"sql"});
    EXPECT_EQ(tools[1]["inputSchema"]["properties"]["sql"]["description"].toString(),
              QString::fromUtf8("A single SELECT (or WITH \u2026 SELECT) statement."));
    EXPECT_EQ(tools[0]["inputSchema"]["properties"]["schema"]["description"].toString(),
              "Only return relations in this schema (e.g. \"public\"). Omit for all.");
    EXPECT_EQ(MCPTools::names(), (QSet<QString>{"schema", "query", "explain"}));
}

// The tool name is checked before anything is dispatched. A missing or non-string name, params
// that are not an object, or no params at all give "Missing tool name". A string that names no
// tool, including the empty string or another letter case, gives "Unknown tool: " followed by that
// string. Both use invalidParams.
TEST_F(MCPServerTest, BadToolCalls) {
    struct Case {
        QByteArray params;
        QString message;
    };
    const std::vector<Case> cases{
        {"{}", "Missing tool name"},
        {"[]", "Missing tool name"},
        {R"({"name":7})", "Missing tool name"},
        {R"({"arguments":{}})", "Missing tool name"},
        {R"({"name":""})", "Unknown tool: "},
        {R"({"name":"drop"})", "Unknown tool: drop"},
        {R"({"name":"Query"})", "Unknown tool: Query"},
    };
    for (const Case& c : cases) {
        const QJsonObject response = answer(call(c.params));
        EXPECT_EQ(response["id"].toInt(), 3);
        EXPECT_EQ(response["error"].toObject(),
                  (QJsonObject{{"code", JSONRPC::invalidParams}, {"message", c.message}}))
            << c.params.toStdString();
    }
    const QJsonObject noParams = answer(R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})");
    EXPECT_EQ(noParams["error"]["message"].toString(), "Missing tool name");
    EXPECT_TRUE(dispatcher->calls.empty());
}

TEST_F(MCPServerTest, ToolCallsReachTheDispatcher) {
    // The preset result is error text, which must come back as a successful JSON-RPC result with
    // isError true, not as a JSON-RPC error.
    dispatcher->answer = {"relation \"nope\" does not exist", true};
    const QJsonObject response =
        answer(call(R"({"name":"query","arguments":{"sql":"select 1","limit":5,"flag":true}})"));
    ASSERT_EQ(dispatcher->calls.size(), 1u);
    EXPECT_EQ(dispatcher->calls[0].name, "query");
    // Arguments arrive as JSONValue, so the JSON number 5 becomes the double 5.0.
    EXPECT_EQ(dispatcher->calls[0].arguments,
              (JSONValue::Object{{"sql", QString("select 1")}, {"limit", 5.0}, {"flag", true}}));
    EXPECT_EQ(response["id"].toInt(), 3);
    // The dispatcher's text becomes a one-element content array of type text, next to its error
    // flag.
    EXPECT_EQ(response["result"].toObject(),
              (QJsonObject{{"content",
                            QJsonArray{QJsonObject{{"type", "text"},
                                                   {"text", "relation \"nope\" does not exist"}}}},
                           {"isError", true}}));

    // Arguments that are not an object arrive as none at all.
    for (const char* arguments : {"[\"select 1\"]", "\"select 1\"", "null"}) {
        dispatcher->calls.clear();
        dispatcher->answer = {"plan", false};
        const QJsonObject result =
            answer(call(QByteArray(R"({"name":"explain","arguments":)") + arguments + "}"));
        ASSERT_EQ(dispatcher->calls.size(), 1u);
        EXPECT_TRUE(dispatcher->calls[0].arguments.empty()) << arguments;
        EXPECT_EQ(result["result"]["isError"], QJsonValue(false));
    }
}

TEST_F(MCPServerTest, ConcurrentRequestsKeepTheirOwnIds) {
    // Two calls in flight at once: each answer carries the id of its own request.
    auto first = server.handle(R"({"id":"a","method":"tools/call","params":{"name":"schema"}})");
    auto second = server.handle(R"({"id":"b","method":"tools/call","params":{"name":"query"}})");
    // The second task is waited on first and the first one's result is read afterwards; each
    // answer must still name the id of its own request, and both calls reach the dispatcher.
    const MCPOutcome b = QCoro::waitFor(std::move(second));
    const MCPOutcome a = QCoro::waitFor(std::move(first));
    EXPECT_EQ(QJsonDocument::fromJson(a.body)["id"].toString(), "a");
    EXPECT_EQ(QJsonDocument::fromJson(b.body)["id"].toString(), "b");
    EXPECT_EQ(dispatcher->calls.size(), 2u);
}

TEST(MCPServer, AnswerDoesNotNeedTheHandlerOnceStarted) {
    // A listener may drop its handler while a tool call is still running.
    auto dispatcher = std::make_shared<RecordingDispatcher>();
    auto server = std::make_unique<MCPServer>("VornDB", "0.5.0", dispatcher);
    auto pending = server->handle(R"({"id":1,"method":"tools/call","params":{"name":"schema"}})");
    // The server is destroyed after handle has started the task but before the task is waited on;
    // the test passes only if the task still finishes with the dispatcher's text.
    server.reset();
    const MCPOutcome outcome = QCoro::waitFor(std::move(pending));
    EXPECT_EQ(QJsonDocument::fromJson(outcome.body)["result"]["content"][0]["text"].toString(),
              "ok");
}
