/*
 * Accepts connections on the event loop and collects each socket's bytes in a per-socket buffer
 * until one full request has arrived. That request is parsed into a Seen record. It is answered
 * with the front queued Reply, or else the standing one, by a single-shot timer that fires after
 * the reply's delay, writes the answer and closes the connection. Each connection is read for one
 * request only.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <deque>

namespace vorn::test {

// A scripted HTTP/1.1 server on 127.0.0.1: each request gets the next queued reply (or the
// standing one), after an optional delay, and the connection is closed. Every request it read is
// kept, headers by lower-case name, so tests see exactly what a client sent.
class LoopbackHTTPPeer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool silent = false; // never answers: for time-outs
    };

    struct Seen {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    LoopbackHTTPPeer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString& path = QString()) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }

    void setReply(Reply reply) { standing_ = std::move(reply); }
    void queue(Reply reply) { queued_.push_back(std::move(reply)); }
    static Reply json(int status, QByteArray body) {
        // Only the status, body and a JSON content type are set; there is no delay, and silent
        // stays false.
        return Reply{status, std::move(body), {{"Content-Type", "application/json"}}};
    }

    const QList<Seen>& requests() const { return seen_; }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        // Nothing is parsed until the blank line that ends the head arrives; earlier calls only
        // grow the buffer.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Seen seen;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        seen.method = requestLine.value(0);
        seen.path = requestLine.value(1);
        // Names and values are trimmed, which drops the trailing carriage return. A repeated
        // header keeps its last value, and lines without a colon are skipped.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                seen.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                    lines[i].mid(colon + 1).trimmed());
        }
        // A request without Content-Length has an empty body. With the head ending at index 40 and
        // a length of 5, the request is complete once 40 + 4 + 5 = 49 bytes are buffered.
        const qsizetype length = seen.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        seen.body = buffer.mid(headEnd + 4, length);
        buffers_.remove(socket);
        // Stops reading this socket, so bytes that arrive after the first request never produce a
        // second record.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        seen_.append(seen);

        Reply reply = standing_;
        // Queued replies are used first, in order; the standing reply answers once none are left.
        if (!queued_.empty()) {
            reply = std::move(queued_.front());
            queued_.pop_front();
        }
        // A silent reply is still recorded, but the connection stays open and gets no answer.
        if (reply.silent)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) +
                "\r\nConnection: close\r\n\r\n";
        // The QPointer makes the timer do nothing if the socket is destroyed before it fires,
        // instead of using a dangling pointer.
        const QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(reply.delayMs, this, [target, bytes = head + reply.body] {
            if (!target || target->state() != QAbstractSocket::ConnectedState)
                return;
            target->write(bytes);
            target->flush();
            target->disconnectFromHost();
        });
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    Reply standing_;
    std::deque<Reply> queued_;
    QList<Seen> seen_;
};

} // namespace vorn::test
