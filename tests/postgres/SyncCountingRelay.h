#pragma once

#include "support/TcpRelay.h"

#include <QHash>
#include <QtEndian>

#include <atomic>

namespace vorn::test {

// Relays plain (non-TLS) PostgreSQL connections to a target port and counts the Sync messages
// the clients send. Each Sync is answered by ReadyForQuery, which a client not in pipeline mode
// waits for before it goes on: outside a pipeline, the count is the number of round trips.
class SyncCountingRelay : public TcpRelay {
public:
    using TcpRelay::TcpRelay;
    int syncs() const { return syncs_.load(); }

protected:
    void clientSent(QTcpSocket& client, const QByteArray& bytes) override {
        count(streams_[&client], bytes);
    }

private:
    // The client's side of one connection, read message by message.
    struct ClientStream {
        QByteArray pending;
        bool typed = false; // past the start-up packets, which have no type byte
    };

    void count(ClientStream& stream, const QByteArray& bytes) {
        stream.pending += bytes;
        for (;;) {
            const qsizetype header = stream.typed ? 5 : 4;
            if (stream.pending.size() < header)
                return;
            const auto* data = reinterpret_cast<const uchar*>(stream.pending.constData());
            const qint64 length = qFromBigEndian<quint32>(data + header - 4);
            const qint64 whole = length + header - 4;
            if (stream.pending.size() < whole)
                return;
            if (stream.typed) {
                if (stream.pending.at(0) == 'S')
                    ++syncs_;
            } else if (length >= 8) {
                // A request for TLS or GSS encryption is followed by another start-up packet.
                const quint32 code = qFromBigEndian<quint32>(data + 4);
                stream.typed = code != 80877103 && code != 80877104;
            }
            stream.pending.remove(0, whole);
        }
    }

    QHash<const QTcpSocket*, ClientStream> streams_;
    std::atomic<int> syncs_{0};
};

} // namespace vorn::test
