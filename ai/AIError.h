#pragma once

#include <QString>

#include <optional>

namespace vorn {

// Why a chat request or a model-list request failed.
struct AIError {
    enum class Kind {
        http,       // a response outside 200..299 (status 0: not an HTTP response)
        stream,     // the service reported an error inside a successful stream
        transport,  // no connection, timeout, refused TLS, a dropped connection
        cancelled,  // the caller stopped the request
        unreadable, // a successful answer that is not what was asked for (text: what it is not)
    };

    // Error bodies are kept up to this many bytes, enough for any service's message while a
    // peer that keeps sending cannot fill the window; the rest is dropped unread.
    static constexpr qsizetype maxBodyBytes = 64 * 1024;

    Kind kind = Kind::transport;
    int status = 0;
    // The response body (http), the service's error JSON (stream) or the transport's message.
    QString text;
    // The body went on past maxBodyBytes and `text` holds only its beginning.
    bool bodyCut = false;

    static AIError http(int status, QString body, bool bodyCut = false) {
        return {Kind::http, status, std::move(body), bodyCut};
    }
    static AIError stream(QString json) { return {Kind::stream, 0, std::move(json), false}; }
    static AIError transport(QString message) {
        return {Kind::transport, 0, std::move(message), false};
    }
    static AIError cancelled() { return {Kind::cancelled, 0, QStringLiteral("Cancelled"), false}; }
    static AIError unreadable(QString message) {
        return {Kind::unreadable, 0, std::move(message), false};
    }

    // The text shown to the user, in the assistant panel and the AI settings alike. A JSON error
    // body (or error event) shows the service's own message, an HTML page its title; any other
    // body shows whole, with a mark at the end when it was cut.
    QString userDescription() const;
    // The message a service put in a JSON error: {"error":{"message":…}} (OpenAI, Anthropic),
    // {"error":"…"} (Ollama), or a top-level "message" or "detail"; none for anything else.
    static std::optional<QString> serviceMessage(const QString& json);

    bool operator==(const AIError&) const = default;
};

} // namespace vorn
