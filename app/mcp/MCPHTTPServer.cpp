#include "app/mcp/MCPHTTPServer.h"

#include "core/AwaitFuture.h"
#include "core/LogCategory.h"
#include "core/RunOn.h"
#include "core/TaskOwner.h"
#include "mcp/HTTPFraming.h"
#include "mcp/MCPAuth.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <utility>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;

constexpr qint64 readChunk = 65536;

struct HTTPResponse {
    int status = 200;
    QString reason;
    QList<std::pair<QString, QString>> headers; // besides Content-Length and Connection
    QByteArray body;

    QByteArray serialized(bool keepAlive) const {
        QString head = u"HTTP/1.1 "_s + QString::number(status) + u' ' + reason + u"\r\n"_s;
        head += u"Content-Length: "_s + QString::number(body.size()) + u"\r\n"_s;
        head += u"Connection: "_s + (keepAlive ? u"keep-alive"_s : u"close"_s) + u"\r\n"_s;
        for (const auto& [name, value] : headers)
            head += name + u": "_s + value + u"\r\n"_s;
        head += u"\r\n"_s;
        return head.toUtf8() + body;
    }
};

// The endpoint's one path; a query string is allowed.
bool isEndpointPath(const QString& target) {
    const qsizetype query = target.indexOf(u'?');
    return QStringView(target).first(query < 0 ? target.size() : query) == u"/mcp";
}

QCoro::Task<HTTPResponse> respond(ParsedHTTPRequest request, QString token,
                                  QSet<QString> allowedOrigins, QSet<QString> allowedHosts,
                                  MCPServer mcp) {
    if (!isEndpointPath(request.target))
        co_return HTTPResponse{404, u"Not Found"_s, {}, {}};
    if (request.method != "POST"_L1)
        co_return HTTPResponse{405, u"Method Not Allowed"_s, {}, {}};
    // A page on a name that resolves to 127.0.0.1 (DNS rebinding) sends its own name as Host;
    // and of two Origin headers only one would be looked at.
    const std::optional<QString> host = request.header(u"host"_s);
    if (!host || !allowedHosts.contains(host->toLower()) ||
        request.repeatedHeaders.contains(u"origin"_s) ||
        request.repeatedHeaders.contains(u"host"_s))
        co_return HTTPResponse{403, u"Forbidden"_s, {}, {}};
    switch (MCPAuth::authorize(token, request.header(u"authorization"_s),
                               request.header(u"origin"_s), allowedOrigins)) {
    case MCPAuthDecision::unauthorized:
        co_return HTTPResponse{401, u"Unauthorized"_s, {{u"WWW-Authenticate"_s, u"Bearer"_s}}, {}};
    case MCPAuthDecision::forbiddenOrigin:
        co_return HTTPResponse{403, u"Forbidden"_s, {}, {}};
    case MCPAuthDecision::authorized:
        break;
    }
    auto handled = mcp.handle(request.body);
    const MCPOutcome outcome = co_await std::move(handled);
    const std::pair<QString, QString> json{u"Content-Type"_s, u"application/json"_s};
    switch (outcome.kind) {
    case MCPOutcome::Kind::json:
        co_return HTTPResponse{200, u"OK"_s, {json}, outcome.body};
    case MCPOutcome::Kind::badRequest:
        co_return HTTPResponse{400, u"Bad Request"_s, {json}, outcome.body};
    case MCPOutcome::Kind::accepted:
        break;
    }
    co_return HTTPResponse{202, u"Accepted"_s, {}, {}};
}

} // namespace

QString MCPHTTPServerError::userDescription() const {
    return u"The agent endpoint could not listen on 127.0.0.1: "_s + message;
}

// Everything that touches sockets; lives on the server's thread.
class MCPHTTPServer::Listener : public QObject {
public:
    Listener(QString token, MCPServer mcp, Limits limits)
        : token_(std::move(token)), mcp_(std::move(mcp)), limits_(limits) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { acceptAll(); });
    }

    Result<quint16, MCPHTTPServerError> listen() {
        if (closed_)
            return MCPHTTPServerError{u"The endpoint was stopped."_s};
        if (!server_.listen(QHostAddress::LocalHost, 0))
            return MCPHTTPServerError{server_.errorString()};
        const quint16 port = server_.serverPort();
        allowedOrigins_ = {u"http://127.0.0.1:"_s + QString::number(port),
                           u"http://localhost:"_s + QString::number(port)};
        allowedHosts_ = {u"127.0.0.1:"_s + QString::number(port),
                         u"localhost:"_s + QString::number(port)};
        return port;
    }

    ~Listener() override { close(); }

    void close() {
        closed_ = true;
        server_.close();
        const QList<Connection*> open = connections_;
        for (Connection* connection : open)
            drop(connection);
    }

private:
    // One accepted socket and what it has sent of its next request.
    struct Connection : QObject {
        QTcpSocket* socket = nullptr; // a child of this object
        QByteArray buffer;
        bool answering = false;    // a request is being answered; nothing is read meanwhile
        bool keepAlive = false;    // of the request being answered
        bool authorised = false;   // has sent a complete request with the token
        bool requestBegun = false; // bytes of the next request have come
        QTimer idle;
        qint64 idleSince = 0; // msecs since the epoch, while not answering
        qint64 openedAt = 0;  // msecs since the epoch
        int answered = 0;     // requests answered on it
    };

    // A connection waiting for its next request, with nothing of it read, gets the idle wait:
    // clients keep connections open before they use them (an agent's HTTP pool opens one per
    // request in flight and reuses it later), and on a busy machine that later can be seconds.
    // Silent sockets cannot hold the table: the one idle longest makes room for a newcomer.
    void startIdle(Connection* connection) {
        connection->idleSince = QDateTime::currentMSecsSinceEpoch();
        connection->requestBegun = false;
        connection->idle.start(limits_.idleTimeout);
    }

    // Once a request has begun on a connection that has not yet sent a complete authorised
    // one, it has the short time to be complete, so a peer dribbling bytes cannot hold it.
    void noteRequestBegun(Connection* connection) {
        if (connection->requestBegun)
            return;
        connection->requestBegun = true;
        if (!connection->authorised)
            connection->idle.start(limits_.requestTimeout);
    }

    // Makes room for one more connection: the one idle longest goes. False when every
    // connection is being answered.
    bool evictOldestIdle() {
        Connection* oldest = nullptr;
        for (Connection* connection : std::as_const(connections_))
            if (!connection->answering && (!oldest || connection->idleSince < oldest->idleSince))
                oldest = connection;
        if (!oldest)
            return false;
        drop(oldest, "evicted to make room");
        return true;
    }

    void acceptAll() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            if (closed_ || (connections_.size() >= limits_.maxConnections && !evictOldestIdle())) {
                if (!closed_)
                    qCInfo(VornLog::logger(LogCategory::mcp))
                        << "agent connection refused: all" << connections_.size()
                        << "connections are being answered";
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto* connection = new Connection;
            connection->setParent(this);
            connection->socket = socket;
            connection->openedAt = QDateTime::currentMSecsSinceEpoch();
            socket->setParent(connection);
            connections_.append(connection);
            connection->idle.setSingleShot(true);
            QObject::connect(&connection->idle, &QTimer::timeout, connection,
                             [this, connection] { timedOut(connection); });
            QObject::connect(socket, &QTcpSocket::readyRead, connection,
                             [this, connection] { read(connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, connection,
                             [this, connection] { drop(connection); });
            QObject::connect(socket, &QTcpSocket::errorOccurred, connection,
                             [this, connection](QAbstractSocket::SocketError error) {
                                 if (error != QAbstractSocket::RemoteHostClosedError)
                                     drop(connection);
                             });
            QObject::connect(socket, &QTcpSocket::bytesWritten, connection,
                             [this, connection] { written(connection); });
            startIdle(connection);
            read(connection);
        }
    }

    void timedOut(Connection* connection) {
        if (connection->requestBegun && !connection->authorised)
            drop(connection, "closed before its request was complete");
        else
            drop(connection, "closed after the idle time-out");
    }

    // A connection the endpoint closes by its own rule (`why`) is logged; the client's own close
    // and a stop are not.
    void drop(Connection* connection, const char* why = nullptr) {
        if (!connections_.removeOne(connection))
            return;
        if (why) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            qCInfo(VornLog::logger(LogCategory::mcp)).nospace()
                << "agent connection from port " << connection->socket->peerPort() << ' ' << why
                << ": idle " << now - connection->idleSince << " ms, open "
                << now - connection->openedAt << " ms, answered " << connection->answered << ", "
                << connection->buffer.size() << " bytes of a request read";
        }
        connection->idle.stop();
        QObject::disconnect(connection->socket, nullptr, connection, nullptr);
        connection->socket->abort();
        connection->deleteLater();
    }

    void read(Connection* connection) {
        QTcpSocket* socket = connection->socket;
        while (!connection->answering && socket->bytesAvailable() > 0) {
            connection->buffer += socket->read(readChunk);
            const HTTPParseResult framed =
                HTTPFraming::parse(connection->buffer, limits_.maxRequestSize);
            switch (framed.kind) {
            case HTTPParseResult::Kind::invalid:
                drop(connection, "closed on a request it could not take");
                return;
            case HTTPParseResult::Kind::incomplete:
                noteRequestBegun(connection);
                break;
            case HTTPParseResult::Kind::request: {
                // A second request sent before the first was answered is not read: the first
                // is answered and the connection closed, so the client sees the second fail at
                // once rather than wait for an answer that never comes.
                ParsedHTTPRequest request = *framed.request;
                if (connection->buffer.size() > request.size || socket->bytesAvailable() > 0)
                    request.keepAlive = false;
                connection->buffer.clear();
                connection->answering = true;
                connection->idle.stop();
                answers_.start(answer(QPointer<Listener>(this), QPointer<Connection>(connection),
                                      std::move(request)));
                return;
            }
            }
        }
    }

    static QCoro::Task<void> answer(QPointer<Listener> self, QPointer<Connection> connection,
                                    ParsedHTTPRequest request) {
        const bool keepAlive = request.keepAlive;
        auto responding = respond(std::move(request), self->token_, self->allowedOrigins_,
                                  self->allowedHosts_, self->mcp_);
        const HTTPResponse response = co_await std::move(responding);
        // The handler may finish on another thread; sockets are written on the listener's own.
        Listener* listener = self.data();
        if (!listener)
            co_return;
        QMetaObject::invokeMethod(listener, [self, connection, response, keepAlive] {
            if (!self || !connection || !self->connections_.contains(connection.data()))
                return;
            connection->keepAlive = keepAlive;
            ++connection->answered;
            // Only a request that got past the token and origin checks frees the connection's
            // later requests from the short wait.
            if (response.status != 401 && response.status != 403 && response.status != 404 &&
                response.status != 405)
                connection->authorised = true;
            connection->socket->write(response.serialized(keepAlive));
        });
    }

    void written(Connection* connection) {
        if (!connection->answering || connection->socket->bytesToWrite() > 0)
            return;
        if (!connection->keepAlive) {
            connection->socket->disconnectFromHost();
            return;
        }
        connection->answering = false;
        startIdle(connection);
        read(connection);
    }

    QString token_;
    MCPServer mcp_;
    Limits limits_;
    QTcpServer server_{this};
    QSet<QString> allowedOrigins_; // written by listen() before the port is handed out
    QSet<QString> allowedHosts_;   // the same, as Host header values
    QList<Connection*> connections_;
    bool closed_ = false;
    TaskOwner answers_; // requests being answered
};

MCPHTTPServer::MCPHTTPServer(QString token, MCPServer mcp, Limits limits)
    : token_(token), thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(u"vorn.mcp.http"_s);
    listener_ = new Listener(std::move(token), std::move(mcp), limits);
    listener_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, listener_, &QObject::deleteLater);
    thread_->start();
}

// The server is released on the GUI thread (the model and its tasks hold it, nothing on the
// listener's thread does), so it may wait for that thread. It asks the loop to end first; the
// listener is then deleted there, closing its socket and every connection and dropping the
// answers under way. Nothing on that thread blocks, so only that is waited for.
MCPHTTPServer::~MCPHTTPServer() {
    thread_->quit();
    thread_->wait();
}

QCoro::Task<Result<quint16, MCPHTTPServerError>> MCPHTTPServer::start() {
    Listener* listener = listener_;
    return awaitFuture(runOn<Result<quint16, MCPHTTPServerError>>(
        listener, [listener] { return listener->listen(); },
        MCPHTTPServerError{u"The endpoint was stopped."_s}));
}

QCoro::Task<void> MCPHTTPServer::stop() {
    Listener* listener = listener_;
    return awaitFuture(runOn(listener, [listener] { listener->close(); }));
}

} // namespace vorn
