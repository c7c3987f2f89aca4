/*
 * Tests HTTPReply, as HTTPAccess hands it out, against loopback peers that speak raw bytes.
 * RawPeer writes a scripted answer in timed pieces and can follow it with a paced flood, so
 * framing, interim answers, malformed heads, redirects, a proxy tunnel, back-pressure and TLS can
 * each be set up exactly. fetch waits for a reply to finish and gathers its status, body and error
 * into an Outcome for comparison.
 */
#include "net/HTTPReply.h"
#include "net/HTTPAccess.h"
#include "net/HTTPResponseReader.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace vorn;

namespace {

// A peer on 127.0.0.1 that answers the first request with raw bytes: the given pieces a few
// milliseconds apart, then a body of `floodBytes` in 1 MB writes, each once the last has left its
// buffer, so it sends no faster than the client takes. It closes after the last byte unless told
// to hold the connection open; it counts what actually left it. Later connections, if it is told
// what to answer them, get that at once and are closed.
class RawPeer : public QObject {
public:
    // A floodBytes of zero means no flood, and holdOpen decides whether the peer closes after its
    // pieces. Listening without a port lets the system choose a free one, which url() reads back.
    explicit RawPeer(QList<QByteArray> pieces, bool holdOpen = false, qint64 floodBytes = 0)
        : pieces_(std::move(pieces)), holdOpen_(holdOpen), floodLeft_(floodBytes) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            // A connection after the first, or one arriving once the first has ended, is served by
            // answerLater, so the scripted pieces go out on one connection only.
            if (socket_ || clientClosed_)
                return answerLater(socket);
            socket_ = socket;
            connect(socket_, &QTcpSocket::readyRead, this, [this] {
                request_ += socket_->readAll();
                // The scripted answer starts once the request head is complete, at its first blank
                // line, and only once even if more bytes such as a body follow.
                if (!answered_ && request_.contains("\r\n\r\n")) {
                    answered_ = true;
                    writePiece(0);
                }
            });
            connect(socket_, &QTcpSocket::bytesWritten, this, [this](qint64 count) {
                sent_ += count;
                // Flooding goes on only when the previous write has fully left the socket buffer
                // and all pieces are out, so at most one 1 MB write waits in the peer's own buffer
                // at a time.
                if (floodLeft_ > 0 && socket_->bytesToWrite() == 0 && piecesDone_)
                    flood();
            });
            // Lets a test wait for the connection to end, as abort() should cause while the peer
            // is holding the connection open.
            connect(socket_, &QTcpSocket::disconnected, this, [this] { clientClosed_ = true; });
        });
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server_.serverPort()));
    }
    qint64 sent() const { return sent_; }
    bool clientClosed() const { return clientClosed_; }
    const QByteArray& request() const { return request_; }
    void answerLaterWith(QByteArray answer) { laterAnswer_ = std::move(answer); }
    const QList<QByteArray>& laterRequests() const { return laterRequests_; }

private:
    // Each later connection gets its own slot in laterRequests_, found by index, and is answered
    // with laterAnswer_ and closed as soon as its head is complete.
    void answerLater(QTcpSocket* socket) {
        const qsizetype index = laterRequests_.size();
        laterRequests_.append(QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] {
            // Checking for a complete head before appending means the answer goes out only on the
            // read that completes the head, never twice.
            const bool whole = laterRequests_[index].contains("\r\n\r\n");
            laterRequests_[index] += socket->readAll();
            if (!whole && laterRequests_[index].contains("\r\n\r\n")) {
                socket->write(laterAnswer_);
                socket->disconnectFromHost();
            }
        });
    }

    void writePiece(qsizetype index) {
        // QPointer turns null if the socket is deleted, and a disconnected peer gets nothing more;
        // either one ends the 5 ms chain early.
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
            return;
        if (index == pieces_.size()) {
            piecesDone_ = true;
            // With a flood pending the connection is not closed here, whatever holdOpen says, and
            // bytesWritten drives the flood from then on.
            if (floodLeft_ > 0)
                return flood();
            if (!holdOpen_)
                socket_->disconnectFromHost();
            return;
        }
        socket_->write(pieces_[index]);
        // Pieces go out 5 ms apart, so the reader can receive them in separate reads and must
        // resume parsing mid-line or mid-chunk.
        QTimer::singleShot(5, this, [this, index] { writePiece(index + 1); });
    }

    void flood() {
        // Writes at most 1 MB per call; a gigabyte flood takes 1024 such writes, each one started
        // from bytesWritten once the previous write has left.
        const qint64 size = std::min<qint64>(floodLeft_, megabyte_.size());
        floodLeft_ -= size;
        socket_->write(megabyte_.constData(), size);
    }

    QTcpServer server_;
    // Kept as a QPointer so that writePiece can tell when the socket has been deleted.
    QPointer<QTcpSocket> socket_;
    QList<QByteArray> pieces_;
    bool holdOpen_;
    qint64 floodLeft_;
    const QByteArray megabyte_ = QByteArray(1024 * 1024, 'z');
    QByteArray request_;
    bool answered_ = false;
    bool piecesDone_ = false;
    // Sums the counts the socket reports as written; tests compare it against a bound to show that
    // the client held the peer back.
    qint64 sent_ = 0;
    bool clientClosed_ = false;
    QByteArray laterAnswer_;
    QList<QByteArray> laterRequests_;
};

// A status of 0 stands for a reply that never got a status, as in the cases that fail before a
// head is complete.
struct Outcome {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString; // compared where a case names it
};

Outcome fetch(HTTPAccess& network, const RawPeer& peer) {
    // The reply is owned here and deleted on return, after its status, body and error have been
    // read.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(peer.url())));
    bool finished = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, [&finished] { finished = true; });
    // A timeout only records a failed expectation; the reply is then read as it stands.
    EXPECT_TRUE(test::waitUntil([&] { return finished; }));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->error(), reply->errorString()};
}

} // namespace

// The framings a server may use, interim answers and what is not HTTP, each read to its end:
// the answer ends where its head says, not when the peer closes (it holds the connection open).
TEST(HTTPReply, ReadsEachFramingToItsEnd) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray length = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n";
    // A case that fails after its head keeps its status, such as 200 for a bad chunk size, and a
    // 401 keeps its body. Failures found in or before the head leave status 0 and no body.
    const struct {
        const char* name;
        QList<QByteArray> pieces;
        bool holdOpen;
        Outcome expected;
    } cases[] = {
        {"chunks split anywhere, with an extension and a trailer",
         {chunked + "5;name=v", "alue\r\nhel", "lo\r", "\n6\r\n worl", "d\r\n0\r\nX-Sum: 1\r\n",
          "\r\n"},
         true,
         {200, "hello world"}},
        {"a length, more bytes after it ignored",
         {length + "hello ", "world and more"},
         true,
         {200, "hello world"}},
        {"an interim answer before the real one",
         {"HTTP/1.1 100 Continue\r\n\r\n", length + "hello world"},
         true,
         {200, "hello world"}},
        {"no body for 204", {"HTTP/1.1 204 No Content\r\n\r\n"}, true, {204, ""}},
        {"the body ends with the connection",
         {"HTTP/1.1 200 OK\r\n\r\nhello ", "world"},
         false,
         {200, "hello world"}},
        {"an error status keeps its body",
         {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 7\r\n\r\nbad key"},
         true,
         {401, "bad key", QNetworkReply::AuthenticationRequiredError}},
        {"a chunk size that is no number",
         {chunked + "zz\r\nhello\r\n"},
         true,
         {200, "", QNetworkReply::ProtocolFailure}},
        {"the peer closes inside the body",
         {length + "hello"},
         false,
         {200, "hello", QNetworkReply::RemoteHostClosedError}},
        {"the peer closes before any answer",
         {},
         false,
         {0, "", QNetworkReply::RemoteHostClosedError}},
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n"}, true, {0, "", QNetworkReply::ProtocolFailure}},
        {"lengths that differ",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 11\r\n\r\nhello world"},
         true,
         {0, "", QNetworkReply::ProtocolFailure}},
        {"a length and chunks",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok"
          "\r\n0\r\n\r\n"},
         true,
         {0, "", QNetworkReply::ProtocolFailure,
          "The server's answer has both a Content-Length and a Transfer-Encoding."}},
        {"headers past 64 KB",
         {"HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(HTTPResponseReader::Limits{}.headBytes, 'a') +
          "\r\n\r\n"},
         true,
         {0, "", QNetworkReply::ProtocolFailure}}, // a status is known once its head is whole
    };
    // One HTTPAccess serves every case in turn, each against a fresh peer.
    HTTPAccess network;
    for (const auto& c : cases) {
        RawPeer peer(c.pieces, c.holdOpen);
        const Outcome outcome = fetch(network, peer);
        EXPECT_EQ(outcome.status, c.expected.status) << c.name;
        EXPECT_EQ(outcome.body, c.expected.body) << c.name;
        EXPECT_EQ(outcome.error, c.expected.error) << c.name;
        // errorString is compared only where a case names one; most cases check the error code
        // alone.
        if (!c.expected.errorString.isEmpty()) {
            EXPECT_EQ(outcome.errorString, c.expected.errorString) << c.name;
        }
    }
}

TEST(HTTPReply, SendsTheRequestAsAskedAndFollowsOnlyAllowedRedirects) {
    // target answers the followed request; moved sends a 307 to target's URL, which differs from
    // its own only in port.
    RawPeer target({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    RawPeer moved({"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.url().toEncoded() +
                   "\r\nContent-Length: 0\r\n\r\n"});
    HTTPAccess network;
    QNetworkRequest request(moved.url());
    // These headers include every credential header the cross-origin follow later drops, plus one
    // header that carries no credential and must survive.
    request.setRawHeader("Authorization", "Bearer k");
    request.setRawHeader("x-api-key", "k2");
    request.setRawHeader("Cookie", "session=s");
    request.setRawHeader("Proxy-Authorization", "Basic p");
    request.setRawHeader("api-key", "k3");
    request.setRawHeader("x-goog-api-key", "k4");
    request.setRawHeader("anthropic-version", "2023-06-01");
    // The same-origin policy refuses this redirect because another port is another origin, so the
    // reply fails without contacting target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    std::unique_ptr<QNetworkReply> refused(network.post(request, QByteArray("{\"a\":1}")));
    ASSERT_TRUE(test::waitUntil([&] { return refused->isFinished(); }));
    EXPECT_EQ(refused->error(), QNetworkReply::InsecureRedirectError);
    EXPECT_TRUE(target.request().isEmpty()) << "another port is another origin";
    EXPECT_TRUE(moved.request().startsWith("POST /x HTTP/1.1\r\n"));
    EXPECT_TRUE(moved.request().contains("\r\nAuthorization: Bearer k\r\n"));
    EXPECT_TRUE(moved.request().contains("\r\nx-api-key: k2\r\n"));
    // The 7-byte body {"a":1} goes with its length and Connection: close, which asks the peer to
    // end the connection after its answer.
    EXPECT_TRUE(
        moved.request().endsWith("Content-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}"));

    // Followed to another origin, the request goes without its credentials.
    RawPeer movedAgain({"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.url().toEncoded() +
                        "\r\nContent-Length: 0\r\n\r\n"});
    request.setUrl(movedAgain.url());
    // NoLessSafe allows this http-to-http move, so the request is sent again, this time to target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> followed(network.post(request, QByteArray("{\"a\":1}")));
    ASSERT_TRUE(test::waitUntil([&] { return followed->isFinished(); }));
    EXPECT_EQ(followed->error(), QNetworkReply::NoError);
    EXPECT_EQ(followed->readAll(), "ok");
    EXPECT_EQ(followed->url(), target.url());
    const QByteArray first = movedAgain.request().toLower();
    const QByteArray second = target.request().toLower();
    // A 307 keeps the method and body, so the second request ends with the same seven bytes.
    EXPECT_TRUE(second.endsWith("\r\n\r\n{\"a\":1}")) << "307 repeats the request";
    // Each of these headers is in the first request and missing from the cross-origin one;
    // lower-casing both requests makes the check independent of header case.
    for (const char* header : {"authorization", "proxy-authorization", "cookie", "x-api-key",
                               "api-key", "x-goog-api-key"}) {
        const QByteArray line = QByteArray("\r\n") + header + ':';
        EXPECT_TRUE(first.contains(line)) << header;
        EXPECT_FALSE(second.contains(line)) << header;
    }
    // A header without credentials is kept across origins.
    EXPECT_TRUE(second.contains("\r\nanthropic-version: 2023-06-01\r\n"));
    // A finished reply closes as any device does.
    followed->close();
    EXPECT_FALSE(followed->isOpen());

    // Within its origin, a redirect keeps them.
    RawPeer here({"HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n"});
    // The 302 points to /y on the same peer. Its follow-up arrives on a new connection, which
    // answerLater serves, and the request, still under NoLessSafe, keeps its credentials.
    here.answerLaterWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    request.setUrl(here.url());
    std::unique_ptr<QNetworkReply> kept(network.get(request));
    ASSERT_TRUE(test::waitUntil([&] { return kept->isFinished(); }));
    EXPECT_EQ(kept->error(), QNetworkReply::NoError);
    ASSERT_EQ(here.laterRequests().size(), 1);
    const QByteArray again = here.laterRequests().first();
    // The original request was a GET, so the 302 repeats it as a GET at the new path.
    EXPECT_TRUE(again.startsWith("GET /y HTTP/1.1\r\n"));
    EXPECT_TRUE(again.contains("\r\nAuthorization: Bearer k\r\n"));
    EXPECT_TRUE(again.contains("\r\nx-api-key: k2\r\n"));
}

// Under the user-verified policy a redirect waits for the caller's redirectAllowed(), or for its
// abort().
TEST(HTTPReply, FollowsAUserVerifiedRedirectOnlyOnceAllowed) {
    RawPeer target({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    const QByteArray redirect =
        "HTTP/1.1 301 Moved Permanently\r\nLocation: " + target.url().toEncoded() +
        "\r\nContent-Length: 0\r\n\r\n";
    HTTPAccess network;
    network.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    // false runs before true because target is shared. After the allowed run, target.request() is
    // no longer empty, so with the order swapped the check that nothing reached target would fail.
    for (const bool allow : {false, true}) {
        RawPeer moved({redirect});
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(moved.url())));
        QList<QUrl> asked;
        QObject::connect(reply.get(), &QNetworkReply::redirected,
                         [&asked](const QUrl& url) { asked.append(url); });
        // redirected reports target's URL, and then for 300 ms nothing reaches target and the
        // reply stays unfinished, showing that it waits for the caller.
        ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty(); }));
        EXPECT_EQ(asked, QList<QUrl>{target.url()});
        EXPECT_FALSE(test::waitUntil([&] { return !target.request().isEmpty(); }, 300));
        EXPECT_FALSE(reply->isFinished());
        if (allow)
            emit reply->redirectAllowed();
        else
            reply->abort();
        ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
        // Aborting gives OperationCanceledError; allowing lets the reply finish normally with
        // target's body.
        EXPECT_EQ(reply->error(),
                  allow ? QNetworkReply::NoError : QNetworkReply::OperationCanceledError);
        if (allow) {
            EXPECT_EQ(reply->readAll(), "ok");
        }
        EXPECT_EQ(!target.request().isEmpty(), allow);
    }
}

// A chunk-size or trailer line that never ends meets its limit: the reply fails while the reader
// holds its bound, long before the peer has sent a gigabyte.
TEST(HTTPReply, ALineThatNeverEndsInAChunkedBodyFails) {
    constexpr qint64 gigabyte = qint64(1024) * 1024 * 1024;
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    HTTPAccess network;
    // The first start opens a chunk extension after "5;", the second opens a trailer value after
    // "X-Sum: ", and the gigabyte of 'z' that follows never ends that line.
    for (const QByteArray& start : {chunked + "5;", chunked + "2\r\nok\r\n0\r\nX-Sum: "}) {
        RawPeer peer({start}, true, gigabyte);
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(peer.url())));
        // Sixty seconds is only an outer bound; the checks below show the failure comes long
        // before the peer could send a gigabyte.
        ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 60000))
            << start.constData() << " sent " << peer.sent();
        EXPECT_EQ(reply->error(), QNetworkReply::ProtocolFailure);
        EXPECT_EQ(reply->errorString(), "The server sent an invalid chunk.");
        // Under 64 MB sent, against a 1 GB flood, shows that the reader rejected the line while
        // TCP was still holding the peer back.
        EXPECT_LT(peer.sent(), 64 * 1024 * 1024);
    }
}

// A proxy set on the manager carries the request, as it would for Qt's own replies: a peer the
// proxy reaches by name, never the network directly.
TEST(HTTPReply, GoesThroughTheManagersProxy) {
    // The peer acts as the proxy: its first piece answers the CONNECT, the second is the answer
    // inside the tunnel, and it stays open so the reply must finish by Content-Length.
    RawPeer proxy({"HTTP/1.1 200 Connection established\r\n\r\n",
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                  true);
    HTTPAccess network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                   quint16(proxy.url().port())));
    // A .invalid name never resolves, so a finished reply shows that the request went through the
    // proxy.
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://api.example.invalid/v1")))));
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), "ok");
    // The http URL has no port, so the tunnel is opened to the default port 80 and the GET follows
    // inside it.
    EXPECT_TRUE(proxy.request().startsWith("CONNECT api.example.invalid:80 HTTP/1.1\r\n"));
    EXPECT_TRUE(proxy.request().contains("GET /v1 HTTP/1.1\r\n"));
}

// A 401 answer is read at the reader's pace like any other: the reply never holds more than its
// read buffer, the peer is held back by TCP, and abort() closes the connection at once. (Qt's
// own reader keeps a 401 body whole before handing out a byte of it.)
TEST(HTTPReply, AnUnauthorizedFloodIsReadAtTheReadersPace) {
    constexpr qint64 gigabyte = qint64(1024) * 1024 * 1024;
    // A 256 KB read buffer, set against a Content-Length of 1 GB.
    constexpr qint64 limit = 256 * 1024;
    RawPeer peer({"HTTP/1.1 401 Unauthorized\r\nContent-Length: " + QByteArray::number(gigabyte) +
                  "\r\n\r\n"},
                 true, gigabyte);
    HTTPAccess network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(peer.url())));
    reply->setReadBufferSize(limit);
    // The wait ends once the reply holds its full read limit, and by then the status is known.
    ASSERT_TRUE(test::waitUntil([&] { return reply->bytesAvailable() >= limit; }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    // What the socket buffers of both ends hold, far below the body.
    EXPECT_LT(peer.sent(), 64 * 1024 * 1024);

    // Reading lets the rest come.
    qint64 read = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        // Each poll checks that the buffered amount stays under the read limit plus one socket
        // buffer plus 16 KB of slack, then reads 64 KB. Four times the limit, 1 MB, must come
        // through, which shows that reading lets the flood go on.
        EXPECT_LE(reply->bytesAvailable(), limit + HTTPReply::socketBuffer + 16 * 1024);
        read += reply->read(64 * 1024).size();
        return read >= 4 * limit;
    }));
    // Far less than the gigabyte has been read, so the reply is still unfinished when abort() is
    // called.
    EXPECT_FALSE(reply->isFinished());
    reply->abort();
    // The flooding peer never closes the connection itself, so seeing it end shows that abort()
    // closed it.
    EXPECT_TRUE(test::waitUntil([&] { return peer.clientClosed(); }));
    EXPECT_LT(peer.sent(), 64 * 1024 * 1024);
}

// https speaks TLS with the request's own trust: a certificate it trusts is accepted, one it does
// not is refused before a byte of the request is sent.
TEST(HTTPReply, SpeaksTLSWithTheRequestsTrust) {
    // VORN_TEST_DATA_DIR is a path prefix joined to the file name by string-literal concatenation.
    QFile certificateFile(QStringLiteral(VORN_TEST_DATA_DIR "/loopback-cert.pem"));
    QFile keyFile(QStringLiteral(VORN_TEST_DATA_DIR "/loopback-key.pem"));
    ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(certificateFile.readAll());
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificate(certificate);
    // The key is read as an elliptic-curve key in QSslKey's default PEM encoding.
    serving.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    QSslServer server;
    server.setSslConfiguration(serving);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray seen;
    // The server answers once the accumulated bytes end with a blank line; seen is shared across
    // connections, so it stays empty only if no request bytes ever arrive.
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, &seen] {
            seen += socket->readAll();
            if (seen.endsWith("\r\n\r\n")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                socket->disconnectFromHost();
            }
        });
    });
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort()));
    HTTPAccess network;

    std::unique_ptr<QNetworkReply> refused(network.get(QNetworkRequest(url)));
    ASSERT_TRUE(test::waitUntil([&] { return refused->isFinished(); }));
    // With the default configuration this certificate is not trusted, so the handshake fails, and
    // seen shows that no request bytes reached the server.
    EXPECT_EQ(refused->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(seen.isEmpty());

    QNetworkRequest trusting(url);
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    // Trust comes from the request's own configuration, which names this certificate as its only
    // CA.
    trust.setCaCertificates({certificate});
    trusting.setSslConfiguration(trust);
    std::unique_ptr<QNetworkReply> accepted(network.get(trusting));
    ASSERT_TRUE(test::waitUntil([&] { return accepted->isFinished(); }));
    EXPECT_EQ(accepted->error(), QNetworkReply::NoError) << accepted->errorString().toStdString();
    EXPECT_EQ(accepted->readAll(), "ok");
    // The request line and Host header are the first bytes the server reads after the handshake.
    EXPECT_TRUE(seen.startsWith("GET /x HTTP/1.1\r\nHost: 127.0.0.1:")) << seen.toStdString();
}
