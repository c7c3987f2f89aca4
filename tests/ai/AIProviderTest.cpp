#include "ai/AIProvider.h"
#include "ai/AIError.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace vorn;

namespace {

const QList<AIMessage> systemAndUser = {{AIMessage::Role::system, "A"},
                                        {AIMessage::Role::user, "Q"}};

using Headers = QList<QPair<QByteArray, QByteArray>>;

} // namespace

TEST(AIProvider, ChatRequestsPerProvider) {
    const QUrl base("http://127.0.0.1:11434");
    const struct {
        AIProvider provider;
        QList<AIMessage> messages;
        std::optional<QString> key;
        const char* url;
        Headers headers;
        const char* body;
    } cases[] = {
        {AIProvider::anthropic("claude"),
         {{AIMessage::Role::system, "A"},
          {AIMessage::Role::system, "B"},
          {AIMessage::Role::user, "Q"}},
         "sk-1",
         "https://api.anthropic.com/v1/messages",
         {{"Content-Type", "application/json"},
          {"anthropic-version", "2023-06-01"},
          {"x-api-key", "sk-1"}},
         R"({"max_tokens":4096,"messages":[{"content":"Q","role":"user"}],"model":"claude","stream":true,"system":"A\n\nB"})"},
        {AIProvider::anthropic("claude"),
         {{AIMessage::Role::user, "Q"}},
         std::nullopt,
         "https://api.anthropic.com/v1/messages",
         {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}},
         R"({"max_tokens":4096,"messages":[{"content":"Q","role":"user"}],"model":"claude","stream":true})"},
        {AIProvider::anthropic("c"),
         {{AIMessage::Role::system, "S"}},
         std::nullopt,
         "https://api.anthropic.com/v1/messages",
         {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}},
         R"({"max_tokens":4096,"messages":[],"model":"c","stream":true,"system":"S"})"},
        {AIProvider::openAI("gpt"),
         systemAndUser,
         "k",
         "https://api.openai.com/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}},
         R"({"messages":[{"content":"A","role":"system"},{"content":"Q","role":"user"}],"model":"gpt","stream":true})"},
        {AIProvider::openAICompatible(QUrl("http://127.0.0.1:8080/v1"), "m"),
         systemAndUser,
         std::nullopt,
         "http://127.0.0.1:8080/v1/chat/completions",
         {{"Content-Type", "application/json"}},
         R"({"messages":[{"content":"A","role":"system"},{"content":"Q","role":"user"}],"model":"m","stream":true})"},
        {AIProvider::ollama(base, "llama3"),
         systemAndUser,
         "ignored",
         "http://127.0.0.1:11434/api/chat",
         {{"Content-Type", "application/json"}},
         R"({"messages":[{"content":"A","role":"system"},{"content":"Q","role":"user"}],"model":"llama3","stream":true})"},
    };
    for (const auto& c : cases) {
        const AIRequest request = c.provider.makeRequest(c.messages, c.key);
        EXPECT_EQ(request.url, QUrl(c.url));
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers, c.headers) << c.url;
        EXPECT_EQ(request.body, QByteArray(c.body));
        EXPECT_EQ(request.toNetworkRequest().transferTimeout(), 60000);
    }
}

TEST(AIProvider, ModelListRequestsAndParsers) {
    const struct {
        AIProvider provider;
        const char* url;
        Headers headers;
    } cases[] = {
        {AIProvider::anthropic("c"),
         "https://api.anthropic.com/v1/models",
         {{"anthropic-version", "2023-06-01"}, {"x-api-key", "k"}}},
        {AIProvider::openAI("g"),
         "https://api.openai.com/v1/models",
         {{"Authorization", "Bearer k"}}},
        {AIProvider::openAICompatible(QUrl("http://127.0.0.1:1/v1/"), "m"),
         "http://127.0.0.1:1/v1/models",
         {{"Authorization", "Bearer k"}}},
        {AIProvider::ollama(QUrl("http://127.0.0.1:11434/"), "m"),
         "http://127.0.0.1:11434/api/tags",
         {}},
    };
    for (const auto& c : cases) {
        const AIRequest request = c.provider.makeModelsRequest(QStringLiteral("k"));
        EXPECT_EQ(request.url, QUrl(c.url));
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers, c.headers) << c.url;
        EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_TRUE(
        dynamic_cast<AnthropicStreamParser*>(AIProvider::anthropic("c").makeParser().get()));
    EXPECT_TRUE(dynamic_cast<OpenAIStreamParser*>(
        AIProvider::openAICompatible(QUrl("http://x/"), "m").makeParser().get()));
    EXPECT_TRUE(dynamic_cast<OllamaStreamParser*>(
        AIProvider::ollama(QUrl("http://x/"), "m").makeParser().get()));
}

TEST(AIProvider, BaseURLsJoinWithOneSlashAndProvidersCompareByValue) {
    for (const char* base : {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/"}) {
        const AIProvider provider = AIProvider::openAICompatible(QUrl(base), "m");
        EXPECT_EQ(provider.endpoint(), QUrl("http://127.0.0.1:8080/v1/chat/completions"));
        EXPECT_EQ(provider.modelsEndpoint(), QUrl("http://127.0.0.1:8080/v1/models"));
    }
    EXPECT_EQ(AIProvider::ollama(QUrl("http://localhost:11434"), "m").endpoint(),
              QUrl("http://localhost:11434/api/chat"));
    EXPECT_EQ(AIProvider::anthropic("a"), AIProvider::anthropic("a"));
    EXPECT_NE(AIProvider::anthropic("a"), AIProvider::openAI("a"));
    EXPECT_NE(AIProvider::openAICompatible(QUrl("http://a/"), "m"),
              AIProvider::openAICompatible(QUrl("http://b/"), "m"));
}

TEST(AIError, OneLineText) {
    EXPECT_EQ(AIError::http(401, "").userDescription(), "HTTP 401");
    EXPECT_EQ(AIError::http(0, "").userDescription(), "HTTP 0");
    // A JSON error body shows the service's own message, in the shapes the services send.
    const std::pair<QString, QString> bodies[] = {
        {R"({"error":{"message":"Incorrect API key provided: sk-x***","type":"invalid_request_error","code":"invalid_api_key"}})",
         "Incorrect API key provided: sk-x***"}, // OpenAI
        {R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         "invalid x-api-key"},                                                   // Anthropic
        {R"({"error":"model 'llama9' not found"})", "model 'llama9' not found"}, // Ollama
        {R"({"object":"error","message":"The model `x` does not exist."})",
         "The model `x` does not exist."},
        {R"({"detail":"Not authenticated"})", "Not authenticated"},
        {R"({"error":{"code":500}})", R"({"error":{"code":500}})"}, // no message: the body
        {R"({"error":{"message":"  "}})", R"({"error":{"message":"  "}})"},
        {R"(["error"])", R"(["error"])"},
        // An error page: its title, or without one its words, never its markup.
        {"<html>Bad Gateway</html>", "Bad Gateway"},
        {"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
         "404 Not Found"},
    };
    for (const auto& [body, shown] : bodies)
        EXPECT_EQ(AIError::http(404, body).userDescription(), "HTTP 404: " + shown)
            << qPrintable(body);
    // An error event inside a stream reads the same way; one without a message shows whole.
    EXPECT_EQ(AIError::stream(
                  R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
                  .userDescription(),
              "Overloaded");
    const QString json = R"(  {"type":"error"} )";
    EXPECT_EQ(AIError::stream(json).userDescription(), json);
    EXPECT_EQ(AIError::transport("Connection refused").userDescription(), "Connection refused");
    // A long body is shown whole; one the client had to cut says so at its end.
    const QString longBody = QString(5000, u'x') + QString::fromUtf8("\xf0\x9f\x90\x98") + "tail";
    EXPECT_EQ(AIError::http(500, longBody).userDescription(), "HTTP 500: " + longBody);
    EXPECT_EQ(AIError::http(500, "abc", true).userDescription(),
              QString::fromUtf8("HTTP 500: abc\u2026 (cut after 64 KB)"));
}
