/*
 * A QNetworkReply that speaks HTTP/1.1 over its own TCP or TLS socket. The constructor queues
 * connectTo, which opens one socket per hop; sendRequest writes the request once connected.
 * onReadable feeds socket bytes to HTTPResponseReader, whose events drive headComplete, deliver
 * and fail, and announce then emits the signals and finishes. Redirects reopen the connection
 * through followRedirect, sometimes only after the caller consents. Body bytes wait in body_ until
 * readData hands them out. While the caller's read buffer is full, socket reading pauses
 * (blocked_) and scheduleRead resumes it.
 */
#include "net/HTTPReply.h"

#include "core/AppInfo.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// A custom verb comes from CustomVerbAttribute; if that attribute is absent, the method is empty.
QByteArray methodOf(QNetworkAccessManager::Operation operation, const QNetworkRequest& request) {
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    default:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

// Only these statuses are followed; 300 and 304, for example, pass through as ordinary answers.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHTTPScheme(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Hosts compare case-insensitively but schemes compare exactly, so http and https to the same host
// are different origins.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           portOf(a) == portOf(b);
}

// The error Qt's own replies give for an answer's status.
QNetworkReply::NetworkError errorForStatus(int status) {
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    // Example: 502 gives UnknownServerError, and 429 gives UnknownContentError.
    default:
        return status >= 500 ? QNetworkReply::UnknownServerError
                             : QNetworkReply::UnknownContentError;
    }
}

// Any socket failure not listed here becomes UnknownNetworkError.
QNetworkReply::NetworkError errorForSocket(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// A header that carries a credential: a key, a password or a session. It goes only to the origin
// the caller asked for, never along a redirect to another (as browsers and curl do).
bool carriesCredential(const QByteArray& lowerName) {
    // The name must already be lower-cased; sendRequest passes name.toLower().
    return lowerName == "authorization" || lowerName == "proxy-authorization" ||
           lowerName == "cookie" || lowerName == "x-api-key" || lowerName == "api-key" ||
           lowerName == "x-goog-api-key";
}

} // namespace

// redirectsLeft_ starts at the request's own limit. policy_ starts as the manager's default and is
// replaced below by the request's attribute when one is set.
HTTPReply::HTTPReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                     QByteArray body, QNetworkRequest::RedirectPolicy defaultPolicy,
                     int defaultTransferTimeout, QObject* parent)
    : QNetworkReply(parent), operation_(operation), method_(methodOf(operation, request)),
      requestBody_(std::move(body)), policy_(defaultPolicy),
      redirectsLeft_(request.maximumRedirectsAllowed()) {
    setRequest(request);
    setOperation(operation);
    setUrl(request.url());
    // The device must be open before QIODevice reads work.
    open(QIODevice::ReadOnly);
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid())
        policy_ = static_cast<QNetworkRequest::RedirectPolicy>(policy.toInt());
    // A request timeout of zero or less falls back to the manager's. Example: request 0 and
    // manager 30000 give 30000 ms. If both are zero, the timer never starts and no timeout
    // applies.
    const int timeout =
        request.transferTimeout() > 0 ? request.transferTimeout() : defaultTransferTimeout;
    idle_.setSingleShot(true);
    if (timeout > 0) {
        idle_.setInterval(timeout);
        // This is an idle timeout, not a total one. It restarts on each chunk read from the peer
        // and on each write, and when it fires the reply is aborted.
        connect(&idle_, &QTimer::timeout, this, &HTTPReply::abort);
        idle_.start();
    }
    // Started from the event loop, as Qt's replies are, so the caller connects its signals first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // This guard skips the start if the reply was aborted, or moved on in another way,
            // before the queued call ran.
            if (stage_ == Stage::connecting && !socket_)
                connectTo(url());
        },
        Qt::QueuedConnection);
    // Connected once here, so a redirect held for the caller's consent can resume on any later
    // hop.
    connect(this, &QNetworkReply::redirectAllowed, this, &HTTPReply::onRedirectAllowed);
}

QNetworkProxy HTTPReply::proxyFor(const QUrl& target) const {
    // The proxy the manager would use for this URL, as a socket can take it: an HTTP proxy is
    // reached with CONNECT, so a caching one becomes a plain one.
    const auto* manager = qobject_cast<const QNetworkAccessManager*>(parent());
    // Without a manager as parent, the application-wide default proxy is used.
    if (!manager)
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    QNetworkProxy proxy = manager->proxy();
    if (QNetworkProxyFactory* factory = manager->proxyFactory()) {
        const QList<QNetworkProxy> proxies = factory->queryProxy(QNetworkProxyQuery(target));
        // A factory overrides the manager's single proxy. An empty answer from it means no proxy,
        // and only its first choice is tried.
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    }
    if (proxy.type() == QNetworkProxy::HttpCachingProxy)
        proxy.setType(QNetworkProxy::HttpProxy);
    else if (proxy.type() == QNetworkProxy::FtpCachingProxy)
        proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    return proxy;
}

HTTPReply::~HTTPReply() {
    // The socket is dropped so that none of its signals reach a destroyed reply.
    dropSocket();
}

void HTTPReply::connectTo(const QUrl& target) {
    // Each hop starts fresh: the old socket and the peer-closed flag go, and a new reader is made.
    // The reader is told about HEAD because a HEAD answer carries no body, whatever its headers
    // say.
    dropSocket();
    current_ = target;
    stage_ = Stage::connecting;
    peerClosed_ = false;
    reader_ = std::make_unique<HTTPResponseReader>(method_ == "HEAD");
    const bool secure = target.scheme() == QLatin1String("https");
    if (secure) {
        auto socket = std::make_unique<QSslSocket>();
        // TLS settings come from the request. Sending waits for encrypted rather than connected,
        // so nothing is written before the handshake.
        socket->setSslConfiguration(request().sslConfiguration());
        connect(socket.get(), &QSslSocket::encrypted, this, &HTTPReply::sendRequest);
        socket_ = std::move(socket);
    } else {
        socket_ = std::make_unique<QTcpSocket>();
        connect(socket_.get(), &QTcpSocket::connected, this, &HTTPReply::sendRequest);
    }
    socket_->setProxy(proxyFor(target));
    // The socket keeps no more than this much of what the peer sends.
    socket_->setReadBufferSize(socketBuffer);
    connect(socket_.get(), &QTcpSocket::readyRead, this, &HTTPReply::onReadable);
    connect(socket_.get(), &QTcpSocket::disconnected, this, &HTTPReply::onDisconnected);
    connect(socket_.get(), &QTcpSocket::errorOccurred, this, &HTTPReply::onSocketError);
    // Writing also counts as activity, so a slow upload does not trip the idle timeout; once the
    // reply is done, the timer stays stopped.
    connect(socket_.get(), &QTcpSocket::bytesWritten, this, [this] {
        if (idle_.interval() > 0 && stage_ != Stage::done)
            idle_.start();
    });
    const quint16 port = quint16(portOf(target));
    if (secure)
        static_cast<QSslSocket*>(socket_.get())->connectToHostEncrypted(target.host(), port);
    else
        socket_->connectToHost(target.host(), port);
}

void HTTPReply::sendRequest() {
    QByteArray path =
        current_.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!path.startsWith('/'))
        path.prepend('/');
    // The Host header leaves out user info; it carries a port only when the URL names one.
    QByteArray head = method_ + ' ' + path + " HTTP/1.1\r\nHost: " +
                      current_.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() +
                      "\r\n";
    // POST and PUT always send Content-Length, even as 0 for an empty body. Other methods send it
    // only when they have a body.
    const bool withBody = !requestBody_.isEmpty() || method_ == "POST" || method_ == "PUT";
    bool namedAgent = false;
    for (const QByteArray& name : request().rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These describe the connection and the body as sent here, not as asked.
        if (lower == "host" || lower == "content-length" || lower == "connection" ||
            lower == "transfer-encoding" || (lower == "content-type" && !withBody) ||
            (keysDropped_ && carriesCredential(lower)))
            continue;
        namedAgent = namedAgent || lower == "user-agent";
        head += name + ": " + request().rawHeader(name) + "\r\n";
    }
    // A User-Agent set by the caller wins; otherwise the application's name and version are sent.
    if (!namedAgent)
        head +=
            "User-Agent: " + AppInfo::name().toUtf8() + '/' + AppInfo::version().toUtf8() + "\r\n";
    if (withBody)
        head += "Content-Length: " + QByteArray::number(requestBody_.size()) + "\r\n";
    // Each reply uses its connection once; no connection is kept or reused.
    head += "Connection: close\r\n\r\n";
    // The stage moves to reading before the write, so onReadable does not ignore answer bytes that
    // arrive at once.
    stage_ = Stage::reading;
    socket_->write(head + requestBody_);
}

void HTTPReply::onReadable() {
    // The flag is cleared first, so a read can be scheduled again from within this call.
    readScheduled_ = false;
    if (!socket_ || stage_ != Stage::reading || ended_)
        return;
    // While the caller has not drained a full read buffer, the socket is left unread, and its
    // capped buffer then holds back the peer. blocked_ tells scheduleRead to resume reading later.
    if (bodyFull()) {
        blocked_ = true;
        return;
    }
    blocked_ = false;
    bool goOn = true;
    const QByteArray more = socket_->read(socketBuffer);
    if (!more.isEmpty()) {
        if (idle_.interval() > 0)
            idle_.start();
        goOn = handle(reader_->feed(more));
    }
    // The peer's close reaches the reader only after every byte the peer sent has been fed, so a
    // body that runs until the close is complete.
    if (goOn && peerClosed_ && socket_->bytesAvailable() == 0 && !ended_)
        handle(reader_->peerClosed());
    // Signals go out only after parsing, once per call.
    announce();
}

void HTTPReply::onDisconnected() {
    // A close before the request was sent is a failure. After that, the close counts as the end of
    // the data and whatever is left is read out.
    peerClosed_ = true;
    if (stage_ == Stage::connecting)
        return fail(RemoteHostClosedError, tr("The remote host closed the connection"));
    onReadable();
}

void HTTPReply::onSocketError() {
    if (!socket_ || stage_ == Stage::done)
        return;
    // A peer that closes is handled once what it sent has been read.
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    fail(errorForSocket(socket_->error()), socket_->errorString());
}

// Returns false once an event has ended this connection's use, either a redirect taken in
// headComplete or an error. Any later events from the same read are then dropped.
bool HTTPReply::handle(const QList<HTTPResponseReader::Event>& events) {
    using Kind = HTTPResponseReader::Event::Kind;
    for (const HTTPResponseReader::Event& event : events) {
        switch (event.kind) {
        case Kind::head:
            if (!headComplete(event.head))
                return false;
            break;
        case Kind::body:
            deliver(event.bytes);
            break;
        case Kind::end:
            // The end is only recorded here; announce finishes the reply after its last signals.
            ended_ = true;
            break;
        case Kind::error:
            // cutShort means the peer closed in the middle of the answer.
            fail(event.failure == HTTPResponseReader::Failure::cutShort ? RemoteHostClosedError
                                                                        : ProtocolFailure,
                 event.text);
            return false;
        }
    }
    return true;
}

bool HTTPReply::headComplete(const HTTPResponseReader::Head& head) {
    status_ = head.status;
    reason_ = head.reason;
    QByteArray location;
    // If there are several Location headers, the last one wins.
    for (const auto& [name, value] : head.headers) {
        if (name.compare("location", Qt::CaseInsensitive) == 0)
            location = value;
    }
    // Under ManualRedirectPolicy, or for a redirect status without a Location, the 3xx is handed
    // to the caller as an ordinary answer. A followed redirect's own body is never read.
    if (isRedirect(status_) && !location.isEmpty() &&
        policy_ != QNetworkRequest::ManualRedirectPolicy) {
        redirect(current_.resolved(QUrl::fromEncoded(location)));
        return false;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status_);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(reason_));
    if (isRedirect(status_) && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
    // Repeated headers are merged into one value joined by ", ": two Vary lines a and b give "a,
    // b".
    for (const auto& [name, value] : head.headers) {
        const QByteArray earlier = rawHeader(name);
        setRawHeader(name, earlier.isEmpty() ? value : earlier + ", " + value);
    }
    // total_ is passed to downloadProgress as its total.
    total_ = head.contentLength;
    headNews_ = true;
    return true;
}

void HTTPReply::redirect(const QUrl& target) {
    // The count is checked before the policy. With a limit of 2, two followed redirects bring it
    // to 0, and a third redirect fails with TooManyRedirectsError.
    if (redirectsLeft_ <= 0)
        return fail(TooManyRedirectsError, tr("Too many redirects"));
    const bool downgrade =
        current_.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
    // A target that is not http or https is refused under every policy. SameOrigin and NoLessSafe
    // add their own checks, and the remaining policies allow any http or https hop.
    bool allowed = isHTTPScheme(target);
    if (policy_ == QNetworkRequest::SameOriginRedirectPolicy)
        allowed = allowed && sameOrigin(current_, target);
    else if (policy_ == QNetworkRequest::NoLessSafeRedirectPolicy)
        allowed = allowed && !downgrade;
    if (!allowed) {
        // The refused answer is still told: its status and where it pointed.
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status_);
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        return fail(InsecureRedirectError, tr("Insecure redirect"));
    }
    // redirected is queued, so it reaches the caller only after this call has returned.
    QMetaObject::invokeMethod(
        this, [this, target] { emit redirected(target); }, Qt::QueuedConnection);
    if (policy_ != QNetworkRequest::UserVerifiedRedirectPolicy)
        return followRedirect(target);
    // The caller decides: it emits redirectAllowed() to go on, or aborts.
    stage_ = Stage::redirecting;
    // The socket goes while the caller decides, but the idle timer is not stopped, so a slow
    // decision can still time out.
    dropSocket();
    pendingRedirect_ = target;
}

void HTTPReply::onRedirectAllowed() {
    // Nothing happens unless a redirect is waiting, so a stray or repeated redirectAllowed is
    // ignored.
    if (stage_ != Stage::redirecting)
        return;
    followRedirect(std::exchange(pendingRedirect_, QUrl()));
}

void HTTPReply::followRedirect(const QUrl& target) {
    // A redirect is counted only when followed, so a refused one does not use up an allowance.
    --redirectsLeft_;
    if (!sameOrigin(current_, target))
        keysDropped_ = true;
    // As browsers do: 307 and 308 repeat the request, the others fetch the new place.
    if (status_ != 307 && status_ != 308 && method_ != "HEAD") {
        method_ = "GET";
        requestBody_.clear();
    }
    // Until the next hop's head arrives, status_ reads 0 rather than the old 3xx.
    status_ = 0;
    reason_.clear();
    // url() tracks the latest hop, so the caller sees the final URL.
    setUrl(target);
    connectTo(target);
}

void HTTPReply::deliver(const QByteArray& bytes) {
    // An empty body event changes nothing and announces nothing.
    if (bytes.isEmpty())
        return;
    // Room for the whole read buffer at once: grown by doubling, it could take twice that.
    if (readBufferSize() > 0 && body_.size() + bytes.size() > body_.capacity())
        body_.reserve(std::max<qsizetype>(body_.capacity(), readBufferSize() + socketBuffer));
    body_.append(bytes);
    // received_ counts every body byte delivered, including bytes already read, and is reported by
    // downloadProgress.
    received_ += bytes.size();
    bodyNews_ = true;
}

bool HTTPReply::bodyFull() const {
    // A readBufferSize() of 0 means unlimited, so the body then never counts as full.
    return readBufferSize() > 0 && unreadBody() >= readBufferSize();
}

void HTTPReply::announce() {
    if (stage_ == Stage::done)
        return;
    // A slot may delete or finish the reply during any signal; the QPointer and stage checks stop
    // before it is touched again.
    const QPointer<HTTPReply> self(this);
    if (std::exchange(headNews_, false)) {
        emit metaDataChanged();
        if (!self || stage_ == Stage::done)
            return;
    }
    if (std::exchange(bodyNews_, false)) {
        emit readyRead();
        if (!self || stage_ == Stage::done)
            return;
        emit downloadProgress(received_, total_);
        if (!self || stage_ == Stage::done)
            return;
    }
    // Without an end, the reply stays open for more data.
    if (!ended_)
        return;
    stage_ = Stage::done;
    idle_.stop();
    dropSocket();
    // An answer with a status of 400 or more is delivered in full and only then marked as an
    // error, with the reason phrase in its text.
    if (status_ >= 400)
        setError(errorForStatus(status_), tr("Error transferring %1 - server replied: %2")
                                              .arg(url().toString(), QString::fromLatin1(reason_)));
    finish();
}

void HTTPReply::fail(NetworkError code, const QString& text) {
    // Only the first failure or finish counts; any later one is ignored.
    if (stage_ == Stage::done)
        return;
    stage_ = Stage::done;
    idle_.stop();
    dropSocket();
    setError(code, text);
    finish();
}

void HTTPReply::finish() {
    // isFinished() is true at once; only the signals wait for the event loop.
    setFinished(true);
    // Told from the event loop: a caller that deletes the reply when it finishes may do so.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // errorOccurred is emitted before finished.
            if (error() != NoError)
                emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}

void HTTPReply::abort() {
    // Aborting a reply that is already done does nothing, so its body stays readable.
    if (stage_ == Stage::done)
        return;
    fail(OperationCanceledError, tr("Operation canceled"));
    // The unread body is discarded as well, unlike after a network failure, where bytes already
    // received stay readable.
    body_.clear();
    bodyRead_ = 0;
    if (isOpen())
        QNetworkReply::close();
}

void HTTPReply::close() {
    abort();
    // A finished reply is closed too: its unread body goes.
    body_.clear();
    bodyRead_ = 0;
    if (isOpen())
        QNetworkReply::close();
}

// Unread body bytes are added to QIODevice's own buffered count.
qint64 HTTPReply::bytesAvailable() const {
    return QNetworkReply::bytesAvailable() + unreadBody();
}

void HTTPReply::setReadBufferSize(qint64 size) {
    // A larger buffer may leave room for a paused read, so one is scheduled.
    QNetworkReply::setReadBufferSize(size);
    scheduleRead();
}

// Returns -1 only when the reply is done and nothing is left, which QIODevice takes as the end of
// the data; 0 means more may come.
qint64 HTTPReply::readData(char* data, qint64 maxSize) {
    const qint64 count = std::min(maxSize, unreadBody());
    if (count <= 0)
        return stage_ == Stage::done ? -1 : 0;
    std::memcpy(data, body_.constData() + bodyRead_, size_t(count));
    bodyRead_ += count;
    if (bodyRead_ == body_.size()) {
        body_.clear();
        bodyRead_ = 0;
    } else if (bodyRead_ > body_.size() / 2) {
        body_.remove(0, bodyRead_);
        bodyRead_ = 0;
    }
    // This read may have made room for a paused socket.
    scheduleRead();
    return count;
}

void HTTPReply::scheduleRead() {
    // A read is scheduled only if reading was paused on a full buffer, none is already queued,
    // there is now room, and the reply is still live.
    if (!blocked_ || readScheduled_ || bodyFull() || stage_ == Stage::done)
        return;
    readScheduled_ = true;
    QMetaObject::invokeMethod(this, &HTTPReply::onReadable, Qt::QueuedConnection);
}

void HTTPReply::dropSocket() {
    if (!socket_)
        return;
    // Disconnecting first keeps the signals raised by abort() from reaching this reply.
    socket_->disconnect(this);
    socket_->abort();
    // Possibly inside one of the socket's own signals: it goes once that has returned.
    socket_.release()->deleteLater();
}

} // namespace vorn
