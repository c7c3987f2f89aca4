#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace vorn::test {

// Relays plain (non-TLS) PostgreSQL connections to a target port, and once the server answers a
// COMMIT, cuts that client off instead of passing the answer on: the server has committed, the
// answer is lost.
class CommitDroppingRelay : public QObject {
public:
    explicit CommitDroppingRelay(quint16 targetPort) : targetPort_(targetPort) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, &CommitDroppingRelay::accept);
        server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }
    int dropped() const { return dropped_; }

private:
    void accept() {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            client->setParent(this);
            auto* upstream = new QTcpSocket(this);
            upstream->connectToHost(QHostAddress::LocalHost, targetPort_);
            QObject::connect(client, &QTcpSocket::readyRead, upstream,
                             [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                const QByteArray bytes = upstream->readAll();
                if (client->state() != QAbstractSocket::ConnectedState)
                    return;
                // The server's CommandComplete for COMMIT: it has committed, and the client
                // never hears of it.
                static const QByteArray committed("C\0\0\0\x0b"
                                                  "COMMIT\0",
                                                  12);
                if (bytes.contains(committed)) {
                    ++dropped_;
                    client->abort();
                    return;
                }
                client->write(bytes);
            });
            QObject::connect(client, &QTcpSocket::disconnected, upstream,
                             [upstream] { upstream->disconnectFromHost(); });
            QObject::connect(upstream, &QTcpSocket::disconnected, client,
                             [client] { client->disconnectFromHost(); });
        }
    }

    QTcpServer server_;
    quint16 targetPort_;
    int dropped_ = 0;
};

} // namespace vorn::test
