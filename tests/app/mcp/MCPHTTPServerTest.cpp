/*
 * Drives the loopback MCP HTTP endpoint end to end with raw bytes. A fixture starts an
 * MCPHTTPServer with a fixed bearer token, a stub tool dispatcher and chosen limits. Each test
 * then talks to it through the blocking Client, whose receive frames responses by the blank line
 * and Content-Length, so status, exact header lines and body can be checked. closedByServer tells
 * a server-side close apart from an answer. The cases cover routing by method, path, token, Host
 * and Origin, keep-alive and pipelining, size, table and idle limits, stop, and the same answers
 * as curl sees them.
 */
#include "app/mcp/MCPHTTPServer.h"

#include "support/AwaitTask.h"
#include "support/QtPrinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace vorn;
using namespace std::chrono_literals;
using vorn::test::await;

namespace {

// The server is built with this value and post puts it into the Authorization header, so both
// sides agree without any random generation.
const QString token = QStringLiteral("tok_abcdefghijklmnopqrstuvwxyz0123456789ABCD");

// Answers every tool call with the text ok and no error flag; the requests in this file are ping
// and a notification, so tool behaviour is never what is checked.
class NoTools : public MCPToolDispatcher {
public:
    QCoro::Task<MCPToolResult> callTool(QString, JSONValue::Object) override {
        co_return MCPToolResult{QStringLiteral("ok"), false};
    }
};

// Each call builds a new MCPServer around its own NoTools, so every test's server gets its own
// handler.
MCPServer handler() {
    return MCPServer(QStringLiteral("VornDB"), QStringLiteral("1.0"), std::make_shared<NoTools>());
}

struct Response {
    int status = 0;
    // Status line and headers, ending with the CRLF of the last header line but without the blank
    // line that follows it.
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server closed the connection without (further) answer

    // Matches one whole header line, exact in bytes and case. The leading CRLF is the end of the
    // line before, and head keeps the final CRLF, so the last header matches too; "Content-Length:
    // 0" does not match "Content-Length: 01".
    bool hasHeader(const QByteArray& line) const { return head.contains("\r\n" + line + "\r\n"); }
};

// A plain HTTP client over one loopback connection, blocking on the test thread.
class Client {
public:
    // A failed connect only records an expectation failure, so later calls on the unconnected
    // socket end as a closed response with status 0.
    explicit Client(quint16 port) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(socket.waitForConnected(3000));
    }

    // Blocks until the bytes are handed over or 3 s pass, so each piece of a split request is
    // written before the next send starts.
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.waitForBytesWritten(3000);
    }

    // The next response, or closed when the connection ends before one arrives.
    Response receive(int timeoutMs = 3000) {
        Response r;
        QElapsedTimer timer;
        timer.start();
        // end is the index of the CRLFCRLF ending the head and stays -1 until it is seen; length
        // is the parsed Content-Length and stays -1 until the head is parsed.
        qsizetype end = -1;
        qint64 length = -1;
        while (timer.elapsed() < timeoutMs) {
            // The assignment inside the condition runs only while end is negative, so the head is
            // parsed once per response.
            if (end < 0 && (end = buffer.indexOf("\r\n\r\n")) >= 0) {
                r.head = buffer.left(end + 2);
                // Bytes 9 to 11 are the code after "HTTP/1.1 ", so "HTTP/1.1 405 ..." gives 405.
                r.status = buffer.mid(9, 3).toInt();
                const qsizetype at = r.head.indexOf("Content-Length: ");
                // 16 is the length of "Content-Length: ", and the number runs to the next CRLF.
                // Without that header the body is taken as empty, so a body is read only when the
                // response announces its length.
                length =
                    at < 0 ? 0
                           : r.head.mid(at + 16, r.head.indexOf("\r\n", at) - at - 16).toLongLong();
            }
            // For example, end 100 and length 20 need 124 buffered bytes: the head, the 4-byte
            // terminator and the body. Only those bytes are removed, so a later response on the
            // same connection stays in buffer.
            if (end >= 0 && buffer.size() >= end + 4 + length) {
                r.body = buffer.mid(end + 4, length);
                buffer.remove(0, end + 4 + length);
                return r;
            }
            // Leaves early only when the peer is gone and nothing unread remains, so an answer
            // sent just before the close is still parsed.
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                break;
            // Short 50 ms waits keep the loop checking both the deadline and the socket state.
            if (socket.waitForReadyRead(50))
                buffer += socket.readAll();
        }
        // On timeout or close the bytes that did arrive stay in buffer for tests to inspect,
        // closed reports whether the connection ended, and status stays 0.
        buffer += socket.readAll();
        r.closed = socket.state() != QAbstractSocket::ConnectedState;
        return r;
    }

    // Any bytes the server sent before closing land in buffer; tests check that it is empty to
    // show the close came without any answer.
    bool closedByServer(int timeoutMs = 3000) {
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForDisconnected(timeoutMs);
        buffer += socket.readAll();
        return socket.state() != QAbstractSocket::ConnectedState;
    }

    QTcpSocket socket;
    QByteArray buffer;
};

// ping carries id 7, which every 200 answer must echo; the notification has no id and must get 202
// with no body.
const QByteArray ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
const QByteArray notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

class MCPHTTPServerTest : public ::testing::Test {
protected:
    // ASSERT here returns only from this helper, so a failed start leaves port at 0 and the test's
    // own requests then fail.
    void startWith(MCPHTTPServer::Limits limits) {
        server = std::make_unique<MCPHTTPServer>(token, handler(), limits);
        auto started = await(server->start());
        ASSERT_TRUE(started.ok()) << started.error().userDescription().toStdString();
        port = started.value();
        ASSERT_GT(port, 0);
    }

    // A request to the endpoint as an agent sends it; `host` empty: the listener's own.
    QByteArray post(const QByteArray& body, const QByteArray& extraHeaders = {},
                    const QByteArray& authorization = "Bearer " + token.toUtf8(),
                    QByteArray host = {}, const QByteArray& path = "/mcp") const {
        if (host.isEmpty())
            host = "127.0.0.1:" + QByteArray::number(port);
        QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!authorization.isEmpty())
            request += "Authorization: " + authorization + "\r\n";
        request += extraHeaders;
        // Content-Length always matches the body, so the server waits for missing bytes only when
        // a test sends a partial request by hand.
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return request;
    }

    std::unique_ptr<MCPHTTPServer> server;
    quint16 port = 0;
};

// The listening sockets of this process on the port, as the kernel lists them (hex address).
QStringList listeningAddresses(quint16 port) {
    QStringList addresses;
    // Reads both the IPv4 and IPv6 tables; a table that cannot be opened is skipped, and with
    // neither readable the list is empty.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            // simplified collapses the column padding, so fields[1] is the local hex address:port
            // and fields[3] is the hex state.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A") // LISTEN
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            // The port is compared after hex parsing, so port 8080 appears in the table as 1F90.
            if (local.size() == 2 && local[1].toUInt(nullptr, 16) == port)
                addresses << QString::fromLatin1(local[0]);
        }
    }
    return addresses;
}

} // namespace

TEST_F(MCPHTTPServerTest, AnswersByMethodTokenAndOrigin) {
    startWith({});
    // The list must hold exactly one entry, so no IPv6 or wildcard listener exists besides the
    // loopback one.
    EXPECT_EQ(listeningAddresses(port), QStringList{"0100007F"}); // 127.0.0.1 only

    Client client(port);
    const QByteArray origin = "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray localhost = "Origin: http://localhost:" + QByteArray::number(port) + "\r\n";
    // All cases run in order on one connection, so each one also shows that the answer before it,
    // including every 4xx, left the connection open. The GET case carries no Host header and still
    // gets 405.
    const struct {
        const char* name;
        QByteArray request;
        int status;
        QByteArray header;
    } cases[] = {
        {"GET with token",
         "GET /mcp HTTP/1.1\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n\r\n", 405,
         "Content-Length: 0"},
        {"no token", post(ping, {}, {}), 401, "WWW-Authenticate: Bearer"},
        {"wrong token", post(ping, {}, "Bearer nope"), 401, "WWW-Authenticate: Bearer"},
        {"foreign origin", post(ping, "Origin: http://evil.example\r\n"), 403, "Content-Length: 0"},
        {"other port", post(ping, "Origin: http://127.0.0.1:1\r\n"), 403, "Content-Length: 0"},
        {"ping", post(ping), 200, "Content-Type: application/json"},
        {"loopback origin", post(ping, origin), 200, "Content-Type: application/json"},
        {"localhost origin", post(ping, localhost), 200, "Connection: keep-alive"},
        {"notification", post(notification), 202, "Content-Length: 0"},
        {"bad body", post("nope"), 400, "Content-Type: application/json"},
        {"localhost host",
         post(ping, {}, "Bearer " + token.toUtf8(), "localhost:" + QByteArray::number(port)), 200,
         "Content-Type: application/json"},
        // A page on a rebound name sends its own name as Host.
        {"foreign host",
         post(ping, {}, "Bearer " + token.toUtf8(), "evil.example:" + QByteArray::number(port)),
         403, "Content-Length: 0"},
        {"host without port", post(ping, {}, "Bearer " + token.toUtf8(), "127.0.0.1"), 403,
         "Content-Length: 0"},
        {"two origins", post(ping, origin + "Origin: http://evil.example\r\n"), 403,
         "Content-Length: 0"},
        {"other path", post(ping, {}, "Bearer " + token.toUtf8(), {}, "/"), 404,
         "Content-Length: 0"},
        {"path with query", post(ping, {}, "Bearer " + token.toUtf8(), {}, "/mcp?x=1"), 200,
         "Content-Type: application/json"},
    };
    for (const auto& c : cases) {
        client.send(c.request);
        const Response r = client.receive();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.hasHeader(c.header)) << c.name << ": " << r.head.toStdString();
        // A 200 answer must hold the JSON-RPC reply to id 7 with an empty result object.
        if (c.status == 200) {
            EXPECT_TRUE(r.body.contains(R"("id":7)")) << c.name;
            EXPECT_TRUE(r.body.contains(R"("result":{})")) << c.name;
        }
        // The 202 answer to a notification must have neither a Content-Type nor a body.
        if (c.status == 202) {
            EXPECT_FALSE(r.head.contains("Content-Type")) << c.name;
            EXPECT_TRUE(r.body.isEmpty()) << c.name;
        }
    }
}

TEST_F(MCPHTTPServerTest, KeepsAliveClosesOnRequestAndReadsChunks) {
    startWith({});
    Client client(port);
    // A request in small pieces is answered once complete; the connection serves a second one.
    const QByteArray request = post(ping);
    // Pieces of 7 bytes with 2 ms gaps split the head and body over many reads, so the server has
    // to buffer until all Content-Length bytes are in.
    for (qsizetype i = 0; i < request.size(); i += 7) {
        client.send(request.mid(i, 7));
        QThread::msleep(2);
    }
    EXPECT_EQ(client.receive().status, 200);
    client.send(post(ping));
    EXPECT_EQ(client.receive().status, 200);

    // The client's Connection: close is echoed back, and the server then ends the connection
    // itself.
    client.send(post(ping, "Connection: close\r\n"));
    const Response last = client.receive();
    EXPECT_EQ(last.status, 200);
    EXPECT_TRUE(last.hasHeader("Connection: close"));
    EXPECT_TRUE(client.closedByServer());

    // Two requests in one write: the first is answered and the connection closed at once, so
    // the second fails instead of waiting.
    Client pipelined(port);
    // receive consumes only the first response, so an empty buffer after the close shows the
    // second request got no answer at all, not even an error.
    pipelined.send(post(ping) + post(ping));
    const Response first = pipelined.receive();
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.hasHeader("Connection: close"));
    EXPECT_TRUE(pipelined.closedByServer());
    EXPECT_TRUE(pipelined.buffer.isEmpty());
}

TEST_F(MCPHTTPServerTest, ClosesOversizedRequestsWithoutAnswer) {
    startWith({});
    Client client(port);
    // This body, with the headers on top, is refused by a close with no bytes sent back.
    const QByteArray big(1048576, 'x');
    client.send(post(big));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(client.buffer.isEmpty());

    Client announced(port);
    // Only the head is sent, and it announces one byte more than 1048576. The close without an
    // answer comes from the announced length alone, before any body arrives.
    announced.send("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n");
    EXPECT_TRUE(announced.closedByServer());
    EXPECT_TRUE(announced.buffer.isEmpty());
}

TEST_F(MCPHTTPServerTest, FullTableClosesTheOldestIdleConnection) {
    // A table of three connections, a 500 ms short wait, a 1500 ms idle wait, and 1048576 as the
    // last limit.
    startWith({3, 500ms, 1500ms, 1048576});
    std::vector<std::unique_ptr<Client>> clients;
    // The clients are served one after another and then left idle, so clients[0] has been idle
    // longest.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->send(post(ping));
        EXPECT_EQ(clients.back()->receive().status, 200);
    }
    // The table is full: the newcomer is served, the connection idle longest makes room.
    Client newcomer(port);
    newcomer.send(post(ping));
    EXPECT_EQ(newcomer.receive().status, 200);
    // Only the connection idle longest is evicted; clients[1], idle almost as long, is still
    // served afterwards.
    EXPECT_TRUE(clients[0]->closedByServer());
    clients[1]->send(post(ping));
    EXPECT_EQ(clients[1]->receive().status, 200);

    // Idle connections, and one stuck halfway through a request, are closed after the timeout.
    clients[2]->send("POST / HTTP/1.1\r\nContent-Le");
    // clients[2] now holds a half-sent head, and clients[1] is idle again. The 5000 ms wait is
    // well above the 1500 ms idle wait, so both must be closed within it.
    for (std::size_t i = 1; i < clients.size(); ++i)
        EXPECT_TRUE(clients[i]->closedByServer(5000));
}

// A local process holding many silent sockets cannot lock an agent out: the connections idle
// longest make room for the agent, and the silent ones are closed after the idle wait.
TEST_F(MCPHTTPServerTest, AFloodOfIdleSocketsDoesNotStopAnAgent) {
    // 200 sockets against 64 slots: most are evicted as newer ones connect.
    startWith({64, 1000ms, 1500ms, 1048576});
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 200; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(flood.back()->waitForConnected(3000));
        // Odd-numbered sockets send a request without a token first, so the flood holds both
        // connections that never spoke and connections that were refused and then went silent.
        if (i % 2)
            flood.back()->write(post(ping, {}, {})); // answered 401, then kept silent
    }
    Client agent(port);
    agent.send(post(ping));
    EXPECT_EQ(agent.receive().status, 200);

    // Every flood socket must end up closed within 5 s, either by eviction or by the idle wait.
    for (auto& socket : flood) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->waitForDisconnected(5000);
        EXPECT_NE(socket->state(), QAbstractSocket::ConnectedState);
    }
    // A new connection after the flood is served, so nothing from the flood keeps holding a slot.
    Client later(port);
    later.send(post(ping));
    EXPECT_EQ(later.receive().status, 200);
}

// An agent's HTTP pool opens a connection and may use it only seconds later (on a busy machine,
// after the short wait for a request): it is kept until the idle wait. A request once begun on a
// connection without an authorised request must still be complete within the short wait.
TEST_F(MCPHTTPServerTest, TimesTheRequestNotTheWaitBeforeIt) {
    // A 30 s idle wait keeps idle closes out of this test; only the 500 ms short wait is in play.
    startWith({8, 500ms, 30s, 1048576});
    // Connects and sends nothing until after the sleep.
    Client unused(port);
    Client refused(port);
    // An authorised GET refused with 405, so this connection has had no authorised request when
    // the sleep starts.
    refused.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n\r\n");
    EXPECT_EQ(refused.receive().status, 405);
    QThread::msleep(1500); // three times the short wait
    // Both connections are still open after 1500 ms, because neither had begun a request when the
    // wait started.
    unused.send(post(notification));
    EXPECT_EQ(unused.receive().status, 202);
    refused.send(post(ping));
    EXPECT_EQ(refused.receive().status, 200);

    // Sends only a request line and stops. The short wait must close it long before the 30 s idle
    // wait, and the 10000 ms bound leaves room for a busy machine.
    Client dribbling(port);
    QElapsedTimer clock;
    clock.start();
    dribbling.send("POST /mcp HTTP/1.1\r\n");
    EXPECT_TRUE(dribbling.closedByServer(10000));
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(MCPHTTPServerTest, StopClosesOpenConnections) {
    startWith({});
    Client open(port);
    open.send(post(ping));
    EXPECT_EQ(open.receive().status, 200);
    Client halfway(port);
    // Left in the middle of a head, so stop must also close connections that have not finished a
    // request.
    halfway.send("POST / HTTP/1.1\r\n");

    await(server->stop());
    EXPECT_TRUE(open.closedByServer());
    EXPECT_TRUE(halfway.closedByServer());
    // A second stop on a stopped server has no visible effect and must not block.
    await(server->stop()); // again: nothing happens

    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    // After stop, either the connect fails or nothing is answered within 300 ms.
    EXPECT_FALSE(late.waitForConnected(1000) && late.waitForReadyRead(300));
}

// The same answers as an ordinary HTTP client sees them.
TEST_F(MCPHTTPServerTest, CurlSeesTheStatusCodes) {
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        GTEST_SKIP() << "curl is not installed";
    startWith({});
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    const QString bearer = QStringLiteral("Authorization: Bearer ") + token;
    const auto curl = [&](QStringList arguments) {
        QProcess process;
        // -s silences progress, -D - writes the response headers to stdout, -o /dev/null drops the
        // body, and -w appends the status code. The output is the headers followed by the code,
        // hence the endsWith checks.
        process.start(QStringLiteral("curl"),
                      QStringList{"-s", "-D", "-", "-o", "/dev/null", "-w", "%{http_code}"} +
                          arguments + QStringList{url});
        EXPECT_TRUE(process.waitForFinished(10000));
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    // -d makes curl POST the data that follows it.
    const QString post = QStringLiteral("-d");
    // Without -d curl sends a GET, which is answered with 405 even when the token is given.
    EXPECT_TRUE(curl({"-H", bearer}).endsWith("405"));
    // No bearer header here, so the answer is 401 with the challenge header.
    const QString unauthorized = curl({post, QString::fromUtf8(ping)});
    EXPECT_TRUE(unauthorized.endsWith("401"));
    EXPECT_TRUE(unauthorized.contains("WWW-Authenticate: Bearer"));
    EXPECT_TRUE(
        curl({"-H", bearer, "-H", "Origin: http://evil.example", post, QString::fromUtf8(ping)})
            .endsWith("403"));
    EXPECT_TRUE(curl({"-H", bearer, post, QString::fromUtf8(ping)}).endsWith("200"));
    EXPECT_TRUE(curl({"-H", bearer, post, QString::fromUtf8(notification)}).endsWith("202"));
}
