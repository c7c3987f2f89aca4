#pragma once

#include "support/TcpRelay.h"

namespace vorn::test {

// Relays plain (non-TLS) PostgreSQL connections to a target port, and once the server answers a
// COMMIT, cuts that client off instead of passing the answer on: the server has committed, the
// answer is lost.
class CommitDroppingRelay : public TcpRelay {
public:
    using TcpRelay::TcpRelay;
    int dropped() const { return dropped_; }

protected:
    bool serverSent(QTcpSocket& client, const QByteArray& bytes) override {
        // The server's CommandComplete for COMMIT.
        static const QByteArray committed("C\0\0\0\x0b"
                                          "COMMIT\0",
                                          12);
        if (!bytes.contains(committed))
            return true;
        ++dropped_;
        client.abort();
        return false;
    }

private:
    int dropped_ = 0;
};

} // namespace vorn::test
