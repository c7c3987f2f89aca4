#pragma once

#include <QString>

namespace vorn {

// Why a chat request or a model-list request failed.
struct AIError {
    enum class Kind {
        http,      // a response outside 200..299 (status 0: not an HTTP response)
        stream,    // the service reported an error inside a successful stream
        transport, // no connection, timeout, refused TLS, a dropped connection
        cancelled, // the caller stopped the request
    };

    // Error bodies are kept up to this many bytes; the rest is dropped unread.
    static constexpr qsizetype maxBodyBytes = 64 * 1024;
    // The one-line text shows at most this many characters of a body.
    static constexpr qsizetype maxShownBodyChars = 300;

    Kind kind = Kind::transport;
    int status = 0;
    // The response body (http), the service's error JSON (stream) or the transport's message.
    QString text;

    static AIError http(int status, QString body) { return {Kind::http, status, std::move(body)}; }
    static AIError stream(QString json) { return {Kind::stream, 0, std::move(json)}; }
    static AIError transport(QString message) { return {Kind::transport, 0, std::move(message)}; }
    static AIError cancelled() { return {Kind::cancelled, 0, QStringLiteral("Cancelled")}; }

    // The one line shown to the user, in the assistant panel and the AI settings alike.
    QString userDescription() const;

    bool operator==(const AIError&) const = default;
};

} // namespace vorn
