#pragma once

// Plain loopback sockets for the tunnel tests: a target server behind the tunnel, blocking
// clients, and what the kernel knows about this process's listeners and SSH connections.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::test {

// A TCP server on 127.0.0.1 that echoes what it receives, one thread per connection. With
// `closeOnFirstRead`, it closes each connection after the first bytes instead.
class EchoServer {
public:
    explicit EchoServer(bool closeOnFirstRead = false);
    ~EchoServer();

    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }
    int peerClosed() const { return m_peerClosed; } // connections that ended by the client's close
    qint64 receivedBytes() const { return m_receivedBytes; }

private:
    void serve(int fd);

    bool m_closeOnFirstRead;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_peerClosed{0};
    std::atomic<qint64> m_receivedBytes{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<int> m_connections;
    std::thread m_acceptor;
};

// A blocking client socket with a receive time-out; -1 when the connection failed.
int connectLoopback(quint16 port, int timeoutSeconds = 10);
bool sendAll(int fd, const QByteArray& data);
// Reads until `size` bytes came, the peer closed, or the time-out passed.
QByteArray receive(int fd, qsizetype size);
// True when the peer closed the connection (and nothing more arrived) within the time-out.
bool closedByPeer(int fd);

// TCP ports this process listens on, as `ss -ltnp` reports them.
QSet<quint16> listeningPorts();

// Process ids of the sshd processes that serve this process's connections to `sshdPort`.
QSet<int> sshdProcessesServingUs(quint16 sshdPort);

// Waits up to `seconds` for every process of `pids` to be gone.
bool processesGone(const QSet<int>& pids, int seconds = 10);

} // namespace vorn::test
