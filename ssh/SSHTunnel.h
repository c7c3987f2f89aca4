#pragma once

#include "core/ConnectionConfig.h"
#include "core/Result.h"
#include "ssh/SSHTunnelError.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>

namespace vorn {

// The local end of a running tunnel: the session dials this instead of the profile's host.
struct TunnelEndpoint {
    QString host; // always "127.0.0.1"
    quint16 port = 0;

    bool operator==(const TunnelEndpoint&) const = default;
};

// Carries a database connection over SSH: one SSH connection to the profile's SSH server,
// trusted only by a host key its known-hosts file lists, and a listener on 127.0.0.1 at a
// port chosen by the system whose connections go to the database host and port as the SSH
// server reaches them. One tunnel serves one session.
//
// Operations run one at a time, in call order, on the tunnel's own worker thread; callers
// await them. Destroying the tunnel stops it.
class SSHTunnel {
public:
    // No I/O. `secret` is the SSH password or the key passphrase; `knownHostsFile` absent
    // means ~/.ssh/known_hosts.
    SSHTunnel(SSHConfig ssh, std::optional<QString> secret, QString targetHost, int targetPort,
              std::optional<QString> knownHostsFile = std::nullopt);
    ~SSHTunnel();

    SSHTunnel(const SSHTunnel&) = delete;
    SSHTunnel& operator=(const SSHTunnel&) = delete;

    // Connects, checks the host key, authenticates and opens the listener. Nothing stays open
    // on failure. Called again while started, it returns the running endpoint.
    QCoro::Task<Result<TunnelEndpoint, SSHError>> start();

    // Closes the listener, every relayed connection and the SSH connection. Never fails;
    // safe on a tunnel that never started or was stopped already.
    QCoro::Task<void> stop();

    // The listening port while started.
    std::optional<quint16> localPort() const;

    // Once the SSH connection of a started tunnel has ended under it (not by stop()): a
    // sentence, without its period, saying the tunnel closed. Safe from any thread.
    std::optional<QString> closedReason() const;

private:
    struct State;

    std::shared_ptr<State> state_;
    std::unique_ptr<QThreadPool> worker_;
};

} // namespace vorn
