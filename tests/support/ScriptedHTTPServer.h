#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace vorn::test {

// An HTTP peer on 127.0.0.1 (or another loopback address) that answers every request by a
// script: the test's handler sees the request (head and body) and returns the answer, which may
// wait before it is written and may come in pieces. Each answer closes its connection unless it
// is told to hold it open.
class ScriptedHTTPServer : public QObject {
public:
    struct Request {
        QByteArray head; // request line and header lines
        QByteArray body;
        QByteArray path() const { return head.split(' ').value(1); }
        bool hasHeader(const QByteArray& name) const {
            return head.toLower().contains("\r\n" + name.toLower() + ":");
        }
    };
    struct Answer {
        int status = 200;
        QList<QByteArray> pieces; // written pieceDelayMs apart
        int delayMs = 0;          // before the head
        QByteArray contentType = "application/json";
        int pieceDelayMs = 10;
        bool holdOpen = false; // the connection stays open after the last piece
    };
    using Handler = std::function<Answer(const Request&)>;

    explicit ScriptedHTTPServer(Handler handler,
                                const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : handler_(std::move(handler)) {
        server_.listen(address);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, buffer] { read(socket, *buffer); });
            }
        });
    }

    QUrl url(const QString& path = QString()) const {
        return QUrl(QStringLiteral("http://%1:%2%3")
                        .arg(server_.serverAddress().toString())
                        .arg(server_.serverPort())
                        .arg(path));
    }
    const QList<Request>& requests() const { return requests_; }

private:
    void read(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        Request request{buffer.left(headEnd), buffer.mid(headEnd + 4, length)};
        buffer.clear();
        requests_.append(request);
        const Answer answer = handler_(request);
        QPointer<QTcpSocket> peer(socket);
        QTimer::singleShot(answer.delayMs, this, [this, peer, answer] {
            if (!peer)
                return;
            // An answer in one piece says its length: a client that sees the close before the
            // body might otherwise send the request again.
            const QByteArray length =
                answer.pieces.size() == 1 && !answer.holdOpen
                    ? "Content-Length: " + QByteArray::number(answer.pieces[0].size()) + "\r\n"
                    : QByteArray();
            peer->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: " +
                        answer.contentType + "\r\n" + length + "Connection: close\r\n\r\n");
            writePieces(peer, answer, 0);
        });
    }

    void writePieces(QPointer<QTcpSocket> peer, Answer answer, qsizetype index) {
        if (!peer || peer->state() != QAbstractSocket::ConnectedState)
            return;
        if (index == answer.pieces.size()) {
            peer->flush();
            if (!answer.holdOpen)
                peer->disconnectFromHost();
            return;
        }
        peer->write(answer.pieces[index]);
        peer->flush();
        QTimer::singleShot(answer.pieceDelayMs, this,
                           [this, peer, answer, index] { writePieces(peer, answer, index + 1); });
    }

    Handler handler_;
    QTcpServer server_;
    QList<Request> requests_;
};

} // namespace vorn::test
