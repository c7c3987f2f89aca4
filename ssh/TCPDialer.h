#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <mutex>
#include <vector>

struct addrinfo;

namespace vorn {

// Opens the TCP connection an SSH connection runs over, so that another thread can end the
// setting up at once: interrupt() ends a name lookup or a connect under way, and shuts down the
// socket handed out while it is still watched, which ends the SSH library's blocking calls on it.
// dial() and endWatch() are called by the one thread that sets up the connection.
class TCPDialer {
public:
    TCPDialer();
    ~TCPDialer();
    TCPDialer(const TCPDialer&) = delete;
    TCPDialer& operator=(const TCPDialer&) = delete;

    // A connected non-blocking socket, the caller's to close, watched until endWatch(); or why
    // none could be had, in the SSH library's own words ("Connection refused", "Timeout
    // connecting to …", "Failed to resolve hostname … (…)"). `timeout` covers the name lookup
    // and the connect; the addresses a name resolves to are tried in turn, each within an even
    // share of the time left, so one that never answers does not keep the others from a turn.
    Result<int, QString> dial(const QString& host, int port, std::chrono::milliseconds timeout);
    // As dial(), with numeric `addresses` in place of what `host` resolves to, in their order:
    // for tests, where no name resolves to several addresses of this machine.
    Result<int, QString> dial(const QString& host, const QList<QByteArray>& addresses, int port,
                              std::chrono::milliseconds timeout);
    // The connection is set up (or given up): interrupt() leaves its socket alone from now on.
    void endWatch();

    // From any thread, for good: the dial under way and every later one fail at once.
    void interrupt();
    bool interrupted() const;

    static inline const QString interruptedText = QStringLiteral("Connection interrupted");

private:
    enum class Wait { ready, interrupted, timedOut, failed };
    Wait waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;
    Result<int, QString> connectToAny(const std::vector<const ::addrinfo*>& addresses,
                                      const QString& host,
                                      std::chrono::steady_clock::time_point deadline);
    Result<int, QString> connectTo(const ::addrinfo& address, const QString& host,
                                   std::chrono::steady_clock::time_point deadline);

    mutable std::mutex lock_;
    bool interrupted_ = false;
    int wake_ = -1;    // an eventfd, readable once interrupted
    int watched_ = -1; // a second descriptor of the socket handed out, while watched
};

} // namespace vorn
