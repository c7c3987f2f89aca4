#pragma once

#include "ai/AIError.h"
#include "ai/AIProvider.h"
#include "ai/AIRequest.h"
#include "core/Result.h"
#include "net/HTTPAccess.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vorn {

// One streamed chat answer. Pieces queue up without bound until the consumer takes them with
// next(); destroying the stream or calling cancel() abandons the request and closes its socket.
class AIStream : public QObject {
    Q_OBJECT
public:
    // A stream that brings no piece for this long ends: a peer that trickles keep-alive bytes
    // or nothing at all cannot hold the answer open. A healthy answer's length is not bounded.
    static constexpr std::chrono::seconds silenceLimit{120};
    // One line of the stream may not grow past this (a peer that never sends a line feed).
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    // What the reply may hold that this stream has not read yet.
    static constexpr qint64 readAhead = 64 * 1024;

    ~AIStream() override;

    // The next piece of the answer, or nothing once the stream has ended (see error()).
    QCoro::Task<std::optional<QString>> next();
    // Why the stream ended early; empty after a complete answer or while it still runs.
    const std::optional<AIError>& error() const { return error_; }
    bool isFinished() const { return finished_; }
    // Stops reading: the stream ends with AIError::cancelled() after the pieces already queued.
    void cancel();

signals:
    // A piece arrived or the stream ended.
    void progressed();

private:
    friend class AIClient;
    AIStream(QNetworkReply* reply, std::unique_ptr<StreamParser> parser);

    void onReadyRead();
    void onFinished();
    std::optional<int> statusCode() const;
    // Hands events on; true once one of them ended the stream.
    bool drain(const StreamEvents& events);
    void finish(std::optional<AIError> error);
    // Wakes the consumer waiting in next(), once, from the event loop.
    void notify();

    struct Progress {
        AIStream* stream;
        bool await_ready() const noexcept { return !stream->pieces_.empty() || stream->finished_; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { stream->waiter_ = waiter; }
        void await_resume() const noexcept {}
    };

    // Owned here, but also a child of its network access manager, which deletes it when it goes
    // first: hence a guarded pointer.
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<StreamParser> parser_;
    std::deque<QString> pieces_;
    QByteArray errorBody_;
    std::optional<AIError> error_;
    bool finished_ = false;
    std::coroutine_handle<> waiter_;
    QTimer silence_;
};

// Sends chat requests and model-list requests through one shared network access manager.
// API keys travel only in request headers; nothing here logs them.
class AIClient {
public:
    // A model list is read up to this size and within this time, whatever the peer sends.
    static constexpr qsizetype maxReplyBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds requestDeadline{60};

    explicit AIClient(HTTPAccess& network) : network_(&network) {}

    // Starts a streamed answer at once; read it with AIStream::next().
    std::unique_ptr<AIStream> stream(const AIProvider& provider, const QList<AIMessage>& messages,
                                     const std::optional<QString>& apiKey) const;
    // Streams a request that is already built, read with the given parser.
    std::unique_ptr<AIStream> stream(const AIRequest& request,
                                     std::unique_ptr<StreamParser> parser) const;

    // The model identifiers of a hosted provider, in the service's order.
    QCoro::Task<Result<QStringList, AIError>> listModels(AIProvider provider,
                                                         std::optional<QString> apiKey) const;
    // The model names an Ollama server offers, in the server's order.
    QCoro::Task<Result<QStringList, AIError>> listOllamaModels(QUrl baseURL) const;

private:
    static QCoro::Task<Result<QByteArray, AIError>> load(QPointer<QNetworkAccessManager> network,
                                                         AIRequest request);

    QPointer<QNetworkAccessManager> network_;
};

} // namespace vorn
