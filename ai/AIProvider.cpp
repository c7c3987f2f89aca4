/*
 * Builds the HTTP requests for each kind of chat service from kind, model and baseURL alone.
 * endpoint and modelsEndpoint pick the URL: a fixed host for the hosted kinds, or a path appended
 * to baseURL for the others. makeRequest and makeModelsRequest add each kind's headers, and for
 * chat its JSON body. makeParser picks the parser that reads that kind's streamed answer.
 */
#include "ai/AIProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace vorn {

namespace {

const QString anthropicHost = QStringLiteral("https://api.anthropic.com");
const QString openAIHost = QStringLiteral("https://api.openai.com");
const QByteArray anthropicVersion = "2023-06-01";

QJsonArray openAIMessages(const QList<AIMessage>& messages) {
    QJsonArray array;
    for (const AIMessage& message : messages)
        array.append(QJsonObject{{QStringLiteral("role"), AIMessage::rawValue(message.role)},
                                 {QStringLiteral("content"), message.content}});
    return array;
}

} // namespace

QUrl AIProvider::appending(const QUrl& base, const QString& component) {
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + component);
    return url;
}

QUrl AIProvider::endpoint() const {
    switch (kind) {
    case Kind::anthropic:
        return QUrl(anthropicHost + QStringLiteral("/v1/messages"));
    case Kind::openAI:
        return QUrl(openAIHost + QStringLiteral("/v1/chat/completions"));
    case Kind::openAICompatible:
        return appending(baseURL, QStringLiteral("chat/completions"));
    case Kind::ollama:
        return appending(baseURL, QStringLiteral("api/chat"));
    }
    return {};
}

QUrl AIProvider::modelsEndpoint() const {
    switch (kind) {
    case Kind::anthropic:
        return QUrl(anthropicHost + QStringLiteral("/v1/models"));
    case Kind::openAI:
        return QUrl(openAIHost + QStringLiteral("/v1/models"));
    case Kind::openAICompatible:
        return appending(baseURL, QStringLiteral("models"));
    case Kind::ollama:
        return appending(baseURL, QStringLiteral("api/tags"));
    }
    return {};
}

AIRequest AIProvider::makeRequest(const QList<AIMessage>& messages,
                                  const std::optional<QString>& apiKey) const {
    // Every chat request is a JSON POST that asks for a streamed answer from the named model; each
    // kind then adds its own headers and messages.
    AIRequest request{endpoint(), "POST", {{"Content-Type", "application/json"}}, {}};
    QJsonObject body{{QStringLiteral("stream"), true}, {QStringLiteral("model"), model}};
    switch (kind) {
    // This kind takes system text in a field of its own. All system messages are joined with blank
    // lines, and every other message is sent with role "user", whatever its role was. For example,
    // [system A, user B, system C] gives system "A\n\nC" and messages [user B].
    case Kind::anthropic: {
        request.headers.append({"anthropic-version", anthropicVersion});
        if (apiKey)
            request.headers.append({"x-api-key", apiKey->toUtf8()});
        QStringList systemTexts;
        QJsonArray userMessages;
        for (const AIMessage& message : messages) {
            if (message.role == AIMessage::Role::system)
                systemTexts.append(message.content);
            else
                userMessages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                {QStringLiteral("content"), message.content}});
        }
        body.insert(QStringLiteral("max_tokens"), 4096);
        body.insert(QStringLiteral("messages"), userMessages);
        const QString systemText = systemTexts.join(QStringLiteral("\n\n"));
        // With no system message the joined text is empty and the field is left out.
        if (!systemText.isEmpty())
            body.insert(QStringLiteral("system"), systemText);
        break;
    }
    case Kind::openAI:
    case Kind::openAICompatible:
        // Without a key, no Authorization header is added.
        if (apiKey)
            request.headers.append({"Authorization", "Bearer " + apiKey->toUtf8()});
        body.insert(QStringLiteral("messages"), openAIMessages(messages));
        break;
    // This kind gets no key header even when a key is given; its messages keep their roles, as in
    // the OpenAI form.
    case Kind::ollama:
        body.insert(QStringLiteral("messages"), openAIMessages(messages));
        break;
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// Model lists are a GET with no body; they carry the same key and version headers as a chat
// request of the same kind, but no Content-Type.
AIRequest AIProvider::makeModelsRequest(const std::optional<QString>& apiKey) const {
    AIRequest request{modelsEndpoint(), "GET", {}, {}};
    switch (kind) {
    case Kind::anthropic:
        request.headers.append({"anthropic-version", anthropicVersion});
        if (apiKey)
            request.headers.append({"x-api-key", apiKey->toUtf8()});
        break;
    case Kind::openAI:
    case Kind::openAICompatible:
        if (apiKey)
            request.headers.append({"Authorization", "Bearer " + apiKey->toUtf8()});
        break;
    case Kind::ollama:
        break;
    }
    return request;
}

// Ollama leaves the switch and reaches the final return.
std::unique_ptr<StreamParser> AIProvider::makeParser() const {
    switch (kind) {
    case Kind::anthropic:
        return std::make_unique<AnthropicStreamParser>();
    case Kind::openAI:
    case Kind::openAICompatible:
        return std::make_unique<OpenAIStreamParser>();
    case Kind::ollama:
        break;
    }
    return std::make_unique<OllamaStreamParser>();
}

} // namespace vorn
