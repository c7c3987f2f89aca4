#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace vorn::test {

// Relays loopback connections to a target port; a test's relay looks at what passes, each way,
// through the two hooks. Closing it drops every relayed connection and refuses new ones until it
// listens again on the same port, like a server that went away.
class TcpRelay : public QObject {
public:
    explicit TcpRelay(quint16 targetPort) : targetPort_(targetPort) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, &TcpRelay::accept);
        listen();
    }
    quint16 port() const { return port_; }
    bool listen() {
        const bool ok = server_.listen(QHostAddress::LocalHost, port_);
        if (ok)
            port_ = server_.serverPort();
        return ok;
    }
    void close() {
        server_.close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

protected:
    // What a client sent, before it goes on to the server.
    virtual void clientSent(QTcpSocket& client, const QByteArray& bytes) {
        Q_UNUSED(client);
        Q_UNUSED(bytes);
    }
    // What the server answered a client; false keeps it from the client.
    virtual bool serverSent(QTcpSocket& client, const QByteArray& bytes) {
        Q_UNUSED(client);
        Q_UNUSED(bytes);
        return true;
    }

private:
    void accept() {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            client->setParent(this);
            auto* upstream = new QTcpSocket(this);
            upstream->connectToHost(QHostAddress::LocalHost, targetPort_);
            QObject::connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                clientSent(*client, bytes);
                upstream->write(bytes);
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                const QByteArray bytes = upstream->readAll();
                if (client->state() == QAbstractSocket::ConnectedState &&
                    serverSent(*client, bytes))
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
    quint16 port_ = 0;
};

} // namespace vorn::test
