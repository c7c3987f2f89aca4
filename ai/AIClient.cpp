#include "ai/AIClient.h"

#include "ai/BoundedReply.h"
#include "core/ServiceFailureText.h"
#include "core/UnicodeText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace vorn {

namespace {

QNetworkReply* send(QNetworkAccessManager& network, const AIRequest& request) {
    QNetworkRequest networkRequest = request.toNetworkRequest();
    // A redirect to another host must not carry the API key along.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);
    return network.sendCustomRequest(networkRequest, request.method, request.body);
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

AIError transportError(const QNetworkReply& reply) {
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return AIError::transport(QStringLiteral("The request timed out."));
    case QNetworkReply::HostNotFoundError:
        return AIError::transport(ServiceFailureText::hostNotFound(reply.url().host()));
    case QNetworkReply::ConnectionRefusedError:
        return AIError::transport(ServiceFailureText::connectionRefused(reply.url()));
    default:
        return AIError::transport(reply.errorString());
    }
}

// An error response from its body, read up to one byte past the cap so that a cut is known.
AIError httpError(int status, QByteArray body) {
    const bool cut = body.size() > AIError::maxBodyBytes;
    if (cut) {
        body.truncate(AIError::maxBodyBytes);
        body.truncate(wholeUtf8Length(body));
    }
    return AIError::http(status, QString::fromUtf8(body), cut);
}

// A list that could not be read is an error, not a service without models.
Result<QStringList, AIError> modelNames(std::optional<QStringList> names) {
    if (!names)
        return AIError::unreadable(
            QStringLiteral("The server's answer could not be read as a list of models."));
    return std::move(*names);
}

qsizetype bodyCap(int status) {
    return isSuccess(status) ? AIClient::maxReplyBytes : AIError::maxBodyBytes;
}

} // namespace

AIStream::AIStream(QNetworkReply* reply, std::unique_ptr<StreamParser> parser)
    : reply_(reply), parser_(std::move(parser)) {
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this, [this] {
        finish(
            AIError::transport(tr("Nothing of the answer arrived for %1 seconds; it was stopped.")
                                   .arg(silenceLimit.count())));
    });
    silence_.start(silenceLimit);
    // Pieces are read as they come; the peer waits while the reader is busy.
    reply->setReadBufferSize(readAhead);
    connect(reply, &QNetworkReply::readyRead, this, &AIStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &AIStream::onFinished);
    // Its manager went away: the answer ends, and the consumer is woken.
    connect(reply, &QObject::destroyed, this, [this] {
        if (!finished_)
            finish(AIError::cancelled());
    });
}

AIStream::~AIStream() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        delete reply_.data();
    }
}

QCoro::Task<std::optional<QString>> AIStream::next() {
    while (pieces_.empty() && !finished_)
        co_await Progress{this};
    if (pieces_.empty())
        co_return std::nullopt;
    QString piece = std::move(pieces_.front());
    pieces_.pop_front();
    co_return piece;
}

void AIStream::cancel() {
    if (!finished_)
        finish(AIError::cancelled());
}

std::optional<int> AIStream::statusCode() const {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

void AIStream::onReadyRead() {
    if (finished_)
        return;
    const int status = statusCode().value_or(0);
    if (isSuccess(status)) {
        const QByteArray bytes = reply_->readAll();
        // Checked before the bytes join the line too: the line's buffer never grows past the cap.
        const bool lineTooLong =
            !bytes.contains('\n') && parser_->pendingBytes() + bytes.size() > maxLineBytes;
        if (!lineTooLong && drain(parser_->consume(bytes)))
            return;
        if (lineTooLong || parser_->pendingBytes() > maxLineBytes)
            finish(AIError::transport(tr("A line of the answer passed %1 MB without ending; the "
                                         "answer was stopped.")
                                          .arg(maxLineBytes / (1024 * 1024))));
        return;
    }
    // An error body is kept only up to the cap; a peer that keeps sending is cut off.
    errorBody_ += reply_->read(AIError::maxBodyBytes + 1 - errorBody_.size());
    if (errorBody_.size() > AIError::maxBodyBytes)
        finish(httpError(status, errorBody_));
}

void AIStream::onFinished() {
    if (finished_)
        return;
    const std::optional<int> status = statusCode();
    if (status && isSuccess(*status)) {
        drain(parser_->consume(reply_->readAll()));
        if (finished_)
            return;
        if (reply_->error() != QNetworkReply::NoError) {
            finish(transportError(*reply_));
            return;
        }
        if (!drain(parser_->flush()))
            finish(std::nullopt);
        return;
    }
    if (!status && reply_->error() != QNetworkReply::NoError) {
        finish(transportError(*reply_));
        return;
    }
    errorBody_ += reply_->read(AIError::maxBodyBytes + 1 - errorBody_.size());
    finish(httpError(status.value_or(0), errorBody_));
}

bool AIStream::drain(const StreamEvents& events) {
    for (const StreamEvent& event : events) {
        switch (event.kind) {
        case StreamEvent::Kind::delta:
            pieces_.push_back(event.text);
            silence_.start(silenceLimit); // a piece came: the silence starts anew
            notify();
            break;
        case StreamEvent::Kind::error:
            finish(AIError::stream(event.text));
            return true;
        case StreamEvent::Kind::done:
            finish(std::nullopt);
            return true;
        }
    }
    return false;
}

void AIStream::finish(std::optional<AIError> error) {
    finished_ = true;
    silence_.stop();
    error_ = std::move(error);
    // Nothing more is read: the rest of the body is dropped and the connection closed.
    if (!reply_)
        return notify();
    reply_->disconnect(this);
    if (reply_->isRunning())
        reply_->abort();
    notify();
}

void AIStream::notify() {
    emit progressed();
    // Resumed from the event loop, not inside a network signal, and only once per wait: the
    // consumer may destroy this stream as soon as it runs again.
    if (std::coroutine_handle<> waiter = std::exchange(waiter_, {}))
        QMetaObject::invokeMethod(
            this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

std::unique_ptr<AIStream> AIClient::stream(const AIProvider& provider,
                                           const QList<AIMessage>& messages,
                                           const std::optional<QString>& apiKey) const {
    return stream(provider.makeRequest(messages, apiKey), provider.makeParser());
}

std::unique_ptr<AIStream> AIClient::stream(const AIRequest& request,
                                           std::unique_ptr<StreamParser> parser) const {
    return std::unique_ptr<AIStream>(new AIStream(send(*network_, request), std::move(parser)));
}

QCoro::Task<Result<QStringList, AIError>>
AIClient::listModels(AIProvider provider, std::optional<QString> apiKey) const {
    const Result<QByteArray, AIError> body =
        co_await load(network_, provider.makeModelsRequest(apiKey));
    if (!body)
        co_return body.error();
    co_return modelNames(ModelsList::parse(*body));
}

QCoro::Task<Result<QStringList, AIError>> AIClient::listOllamaModels(QUrl baseURL) const {
    AIRequest request{AIProvider::appending(baseURL, QStringLiteral("api/tags")), "GET", {}, {}};
    const Result<QByteArray, AIError> body = co_await load(network_, std::move(request));
    if (!body)
        co_return body.error();
    co_return modelNames(OllamaModels::parse(*body));
}

QCoro::Task<Result<QByteArray, AIError>> AIClient::load(QPointer<QNetworkAccessManager> network,
                                                        AIRequest request) {
    if (!network)
        co_return AIError::cancelled();
    std::unique_ptr<QNetworkReply> reply(send(*network, request));
    const QPointer<QNetworkReply> alive(reply.get());
    const std::shared_ptr<BoundedBody> body = readBounded(reply.get(), bodyCap, requestDeadline);
    co_await qCoro(reply.get()).waitForFinished();
    if (!alive) {
        (void)reply.release(); // deleted with its network access manager
        co_return AIError::cancelled();
    }
    const AIError tooLarge =
        AIError::transport(QStringLiteral("The server's answer is larger than %1 MB.")
                               .arg(maxReplyBytes / (1024 * 1024)));
    if (body->timedOut)
        co_return AIError::transport(
            QStringLiteral("The server did not finish its answer within %1 seconds.")
                .arg(requestDeadline.count()));
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid() && reply->error() != QNetworkReply::NoError)
        co_return transportError(*reply);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    body->readRest(*reply, bodyCap(status));
    if (isSuccess(status)) {
        if (body->passedCap)
            co_return tooLarge;
        if (reply->error() != QNetworkReply::NoError)
            co_return transportError(*reply);
        co_return body->bytes;
    }
    // An error body past its cap is cut, and the error says so.
    co_return httpError(status, body->bytes);
}

} // namespace vorn
