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

    quint16 port() const { return port_; }
    int accepted() const { return accepted_; }
    int peerClosed() const { return peerClosed_; } // connections that ended by the client's close
    qint64 receivedBytes() const { return receivedBytes_; }

private:
    void serve(int fd);

    bool closeOnFirstRead_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> peerClosed_{0};
    std::atomic<qint64> receivedBytes_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> connections_;
    std::thread acceptor_;
};

// A listening socket on 127.0.0.1 with a port of the kernel's choice, which `port` receives.
int listenLoopback(quint16& port);
// A blocking client socket with a receive time-out; -1 when the connection failed.
int connectLoopback(quint16 port, int timeoutSeconds = 10);
bool sendAll(int fd, const QByteArray& data);
// Reads until `size` bytes came, the peer closed, or the time-out passed.
QByteArray receive(int fd, qsizetype size);
// True when the peer closed the connection (and nothing more arrived) within the time-out.
bool closedByPeer(int fd);

// Another thread that opens and closes descriptors all the time, as a busy program's threads
// do, and checks that each it holds stays its own until it closes it: the same pipe (by inode),
// and a byte written comes out of the other end. A descriptor closed or replaced under it is
// counted and never closed by it, since its number may belong to someone else by then.
class DescriptorWitness {
public:
    DescriptorWitness();
    ~DescriptorWitness(); // stops and closes what it holds

    int spoiled() const { return spoiled_; }
    QString firstSpoiled() const;

private:
    void run();

    std::atomic<bool> stopping_{false};
    std::atomic<int> spoiled_{0};
    mutable std::mutex mutex_;
    QString first_;
    std::thread thread_;
};

// The number of descriptors this process holds.
int openDescriptors();

// TCP ports this process listens on, as `ss -ltnp` reports them.
QSet<quint16> listeningPorts();

// Process ids of the sshd processes that serve this process's connections to `sshdPort`.
QSet<int> sshdProcessesServingUs(quint16 sshdPort);

// Waits up to `seconds` for every process of `pids` to be gone.
bool processesGone(const QSet<int>& pids, int seconds = 10);

} // namespace vorn::test
