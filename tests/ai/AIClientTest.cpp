#include "ai/AIClient.h"

#include "support/AwaitTask.h"
#include "support/PeakMemory.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include "net/HTTPAccess.h"
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace vorn;

namespace {

// A scripted HTTP peer on 127.0.0.1: it reads one request, answers with a head and body pieces
// written with small delays, then closes (or keeps the connection open). A piece waits while
// more than a megabyte of the last ones is still in the peer's buffer, and the peer counts what
// left it: what a client took in.
class LoopbackPeer : public QObject {
public:
    struct Piece {
        QByteArray bytes;
        int delayMs = 5;
    };

    LoopbackPeer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            socket_ = server_.nextPendingConnection();
            connect(socket_, &QTcpSocket::readyRead, this, &LoopbackPeer::onRequestBytes);
            connect(socket_, &QTcpSocket::bytesWritten, this,
                    [this](qint64 count) { sent_ += count; });
            connect(socket_, &QTcpSocket::disconnected, this, [this] { clientClosed_ = true; });
        });
    }

    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    void respond(int status, QList<Piece> body, bool closeAfter = true,
                 QByteArray contentType = "text/event-stream") {
        head_ = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType +
                "\r\nConnection: close\r\n\r\n";
        body_ = std::move(body);
        closeAfter_ = closeAfter;
    }

    const QByteArray& request() const { return request_; }
    bool clientClosed() const { return clientClosed_; }
    qint64 sent() const { return sent_; }

    // Spins the event loop until the peer sees the client close its end; the bound only stops a
    // client that never closes, so it is far from what a loaded machine takes.
    bool waitForClientClose(int timeoutMs = 30000) {
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (clientClosed_)
                loop.quit();
        });
        poll.start(5);
        if (!clientClosed_)
            loop.exec();
        return clientClosed_;
    }

private:
    void onRequestBytes() {
        request_ += socket_->readAll();
        const qsizetype headEnd = request_.indexOf("\r\n\r\n");
        if (headEnd < 0 || answered_)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : request_.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (request_.size() < headEnd + 4 + length)
            return;
        answered_ = true;
        socket_->write(head_);
        writeFrom(0);
    }

    void writeFrom(qsizetype index) {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
            return;
        if (index == body_.size()) {
            if (closeAfter_) {
                socket_->flush();
                socket_->disconnectFromHost();
            }
            return;
        }
        QTimer::singleShot(body_[index].delayMs, this, [this, index] {
            if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
                return;
            if (socket_->bytesToWrite() > 1024 * 1024)
                return writeFrom(index); // the client is not taking it: wait
            socket_->write(body_[index].bytes);
            socket_->flush();
            writeFrom(index + 1);
        });
    }

    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    QByteArray request_;
    QByteArray head_;
    QList<Piece> body_;
    bool closeAfter_ = true;
    bool answered_ = false;
    bool clientClosed_ = false;
    qint64 sent_ = 0;
};

struct Outcome {
    QStringList pieces;
    std::optional<AIError> error;
};

QCoro::Task<Outcome> collect(AIStream& stream) {
    Outcome outcome;
    while (std::optional<QString> piece = co_await stream.next())
        outcome.pieces.append(*piece);
    outcome.error = stream.error();
    co_return outcome;
}

QByteArray openAIDelta(const char* text) {
    return QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"") + text + "\"}}]}\n\n";
}

QByteArray anthropicDelta(const char* text) {
    return QByteArray("event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
                      "\"delta\":{\"type\":\"text_delta\",\"text\":\"") +
           text + "\"}}\n\n";
}

const QList<AIMessage> question = {{AIMessage::Role::system, "S"}, {AIMessage::Role::user, "Q"}};

class AIClientTest : public testing::Test {
protected:
    HTTPAccess network;
    AIClient client{network};
    LoopbackPeer peer;

    AIProvider compatible() const { return AIProvider::openAICompatible(peer.url("/v1"), "m"); }
};

} // namespace

TEST_F(AIClientTest, ThreeDeltasAndDoneGiveThreePiecesAndStopReading) {
    peer.respond(200, {{openAIDelta("Hel")},
                       {openAIDelta("lo")},
                       {openAIDelta(" there")},
                       {"data: [DONE]\n\n" + openAIDelta("after")}});
    auto stream = client.stream(compatible(), question, QStringLiteral("secret-key"));
    const Outcome outcome = test::await(collect(*stream));
    EXPECT_EQ(outcome.pieces, (QStringList{"Hel", "lo", " there"}));
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_TRUE(peer.request().startsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
    EXPECT_TRUE(peer.request().contains("Authorization: Bearer secret-key\r\n"));
    EXPECT_TRUE(peer.request().endsWith(compatible().makeRequest(question, "secret-key").body));
}

TEST_F(AIClientTest, AnswerWithoutEndEventEndsNormallyWithItsLastLine) {
    // Ollama's newline-delimited JSON, the last line without a line feed.
    peer.respond(200,
                 {{R"({"message":{"content":"a"}})"
                   "\n"},
                  {R"({"message":{"content":"b"}})"}},
                 true, "application/x-ndjson");
    auto stream = client.stream(AIProvider::ollama(peer.url("/"), "llama3"), question, "k");
    const Outcome outcome = test::await(collect(*stream));
    EXPECT_EQ(outcome.pieces, (QStringList{"a", "b"}));
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_TRUE(peer.request().startsWith("POST /api/chat HTTP/1.1\r\n"));
    EXPECT_FALSE(peer.request().contains("Authorization"));
}

TEST_F(AIClientTest, AnthropicErrorAfterTwoDeltas) {
    const QByteArray error =
        R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    peer.respond(200, {{anthropicDelta("one")},
                       {anthropicDelta("two")},
                       {"event: error\ndata: " + error + "\n\n"},
                       {anthropicDelta("three")}});
    AIRequest request = AIProvider::anthropic("claude").makeRequest(question, "k");
    request.url = peer.url("/v1/messages"); // the vendor host is never called
    auto stream = client.stream(request, AIProvider::anthropic("claude").makeParser());
    const Outcome outcome = test::await(collect(*stream));
    EXPECT_EQ(outcome.pieces, (QStringList{"one", "two"}));
    EXPECT_EQ(outcome.error, AIError::stream(QString::fromUtf8(error)));
    EXPECT_TRUE(peer.request().contains("x-api-key: k\r\n"));
}

TEST_F(AIClientTest, RefusedRequestGivesHttpErrorWithCappedBody) {
    const QByteArray body = R"({"error":{"message":"Incorrect API key provided"}})";
    peer.respond(401, {{body}}, true, "application/json");
    auto stream = client.stream(compatible(), question, "bad");
    const Outcome outcome = test::await(collect(*stream));
    EXPECT_TRUE(outcome.pieces.isEmpty());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, AIError::http(401, QString::fromUtf8(body)));
    EXPECT_EQ(outcome.error->userDescription(), "HTTP 401: Incorrect API key provided");
}

TEST_F(AIClientTest, ErrorBodiesAreKeptWholeUpToTheCapAndMarkedWhenCut) {
    const qsizetype cap = AIError::maxBodyBytes;
    const QByteArray euro = "\xe2\x82\xac"; // three bytes in UTF-8
    const struct {
        const char* name;
        QByteArray body;
        QString text; // what the error keeps
        bool cut;
    } cases[] = {
        {"a long body", QByteArray(5000, 'e'), QString(5000, u'e'), false},
        {"exactly the cap", QByteArray(cap, 'e'), QString(cap, u'e'), false},
        {"past the cap", QByteArray(200'000, 'e'), QString(cap, u'e'), true},
        // the cap falls inside the euro sign: the partial sequence is dropped, not garbled
        {"cut inside a character", QByteArray(cap - 1, 'e') + euro + "tail", QString(cap - 1, u'e'),
         true},
    };
    for (const auto& c : cases) {
        LoopbackPeer server;
        server.respond(500, {{c.body}}, true, "text/plain");
        auto stream =
            client.stream(AIProvider::openAICompatible(server.url("/"), "m"), question, {});
        const Outcome outcome = test::await(collect(*stream));
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->status, 500) << c.name;
        EXPECT_EQ(outcome.error->text, c.text) << c.name;
        EXPECT_EQ(outcome.error->bodyCut, c.cut) << c.name;
        const QString shown = outcome.error->userDescription();
        EXPECT_TRUE(shown.startsWith("HTTP 500: " + c.text)) << c.name;
        EXPECT_EQ(shown.endsWith(QStringLiteral("(cut after 64 KB)")), c.cut) << c.name;
    }
}

TEST_F(AIClientTest, CancellingMidStreamClosesTheSocket) {
    peer.respond(200, {{openAIDelta("first")}, {openAIDelta("second"), 10'000}}, false);
    auto stream = client.stream(compatible(), question, {});
    const std::optional<QString> first = test::await(stream->next());
    EXPECT_EQ(first, QStringLiteral("first"));
    stream->cancel();
    EXPECT_EQ(test::await(stream->next()), std::nullopt);
    EXPECT_EQ(stream->error(), AIError::cancelled());
    EXPECT_TRUE(peer.waitForClientClose());
}

TEST_F(AIClientTest, DroppingTheStreamClosesTheSocket) {
    peer.respond(200, {{openAIDelta("first")}, {openAIDelta("second"), 10'000}}, false);
    auto stream = client.stream(compatible(), question, {});
    EXPECT_EQ(test::await(stream->next()), QStringLiteral("first"));
    stream.reset();
    EXPECT_TRUE(peer.waitForClientClose());
}

// The manager deletes its replies when it goes first: the stream ends and may still be dropped.
TEST_F(AIClientTest, StreamOutlivingItsNetworkManagerEndsCancelled) {
    peer.respond(200, {{openAIDelta("first")}, {openAIDelta("second"), 10'000}}, false);
    auto manager = std::make_unique<HTTPAccess>();
    const AIClient ownClient(*manager);
    auto stream = ownClient.stream(compatible(), question, {});
    EXPECT_EQ(test::await(stream->next()), QStringLiteral("first"));
    manager.reset();
    EXPECT_EQ(test::await(stream->next()), std::nullopt);
    EXPECT_EQ(stream->error(), AIError::cancelled());
    stream.reset();
}

// A refused connection names the endpoint's host and port, for an answer and for the model list.
TEST_F(AIClientTest, ConnectionRefusedNamesHostAndPort) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const AIProvider provider =
        AIProvider::openAICompatible(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)), "m");
    const AIError expected =
        AIError::transport(QStringLiteral("Connection refused by 127.0.0.1 port %1").arg(port));
    auto refused = client.stream(provider, question, {});
    const Outcome none = test::await(collect(*refused));
    EXPECT_TRUE(none.pieces.isEmpty());
    EXPECT_EQ(none.error, expected);
    const auto models = test::await(client.listModels(provider, std::nullopt));
    ASSERT_FALSE(models.ok());
    EXPECT_EQ(models.error(), expected);
}

// What stood in the provider's place answered with an error page: its status and title are
// shown, not its markup; a host name that cannot be resolved is named.
TEST_F(AIClientTest, ErrorPagesShowTheirTitleAndAnUnknownHostIsNamed) {
    const QByteArray page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>503 Service Temporarily Unavailable &#8211; gateway</title>\n"
        "<style>body{font:13px sans-serif}</style>\n</head>\n<body><h1>"
        "Service Temporarily Unavailable</h1></body>\n</html>\n";
    peer.respond(503, {{page}}, true, "text/html; charset=utf-8");
    auto stream = client.stream(compatible(), question, {});
    const Outcome outcome = test::await(collect(*stream));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->userDescription(),
              QStringLiteral("HTTP 503: 503 Service Temporarily Unavailable \u2013 gateway"));

    const auto models = test::await(client.listModels(
        AIProvider::openAICompatible(QUrl("http://models.vorn-test.invalid/v1"), "m"), {}));
    ASSERT_FALSE(models.ok());
    EXPECT_EQ(models.error().kind, AIError::Kind::transport);
    EXPECT_EQ(models.error().userDescription(), "Host models.vorn-test.invalid not found");
}

TEST_F(AIClientTest, ListModels) {
    peer.respond(200, {{R"({"data":[{"id":"gpt-a"},{"id":"gpt-b"}]})"}}, true, "application/json");
    const auto models = test::await(client.listModels(compatible(), QStringLiteral("k")));
    ASSERT_TRUE(models.ok());
    EXPECT_EQ(*models, (QStringList{"gpt-a", "gpt-b"}));
    EXPECT_TRUE(peer.request().startsWith("GET /v1/models HTTP/1.1\r\n"));

    // What answered with a success that is no model list was not the service: that is said, not
    // shown as a service without models.
    const AIError unreadable =
        AIError::unreadable("The server's answer could not be read as a list of models.");
    LoopbackPeer notJSON;
    notJSON.respond(200, {{"<html><body>Welcome to the captive portal</body></html>"}}, true,
                    "text/html");
    const auto page = test::await(
        client.listModels(AIProvider::openAICompatible(notJSON.url("/v1/"), "m"), std::nullopt));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(), unreadable);
    EXPECT_EQ(page.error().userDescription(),
              "The server's answer could not be read as a list of models.");

    LoopbackPeer noList;
    noList.respond(200, {{R"({"object":"list"})"}}, true, "application/json");
    const auto object = test::await(
        client.listModels(AIProvider::openAICompatible(noList.url("/v1/"), "m"), std::nullopt));
    ASSERT_FALSE(object.ok());
    EXPECT_EQ(object.error(), unreadable);

    LoopbackPeer none;
    none.respond(200, {{R"({"object":"list","data":[]})"}}, true, "application/json");
    const auto empty = test::await(
        client.listModels(AIProvider::openAICompatible(none.url("/v1/"), "m"), std::nullopt));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());

    LoopbackPeer missing;
    missing.respond(404, {{"no such path"}}, true, "text/plain");
    const auto refused = test::await(
        client.listModels(AIProvider::openAICompatible(missing.url("/v1"), "m"), std::nullopt));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AIError::http(404, "no such path"));
}

TEST_F(AIClientTest, ListOllamaModels) {
    for (const char* path : {"", "/"}) {
        LoopbackPeer ollama;
        ollama.respond(200, {{R"({"models":[{"name":"llama3:8b"},{"name":"qwen"}]})"}}, true,
                       "application/json");
        const auto models = test::await(client.listOllamaModels(ollama.url(path)));
        ASSERT_TRUE(models.ok());
        EXPECT_EQ(*models, (QStringList{"llama3:8b", "qwen"}));
        EXPECT_TRUE(ollama.request().startsWith("GET /api/tags HTTP/1.1\r\n"));
    }
    LoopbackPeer notOllama;
    notOllama.respond(200, {{"It works!"}}, true, "text/plain");
    const auto models = test::await(client.listOllamaModels(notOllama.url("/")));
    ASSERT_FALSE(models.ok());
    EXPECT_EQ(models.error(),
              AIError::unreadable("The server's answer could not be read as a list of models."));
}

namespace {

// One megabyte of the byte, shared by every piece so the peer itself holds no more than that.
QList<LoopbackPeer::Piece> megabytes(int count, char byte) {
    const QByteArray one(1024 * 1024, byte);
    return QList<LoopbackPeer::Piece>(count, LoopbackPeer::Piece{one, 1});
}

} // namespace

// Bodies are capped while they are read, not after, whatever the status: a peer offering a
// gigabyte costs at most the cap (resident size as the oracle; what left the peer shows the client
// stopped taking it) and gets a clear sentence.
TEST_F(AIClientTest, RepliesAreCappedWhileTheyAreRead) {
    const qint64 before = test::peakResidentBytes();
    const qint64 taken = qint64(64) * 1024 * 1024; // far below every body, far above socket buffers
    peer.respond(200, megabytes(1024, ' '), true, "application/json");
    const auto models = test::await(client.listModels(compatible(), QStringLiteral("k")));
    ASSERT_FALSE(models.ok());
    EXPECT_EQ(models.error(), AIError::transport("The server's answer is larger than 16 MB."));
    EXPECT_TRUE(peer.waitForClientClose());
    EXPECT_LT(peer.sent(), taken);

    LoopbackPeer refused;
    refused.respond(500, megabytes(128, 'e'), true, "text/plain");
    const auto error = test::await(
        client.listModels(AIProvider::openAICompatible(refused.url("/v1"), "m"), std::nullopt));
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().status, 500);
    EXPECT_EQ(error.error().text.size(), AIError::maxBodyBytes);
    EXPECT_TRUE(error.error().bodyCut) << "a refusal cut at its cap must say it was cut";
    EXPECT_TRUE(refused.waitForClientClose());
    EXPECT_LT(refused.sent(), taken);

    // A refused key's answer is read like any other, by the model list and by the stream.
    for (const int status : {401, 407}) {
        LoopbackPeer listing;
        listing.respond(status, megabytes(1024, 'u'), true, "application/json");
        const auto list = test::await(
            client.listModels(AIProvider::openAICompatible(listing.url("/v1"), "m"), "k"));
        ASSERT_FALSE(list.ok()) << status;
        EXPECT_EQ(list.error().status, status);
        EXPECT_EQ(list.error().text.size(), AIError::maxBodyBytes) << status;
        EXPECT_TRUE(list.error().bodyCut) << status;
        EXPECT_TRUE(listing.waitForClientClose()) << status;
        EXPECT_LT(listing.sent(), taken) << status;

        LoopbackPeer streaming;
        streaming.respond(status, megabytes(1024, 'u'), true, "application/json");
        auto stream =
            client.stream(AIProvider::openAICompatible(streaming.url("/v1"), "m"), question, "k");
        const Outcome outcome = test::await(collect(*stream));
        ASSERT_TRUE(outcome.error) << status;
        EXPECT_EQ(outcome.error->status, status);
        EXPECT_TRUE(outcome.error->bodyCut) << status;
        EXPECT_TRUE(streaming.waitForClientClose()) << status;
        EXPECT_LT(streaming.sent(), taken) << status;
    }

    // A stream line that never ends.
    LoopbackPeer endless;
    endless.respond(200, megabytes(1024, 'x'));
    auto stream =
        client.stream(AIProvider::openAICompatible(endless.url("/v1"), "m"), question, {});
    const Outcome outcome = test::await(collect(*stream));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error,
              AIError::transport("A line of the answer passed 16 MB without ending; the answer "
                                 "was stopped."));
    EXPECT_TRUE(endless.waitForClientClose());
    EXPECT_LT(endless.sent(), taken);
    EXPECT_LT(test::peakResidentBytes() - before, qint64(256) * 1024 * 1024);
}
