#pragma once

#include "core/Result.h"
#include "mcp/MCPServer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

class QThread;

namespace vorn {

// Why the agent endpoint could not start listening.
struct MCPHTTPServerError {
    QString message; // the network layer's own text

    QString userDescription() const;
    bool operator==(const MCPHTTPServerError&) const = default;
};

// The network end of one agent endpoint: HTTP/1.1 on 127.0.0.1 at a port the system chooses.
// Every request must be a POST to /mcp with a loopback Host of this port and the bearer token
// (and, from a browser, a loopback Origin of this port); the body of each such request goes to the
// protocol handler and its outcome back as the response. Sockets live on a thread of the server's
// own; each request is answered in a task there, one at a time per connection.
class MCPHTTPServer {
public:
    struct Limits {
        // Past this many open connections, the one idle longest is closed to make room; a
        // connection arriving while all are being answered is closed.
        int maxConnections = 512;
        // On a connection that has not yet sent a complete authorised request, a request must
        // be complete this long after its first bytes came, or the connection is closed.
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(5);
        // A connection waiting this long for its next request (or, once authorised, the rest of
        // it) is closed.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
        qint64 maxRequestSize = 1048576; // a larger request is closed without an answer
    };

    // Opens nothing yet.
    MCPHTTPServer(QString token, MCPServer mcp, Limits limits);
    MCPHTTPServer(QString token, MCPServer mcp)
        : MCPHTTPServer(std::move(token), std::move(mcp), Limits{}) {}
    // Stops and joins the thread. Answers still being worked out are dropped.
    ~MCPHTTPServer();
    MCPHTTPServer(const MCPHTTPServer&) = delete;
    MCPHTTPServer& operator=(const MCPHTTPServer&) = delete;

    // Starts listening and gives the port. Call once.
    QCoro::Task<Result<quint16, MCPHTTPServerError>> start();
    // Stops listening and closes every accepted connection, answered or not. Calling it again
    // does nothing.
    QCoro::Task<void> stop();

    const QString& token() const { return token_; }

private:
    class Listener;

    QString token_;
    std::unique_ptr<QThread> thread_;
    Listener* listener_ = nullptr; // lives on thread_, deleted when it finishes
};

} // namespace vorn
