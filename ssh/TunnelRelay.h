#pragma once

#include <QByteArray>
#include <atomic>
#include <libssh/libssh.h>
#include <memory>
#include <netinet/in.h>
#include <thread>
#include <vector>

namespace vorn {

// One accepted local connection and its direct-tcpip channel.
struct TunnelRelayHandler {
    int socket = -1;
    ssh_channel channel = nullptr;
    bool active = false;      // the channel is open
    QByteArray buffered;      // local bytes not yet written to the channel, in arrival order
    QByteArray toLocal;       // channel bytes not yet written to the local connection
    bool localClosed = false; // the local side closed or failed
    bool channelEnded = false;
    bool finished = false;
};

// Carries every connection accepted on a loopback listener over one SSH connection, each as a
// direct-tcpip channel to the target. It runs on a thread of its own, which alone touches the
// SSH session while the relay runs. Only connections from this process's user are accepted.
class TunnelRelay {
public:
    // Takes the listening socket; the session stays the caller's and must outlive the relay, as
    // must `sessionLost`, which is set when the SSH connection ends under the relay (before
    // any relayed connection is closed for it).
    TunnelRelay(ssh_session session, int listener, QByteArray targetHost, int targetPort,
                std::atomic<bool>& sessionLost);
    ~TunnelRelay();

    TunnelRelay(const TunnelRelay&) = delete;
    TunnelRelay& operator=(const TunnelRelay&) = delete;

    // Bytes a local connection may send before its channel is open (or while the channel's
    // window is closed) before the relay stops reading from it.
    static constexpr qsizetype earlyBufferLimit = 256 * 1024;

    // Closes the listener and every relayed connection and channel, and ends the thread.
    void stop();

private:
    void run();
    void acceptConnections(bool sessionAlive);
    void service(TunnelRelayHandler& relay, short events);
    void tryOpen(TunnelRelayHandler& relay);
    void flushToChannel(TunnelRelayHandler& relay);
    void finish(TunnelRelayHandler& relay, bool sessionAlive);

    ssh_session session_;
    int listener_;
    sockaddr_in listenerAddress_{};
    QByteArray targetHost_;
    int targetPort_;
    std::atomic<bool>& sessionLost_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<TunnelRelayHandler>> relays_;
    std::thread thread_;
};

} // namespace vorn
