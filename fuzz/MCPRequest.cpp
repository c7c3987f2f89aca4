// libFuzzer target over what an agent can send the endpoint: HTTP framing, the token and origin
// checks, and the JSON-RPC handler. Besides the sanitizers it checks the framing's promises
// (a prefix of the bytes never decides differently from the whole) and that every answer is a
// well-formed JSON-RPC envelope.

#include "mcp/HTTPFraming.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPAuth.h"
#include "mcp/MCPServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>

using namespace vorn;

namespace {

// Answers at once and reads every argument, so conversions run without an event loop turning.
class ImmediateDispatcher : public MCPToolDispatcher {
public:
    QCoro::Task<MCPToolResult> callTool(QString name, JSONValue::Object arguments) override {
        QString text = name;
        for (const auto& [key, value] : arguments) {
            text += key;
            if (const auto number = value.intValue())
                text += QString::number(*number);
            text += value.stringValue().value_or(QString());
        }
        co_return MCPToolResult{text, arguments.empty()};
    }
};

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void checkHandler(const QByteArray& body) {
    static const MCPServer server(QStringLiteral("VornDB"), QStringLiteral("0.5.0"),
                                  std::make_shared<ImmediateDispatcher>());
    const MCPOutcome outcome = QCoro::waitFor(server.handle(body));
    if (outcome.kind == MCPOutcome::Kind::accepted) {
        require(outcome.body.isEmpty(), "an accepted notification has no body");
        return;
    }
    QJsonParseError error;
    const QJsonObject answer = QJsonDocument::fromJson(outcome.body, &error).object();
    require(error.error == QJsonParseError::NoError, "the answer is JSON");
    require(answer.value(QLatin1String("jsonrpc")) == QLatin1String("2.0"), "jsonrpc is 2.0");
    require(answer.contains(QLatin1String("id")), "the answer has an id");
    require(answer.contains(QLatin1String("result")) != answer.contains(QLatin1String("error")),
            "exactly one of result and error");
    if (outcome.kind == MCPOutcome::Kind::badRequest)
        require(answer.value(QLatin1String("id")).isNull() &&
                    answer.contains(QLatin1String("error")),
                "a bad request answers an error with a null id");
}

void checkFraming(const QByteArray& data) {
    const HTTPParseResult whole = HTTPFraming::parse(data, HTTPFraming::defaultMaxRequestSize);

    // The listener frames after every chunk: an earlier cut must wait or agree.
    if (!data.isEmpty()) {
        const qsizetype cut = static_cast<unsigned char>(data[0]) % data.size();
        const HTTPParseResult early =
            HTTPFraming::parse(data.first(cut), HTTPFraming::defaultMaxRequestSize);
        require(early.kind == HTTPParseResult::Kind::incomplete || early == whole,
                "a prefix decides like the whole buffer");
    }
    require(whole.request.has_value() == (whole.kind == HTTPParseResult::Kind::request),
            "a request comes with its parts");
    if (!whole.request)
        return;

    const ParsedHTTPRequest& request = *whole.request;
    require(request.body.size() <= data.size(), "the body lies inside the buffer");
    require(data.contains(request.body), "the body is taken from the buffer");
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        require(it.key() == it.key().toLower(), "header names are lower-case");

    static const QSet<QString> origins{QStringLiteral("http://127.0.0.1:52000"),
                                       QStringLiteral("http://localhost:52000")};
    const QString token = QStringLiteral("q3F_tY8-2b4eKc9LmN0pQrStUvWxYz1234567890AbC");
    const auto authorization = request.header(QStringLiteral("authorization"));
    const MCPAuthDecision decision =
        MCPAuth::authorize(token, authorization, request.header(QStringLiteral("origin")), origins);
    if (decision == MCPAuthDecision::authorized)
        require(authorization && authorization->contains(token), "only the token authorises");

    checkHandler(request.body);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // QCoro::waitFor spins an event loop, which wants an application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkFraming(bytes);
    checkHandler(bytes); // the same bytes as a body, so JSON shapes are reached directly
    return 0;
}
