#pragma once

#include "ai/AIRequest.h"
#include "data/assistant/AIMessage.h"
#include "data/assistant/AIStreamParsers.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vorn {

// The chat service the assistant talks to and the model it asks for. Pure: no I/O, no state.
struct AIProvider {
    enum class Kind { anthropic, openAI, openAICompatible, ollama };

    Kind kind = Kind::anthropic;
    QString model;
    // The server's base URL (openAICompatible and ollama only; empty otherwise).
    QUrl baseURL;

    static AIProvider anthropic(QString model) { return {Kind::anthropic, std::move(model), {}}; }
    static AIProvider openAI(QString model) { return {Kind::openAI, std::move(model), {}}; }
    static AIProvider openAICompatible(QUrl baseURL, QString model) {
        return {Kind::openAICompatible, std::move(model), std::move(baseURL)};
    }
    static AIProvider ollama(QUrl baseURL, QString model) {
        return {Kind::ollama, std::move(model), std::move(baseURL)};
    }

    QUrl endpoint() const;
    QUrl modelsEndpoint() const;

    // The streamed chat request. The key, when given, goes into a header and nowhere else.
    AIRequest makeRequest(const QList<AIMessage>& messages,
                          const std::optional<QString>& apiKey) const;
    AIRequest makeModelsRequest(const std::optional<QString>& apiKey) const;
    // A fresh parser for one answer of this service.
    std::unique_ptr<StreamParser> makeParser() const;

    // The base URL with one path component appended, joined by exactly one "/".
    static QUrl appending(const QUrl& base, const QString& component);

    bool operator==(const AIProvider&) const = default;
};

} // namespace vorn
