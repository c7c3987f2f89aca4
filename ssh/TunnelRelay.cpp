/*
 * Runs one thread that relays local TCP connections over a shared SSH session. Each turn it polls
 * the wake eventfd, the listening socket, the session's descriptor and every relayed socket, then
 * lets libssh process input. It then accepts new same-user loopback connections, each with a
 * direct-tcpip channel opened without blocking, and copies bytes both ways through bounded
 * buffers. Finished pairs are closed and dropped at the end of each turn. stop() sets stopping_,
 * wakes the thread through wake_ and joins it. The thread then closes every relay, the listener
 * and its libssh event before returning.
 */
#include "ssh/TunnelRelay.h"

#include "core/LogCategory.h"
#include "ssh/LoopbackPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace {

// Also the size of the stack buffers, so one recv or channel read moves at most 32 KiB.
constexpr qsizetype chunkSize = 32 * 1024;
// How far the local side may fall behind before the relay stops reading its channel; the
// channel's window then holds the server back.
constexpr qsizetype toLocalLimit = 256 * 1024;

void closeSocket(int& fd) {
    if (fd >= 0) {
        // Setting fd to -1 makes a second call do nothing, and run() removes a relay by its socket
        // being -1.
        shutdown(fd, SHUT_RDWR);
        close(fd);
        fd = -1;
    }
}

} // namespace

TunnelRelay::TunnelRelay(ssh_session session, int listener, QByteArray targetHost, int targetPort,
                         std::atomic<bool>& sessionLost)
    : session_(session), listener_(listener), targetHost_(std::move(targetHost)),
      targetPort_(targetPort), sessionLost_(sessionLost) {
    socklen_t length = sizeof listenerAddress_;
    // Kept so loopbackPeerUid can match each accepted peer against this listener's own address.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&listenerAddress_), &length);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, because run() reads wake_ and the other members from the moment the thread
    // begins.
    thread_ = std::thread([this] { run(); });
}

TunnelRelay::~TunnelRelay() {
    stop();
}

void TunnelRelay::stop() {
    if (thread_.joinable()) {
        // Set before the eventfd write so that the woken thread sees it. When the thread is not
        // joinable, as on a second call, only the descriptor cleanup runs.
        stopping_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0) {
        // Closed only after the join, since run() polls it until it returns.
        close(wake_);
        wake_ = -1;
    }
}

void TunnelRelay::run() {
    ssh_event event = ssh_event_new();
    // If the event cannot be set up, the session counts as gone from the start. Its descriptor is
    // never polled, and acceptConnections refuses every connection.
    const bool eventReady = event != nullptr && ssh_event_add_session(event, session_) == SSH_OK;
    bool sessionAlive = eventReady;
    std::vector<pollfd> fds;

    while (!stopping_) {
        fds.clear();
        fds.push_back({wake_, POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        if (sessionAlive) {
            short events = POLLIN;
            if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)
                events |= POLLOUT;
            fds.push_back({ssh_get_fd(session_), events, 0});
        }
        const size_t firstRelay = fds.size();
        for (const auto& relay : relays_) {
            short events = 0;
            // POLLIN is asked for only when the data has somewhere to go. Before the channel
            // opens, data goes to the buffer up to earlyBufferLimit; afterwards it goes only to an
            // empty buffer and an open window. Otherwise level-triggered poll would keep reporting
            // unread data.
            const bool windowOpen = relay->active && relay->buffered.isEmpty() &&
                                    ssh_channel_window_size(relay->channel) > 0;
            if (!relay->localClosed && relay->buffered.size() < earlyBufferLimit &&
                (!relay->active || windowOpen))
                events |= POLLIN;
            if (!relay->toLocal.isEmpty())
                events |= POLLOUT;
            fds.push_back({relay->socket, events, 0});
        }

        // The one-second timeout makes the loop turn even without events, so pending channel opens
        // and channel reads are retried.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Drains the eventfd so a handled wake does not keep the next poll returning at once.
            [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
        }
        if (stopping_)
            break;

        if (sessionAlive) {
            // A timeout of 0 only processes what has already arrived, such as channel data or an
            // open confirmation, for the reads below to find.
            ssh_event_dopoll(event, 0);
            if (!ssh_is_connected(session_)) {
                // The server is gone: no reconnection; every relay closes, and whoever finds
                // their connection closed can tell why.
                sessionAlive = false;
                sessionLost_ = true;
                for (auto& relay : relays_)
                    relay->finished = true;
            }
        }
        if (fds[1].revents & POLLIN)
            acceptConnections(sessionAlive);

        for (size_t i = 0; i < relays_.size(); ++i) {
            auto& relay = *relays_[i];
            // Relays accepted in this turn have no pollfd entry yet; they are serviced with no
            // events so their channel open goes on.
            const short revents = firstRelay + i < fds.size() ? fds[firstRelay + i].revents : 0;
            if (!relay.finished && sessionAlive)
                service(relay, revents);
        }
        for (auto& relay : relays_)
            if (relay->finished)
                finish(*relay, sessionAlive);
        // finish() sets the socket to -1, so this drops exactly the relays finished in this turn.
        std::erase_if(relays_, [](const auto& relay) { return relay->socket < 0; });
    }

    // Channels are closed at the end only while the server is still connected; otherwise they are
    // just freed.
    const bool sessionAliveAtEnd = sessionAlive && ssh_is_connected(session_);
    for (auto& relay : relays_)
        finish(*relay, sessionAliveAtEnd);
    relays_.clear();
    closeSocket(listener_);
    if (event != nullptr) {
        if (eventReady)
            ssh_event_remove_session(event, session_);
        ssh_event_free(event);
    }
}

void TunnelRelay::acceptConnections(bool sessionAlive) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Any accept4 failure ends the loop, including no more pending connections.
        if (fd < 0)
            return;
        // Another local user could otherwise reach the database through this user's tunnel.
        const auto uid = loopbackPeerUid(peer, listenerAddress_);
        // Refused when the session is gone, the peer is not IPv4, or its owner cannot be found or
        // is not this process's effective user. The warning is logged only while the session is
        // alive.
        if (!sessionAlive || peer.sin_family != AF_INET || !uid || *uid != geteuid()) {
            if (sessionAlive)
                qCWarning(VornLog::logger(LogCategory::ssh))
                    << "refused a local connection from another user, uid"
                    << (uid ? qint64(*uid) : -1);
            closeSocket(fd);
            continue;
        }
        const int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

        auto relay = std::make_unique<TunnelRelayHandler>();
        relay->socket = fd;
        relay->channel = ssh_channel_new(session_);
        if (relay->channel == nullptr) {
            closeSocket(relay->socket);
            continue;
        }
        // The relay is kept even when the open is still pending; service() calls tryOpen again on
        // each turn.
        tryOpen(*relay);
        relays_.push_back(std::move(relay));
    }
}

void TunnelRelay::tryOpen(TunnelRelayHandler& relay) {
    // Non-blocking: the first call sends the request, later calls collect the answer.
    const int rc = ssh_channel_open_forward(relay.channel, targetHost_.constData(), targetPort_,
                                            "127.0.0.1", 0);
    if (rc == SSH_OK) {
        relay.active = true;
        // Sends what the local side wrote while the open was pending.
        flushToChannel(relay);
    } else if (rc == SSH_ERROR) {
        relay.finished = true;
    }
}

void TunnelRelay::flushToChannel(TunnelRelayHandler& relay) {
    while (!relay.buffered.isEmpty()) {
        // With 100 KiB buffered and a 64 KiB window, at most 64 KiB is written. The loop then
        // finds the window at 0 and leaves the rest for a later turn.
        const qsizetype room =
            std::min<qsizetype>(relay.buffered.size(), ssh_channel_window_size(relay.channel));
        if (room <= 0)
            return;
        const int written =
            ssh_channel_write(relay.channel, relay.buffered.constData(), uint32_t(room));
        if (written < 0) {
            relay.finished = true;
            return;
        }
        // A zero write makes no progress, so the rest waits for a later turn instead of spinning
        // here.
        if (written == 0)
            return;
        relay.buffered.remove(0, written);
    }
}

void TunnelRelay::service(TunnelRelayHandler& relay, short events) {
    if (!relay.active) {
        tryOpen(relay);
        if (relay.finished)
            return;
    }

    // Local side to channel. Before the channel is open, bytes wait in a bounded buffer.
    if ((events & (POLLIN | POLLHUP | POLLERR)) && !relay.localClosed) {
        // For example, with the channel not open and 250 KiB buffered, room is min(32 KiB, 6 KiB)
        // = 6 KiB. With the channel open, an empty buffer and a 10 KiB window, room is 10 KiB.
        qsizetype room =
            relay.active && relay.buffered.isEmpty()
                ? std::min<qsizetype>(chunkSize, ssh_channel_window_size(relay.channel))
                : std::min(chunkSize, earlyBufferLimit - relay.buffered.size());
        if (relay.active && !relay.buffered.isEmpty())
            room = 0;
        if (room > 0) {
            char data[chunkSize];
            const ssize_t n = recv(relay.socket, data, size_t(room), 0);
            if (n > 0)
                relay.buffered.append(data, n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                relay.localClosed = true;
        } else if (events & (POLLHUP | POLLERR)) {
            // With no room to read, a hang-up or error still marks the local side closed.
            relay.localClosed = true;
        }
    }
    if (relay.active)
        flushToChannel(relay);

    // Channel to local side.
    if (relay.active && !relay.channelEnded) {
        char data[chunkSize];
        while (relay.toLocal.size() < toLocalLimit) {
            const int n = ssh_channel_read_nonblocking(relay.channel, data, sizeof data, 0);
            if (n > 0) {
                relay.toLocal.append(data, n);
                continue;
            }
            // A read of 0 only means nothing is waiting now; an error, EOF or close ends the
            // channel side.
            if (n < 0 || ssh_channel_is_eof(relay.channel) || ssh_channel_is_closed(relay.channel))
                relay.channelEnded = true;
            break;
        }
    }
    if (!relay.toLocal.isEmpty() && !relay.localClosed) {
        // One send per turn, with the remainder kept. MSG_NOSIGNAL keeps a peer that has gone away
        // from raising SIGPIPE.
        const ssize_t n = send(relay.socket, relay.toLocal.constData(),
                               size_t(relay.toLocal.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            relay.toLocal.remove(0, n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            relay.localClosed = true;
    }

    // A close on either side ends the pair, once what the other side must still get is out.
    if (relay.localClosed && relay.active && relay.buffered.isEmpty())
        relay.finished = true;
    if (relay.channelEnded && relay.toLocal.isEmpty())
        relay.finished = true;
    // With both sides ended, the pair finishes even with bytes left in either buffer, since
    // neither side can take them.
    if (relay.localClosed && relay.channelEnded)
        relay.finished = true;
}

void TunnelRelay::finish(TunnelRelayHandler& relay, bool sessionAlive) {
    // A channel can fail with its connection before the loop has looked at the session.
    if (!stopping_ && !ssh_is_connected(session_))
        sessionLost_ = true;
    closeSocket(relay.socket);
    if (relay.channel != nullptr) {
        if (sessionAlive && relay.active && !ssh_channel_is_closed(relay.channel))
            ssh_channel_close(relay.channel);
        ssh_channel_free(relay.channel);
        relay.channel = nullptr;
    }
}

} // namespace vorn
