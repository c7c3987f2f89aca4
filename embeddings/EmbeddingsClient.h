#pragma once

#include "core/Result.h"
#include "net/HTTPAccess.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// Why an embedding could not be had. The first four kinds are the endpoint's answers; the others
// are refusals before sending, an oversized reply and failures of the transport.
class EmbeddingsError {
public:
    enum class Kind {
        provider,          // a non-2xx reply carrying an error message (status, text)
        httpStatus,        // a non-2xx reply without a readable message (status, body start)
        emptyResponse,     // a 2xx reply whose "data" list is empty
        malformedResponse, // a 2xx reply that is not the expected JSON
        responseTooLarge,  // the reply grew past maxReplyBytes
        refused,           // the request was not sent (text: why)
        transport,         // no connection, time-out, TLS failure (text: the transport's words)
    };

    static EmbeddingsError provider(int status, QString message) {
        return {Kind::provider, status, std::move(message)};
    }
    static EmbeddingsError httpStatus(int status, QString body) {
        return {Kind::httpStatus, status, std::move(body)};
    }
    static EmbeddingsError emptyResponse() { return {Kind::emptyResponse}; }
    static EmbeddingsError malformedResponse() { return {Kind::malformedResponse}; }
    static EmbeddingsError responseTooLarge() { return {Kind::responseTooLarge}; }
    static EmbeddingsError refused(QString why) { return {Kind::refused, 0, std::move(why)}; }
    static EmbeddingsError transport(QString message) {
        return {Kind::transport, 0, std::move(message)};
    }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // The provider's message, the start of the body, or the reason of a refusal or failure.
    const QString& text() const { return text_; }

    // The one line shown wherever an embedding fails ("Endpoint error (401): Bad key", "HTTP 502").
    QString userDescription() const;

    bool operator==(const EmbeddingsError&) const = default;

private:
    EmbeddingsError(Kind kind, int status = 0, QString text = {})
        : kind_(kind), status_(status), text_(std::move(text)) {}

    Kind kind_;
    int status_ = 0;
    QString text_;
};

// Turns one text into one embedding vector through an OpenAI-style embeddings endpoint: one POST
// of {"model", "input"[, "dimensions"]} to <base URL>/embeddings with a bearer token, one JSON
// reply. The key travels only in the Authorization header, only over https or to this computer,
// and never along a redirect to another origin. Nothing is logged.
class EmbeddingsClient {
public:
    struct Configuration {
        QUrl baseURL; // typically ending in /v1
        QString model;
        std::optional<QString> apiKey;    // none: the header carries the token "unused"
        std::optional<qint64> dimensions; // sent only when present
        double timeout = 30;              // seconds without progress before the request fails

        bool operator==(const Configuration&) const = default;
    };

    // What is sent: the network request (URL, headers, time-out) and its JSON body.
    struct Request {
        QNetworkRequest request;
        QByteArray body;
    };

    // Replies beyond this size are abandoned: an embedding is a few tens of kilobytes.
    static constexpr qint64 maxReplyBytes = 16 * 1024 * 1024;
    // An error reply's body is shown up to this many bytes.
    static constexpr qsizetype shownBodyBytes = 300;
    // A request ends this many times its (idle) timeout after it was sent, however the peer
    // trickles.
    static constexpr double totalTimeoutFactor = 4;

    EmbeddingsClient(Configuration configuration, HTTPAccess& network);

    const Configuration& configuration() const { return configuration_; }

    // Posts the text and reads the one embedding of the reply.
    QCoro::Task<Result<QList<double>, EmbeddingsError>> embed(QString text) const;

    // The request for these inputs. Refused for a URL that is not http or https, and for a key
    // that would travel over plain http to another computer.
    static Result<Request, EmbeddingsError> request(const QStringList& inputs,
                                                    const Configuration& configuration);
    // The base URL with the path component "embeddings" appended after exactly one "/".
    static QUrl embeddingsURL(const QUrl& baseURL);
    // True for "localhost" and loopback addresses.
    static bool isLoopbackHost(const QString& host);

    // The embedding of the item with the smallest index from a 2xx reply; the endpoint's error
    // otherwise.
    static Result<QList<double>, EmbeddingsError> parseSingle(const QByteArray& data, int status);

    // The pgvector literal: [1,0.5,-2,1e-05].
    static QString vectorText(const QList<double>& vector);

private:
    static QCoro::Task<Result<QList<double>, EmbeddingsError>>
    send(QPointer<QNetworkAccessManager> network, Request request);

    Configuration configuration_;
    QPointer<QNetworkAccessManager> network_;
};

} // namespace vorn
