#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace vorn::test {

// Relays plain (non-TLS) PostgreSQL connections to a target port, and once a client sends
// COMMIT, passes it on and then cuts that client off: the server commits, the answer is lost.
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
            QObject::connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                upstream->write(bytes);
                if (bytes.contains(QByteArray("COMMIT", 7))) { // with its terminating NUL
                    upstream->flush();
                    ++dropped_;
                    client->abort(); // the server's answer has nowhere to go
                }
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
                const QByteArray bytes = upstream->readAll();
                if (client->state() == QAbstractSocket::ConnectedState)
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
