/*
 * Exercises EmbeddingsClient in two ways: through real HTTP to local test peers, and directly
 * through its static parseSingle, vectorText and request helpers. It pins the request shape, which
 * item of the data array is chosen, how each failure form maps to an EmbeddingsError and its user
 * text, and the pgvector literal format. It also pins redirect handling, refusal of endpoints
 * before sending, the timeout and the reply size cap. Network cases create a fresh peer each, so
 * request logs never mix, and block on the client's task through test::await.
 */
#include "embeddings/EmbeddingsClient.h"

#include "core/ServiceFailureText.h"
#include "net/HTTPAccess.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHTTPPeer.h"
#include "support/PeakMemory.h"
#include "support/QtPrinters.h"
#include "support/ScriptedHTTPServer.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTcpServer>

#include <cmath>
#include <limits>

using namespace vorn;
using vorn::test::LoopbackHTTPPeer;

namespace {

// Builds a configuration with a fixed model name; the key and dimensions are absent unless passed.
EmbeddingsClient::Configuration configuration(QUrl base, std::optional<QString> key = {},
                                              std::optional<qint64> dimensions = {}) {
    return {std::move(base), QStringLiteral("text-embedding-3-small"), std::move(key), dimensions,
            30};
}

// Constructs a client per call on the caller's HTTPAccess and blocks until the embed task yields
// its result.
Result<QList<double>, EmbeddingsError> embed(HTTPAccess& network,
                                             const EmbeddingsClient::Configuration& config,
                                             const QString& text = QStringLiteral("vorn")) {
    return vorn::test::await(EmbeddingsClient(config, network).embed(text));
}

// Turns a result into its user-facing text, or "<succeeded>" on success, so that string
// comparisons show what went wrong.
QString failure(const Result<QList<double>, EmbeddingsError>& result) {
    return result ? QStringLiteral("<succeeded>") : result.error().userDescription();
}

} // namespace

TEST(EmbeddingsClient, PostsModelAndInputWithBearerTokenToTheEmbeddingsPath) {
    struct Case {
        QString basePath;
        std::optional<QString> key;
        std::optional<qint64> dimensions;
        QByteArray authorization;
        QByteArray body;
    };
    // Base paths "/v1" and "/v1/" both reach "/v1/embeddings" without a doubled slash, and an
    // empty base path reaches "/embeddings". With no key, the header is "Bearer unused".
    // "dimensions" is sent only when set.
    const QList<Case> cases{
        {"/v1", std::nullopt, std::nullopt, "Bearer unused",
         R"({"model":"text-embedding-3-small","input":["caf\u00e9 \"q\""]})"},
        {"/v1/", QStringLiteral("sk-1"), 256, "Bearer sk-1",
         R"({"model":"text-embedding-3-small","input":["caf\u00e9 \"q\""],"dimensions":256})"},
        {"", QStringLiteral("sk-2"), std::nullopt, "Bearer sk-2",
         R"({"model":"text-embedding-3-small","input":["caf\u00e9 \"q\""]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.basePath.toStdString());
        LoopbackHTTPPeer peer;
        peer.setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"index":0,"embedding":[1,2.5]}]})"));
        HTTPAccess network;
        const auto result = embed(network, configuration(peer.url(c.basePath), c.key, c.dimensions),
                                  QStringLiteral("café \"q\""));
        ASSERT_TRUE(result) << failure(result).toStdString();
        EXPECT_EQ(*result, (QList<double>{1, 2.5}));
        ASSERT_EQ(peer.requests().size(), 1);
        const auto& seen = peer.requests().first();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.path, c.basePath.isEmpty() ? "/embeddings" : "/v1/embeddings");
        EXPECT_EQ(seen.headers.value("authorization"), c.authorization);
        EXPECT_EQ(seen.headers.value("content-type"), "application/json");
        // The body is the JSON text the server reads; compare the parsed forms.
        EXPECT_EQ(QJsonDocument::fromJson(seen.body), QJsonDocument::fromJson(c.body))
            << seen.body.toStdString();
        // Offset 1 means "model" directly follows the opening brace, as the first member.
        EXPECT_EQ(seen.body.indexOf("\"model\""), 1) << "members keep their order";
        // The body is compact JSON with no line breaks.
        EXPECT_FALSE(seen.body.contains('\n'));
    }
}

// parseSingle picks the item with the smallest index. An item with no index wins over one with
// index 2, and two items without an index yield the first. A null index is accepted, other
// top-level members are ignored, and an empty embedding is a valid empty vector.
TEST(EmbeddingsClient, ChoosesTheItemWithTheSmallestIndex) {
    struct Case {
        const char* body;
        QList<double> expected;
    };
    const QList<Case> cases{
        {R"({"data":[{"index":1,"embedding":[1]},{"index":0,"embedding":[0]}]})", {0}},
        {R"({"data":[{"embedding":[7]},{"embedding":[8]}]})", {7}},
        {R"({"data":[{"index":2,"embedding":[2]},{"embedding":[9]}]})", {9}},
        {R"({"data":[{"index":null,"embedding":[3,-0.5]}],"model":"m","usage":{}})", {3, -0.5}},
        {R"({"data":[{"index":0,"embedding":[]}]})", {}},
    };
    for (const Case& c : cases) {
        const auto result = EmbeddingsClient::parseSingle(c.body, 200);
        ASSERT_TRUE(result) << c.body << " " << failure(result).toStdString();
        EXPECT_EQ(*result, c.expected) << c.body;
    }
}

TEST(EmbeddingsClient, ReadsEachErrorForm) {
    const QByteArray long404 = R"({"error":{"message":"gone","code":404}})" + QByteArray(400, 'x');
    // 299 one-byte characters, then a two-byte one cut in half at byte 300.
    const QByteArray cutCharacter = QByteArray(299, 'a') + "\xc3\xa9";
    struct Case {
        QByteArray body;
        int status;
        EmbeddingsError expected;
        QString shown;
    };
    // The table maps failure forms as follows. Empty data gives emptyResponse. Non-JSON, a missing
    // embedding, a base64 string embedding, a fractional index and a non-number element in any
    // item (even one not chosen) give malformedResponse. A 204 is still parsed as a reply. An
    // error with a message, or an error string, gives provider. Anything else under a failure
    // status gives httpStatus with the first 300 bytes of the body.
    const QList<Case> cases{
        {R"({"data":[]})", 200, EmbeddingsError::emptyResponse(),
         "The endpoint returned no embedding."},
        {"not json", 200, EmbeddingsError::malformedResponse(),
         "The endpoint's response was not OpenAI-compatible."},
        {R"({"data":[{"index":0}]})", 204, EmbeddingsError::malformedResponse(), {}},
        {R"({"data":[{"index":0,"embedding":"AACAPw=="}]})",
         200,
         EmbeddingsError::malformedResponse(),
         {}},
        {R"({"data":[{"index":0.5,"embedding":[1]}]})",
         200,
         EmbeddingsError::malformedResponse(),
         {}},
        {R"({"data":[{"embedding":[1]},{"embedding":[1,"2"]}]})",
         200,
         EmbeddingsError::malformedResponse(),
         {}},
        {R"({"error":{"message":"Incorrect API key","type":"invalid_request_error","code":null}})",
         401, EmbeddingsError::provider(401, "Incorrect API key"),
         "Endpoint error (401): Incorrect API key"},
        {R"({"error":"model not loaded"})", 500, EmbeddingsError::provider(500, "model not loaded"),
         "Endpoint error (500): model not loaded"},
        {long404, 404, EmbeddingsError::httpStatus(404, QString::fromUtf8(long404.left(300))), {}},
        {R"({"error":{"type":"x"}})",
         400,
         EmbeddingsError::httpStatus(400, R"({"error":{"type":"x"}})"),
         {}},
        {"", 502, EmbeddingsError::httpStatus(502, ""), "HTTP 502"},
        {"Bad Gateway", 0, EmbeddingsError::httpStatus(0, "Bad Gateway"), "HTTP 0: Bad Gateway"},
        {cutCharacter, 503, EmbeddingsError::httpStatus(503, ""), "HTTP 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.left(80).toStdString());
        const auto result = EmbeddingsClient::parseSingle(c.body, c.status);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected) << result.error().userDescription().toStdString();
        // An empty expected text means only the error value is compared.
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(result.error().userDescription(), c.shown);
        }
    }
}

// An error page longer than the part that is read, its words ending in a character the cut falls
// inside: the summary ends before that character, not in a replacement mark.
TEST(EmbeddingsClient, AnErrorPageIsCutBetweenCharacters) {
    const QByteArray emoji = "\xf0\x9f\x98\x80"; // four bytes
    // The emoji starts at byte 6 + (words - 8) + 2 = words = scannedLength - before. For before =
    // 1 to 3, the scan limit therefore lands 1 to 3 bytes inside its four bytes. The leading
    // spaces are dropped, so only "ab" remains.
    for (qsizetype before = 1; before < emoji.size(); ++before) {
        const qsizetype words = ServiceFailureText::scannedLength - before;
        const QByteArray page = "<html>" + QByteArray(words - 8, ' ') + "ab" + emoji + "</html>";
        const auto result = EmbeddingsClient::parseSingle(page, 502);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().userDescription(), "HTTP 502: ab") << before;
    }
}

// Numbers are written in their shortest round-trip form. -0 becomes 0, small magnitudes use a
// two-digit exponent (1e-05), and NaN and infinities are lowercase. 999999999999999 stays in fixed
// notation while 1e15 switches to exponent form.
TEST(EmbeddingsClient, WritesVectorsAsPgvectorLiterals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QList<double> vector;
        QString text;
    };
    const QList<Case> cases{
        {{1, 0.5, -2, 0.00001}, "[1,0.5,-2,1e-05]"},
        {{}, "[]"},
        {{-0.0, 0.0001, -0.0123, 2.5e-7, 0.1 + 0.2},
         "[0,0.0001,-0.0123,2.5e-07,0.30000000000000004]"},
        {{nan, inf, -inf}, "[nan,inf,-inf]"},
        {{999999999999999, 1e15}, "[999999999999999,1e+15]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmbeddingsClient::vectorText(c.vector), c.text);
}

TEST(EmbeddingsClient, EndpointErrorsArriveOverTheWire) {
    struct Case {
        LoopbackHTTPPeer::Reply reply;
        QString shown;
    };
    // HTML pages are reduced to their title or visible text, with entities decoded, whitespace
    // collapsed, and style and script contents dropped. A page without text falls back to the bare
    // status. A body that starts with a tag but is not a page is kept as it is. Plain bodies keep
    // their spaces: the 20 MiB refusal yields "denied" plus 294 spaces, which fills 300
    // characters. A 200 past the cap reports the size instead.
    const QList<Case> cases{
        {LoopbackHTTPPeer::json(401, R"({"error":{"message":"bad key","type":"auth"}})"),
         "Endpoint error (401): bad key"},
        {LoopbackHTTPPeer::json(500, R"({"error":"overloaded"})"),
         "Endpoint error (500): overloaded"},
        {LoopbackHTTPPeer::Reply{502, "", {}}, "HTTP 502"},
        // A gateway's error page says what happened in its title, not in its markup.
        {LoopbackHTTPPeer::Reply{502,
                                 "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n"
                                 "<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n"
                                 "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                                 {{"Content-Type", "text/html"}}},
         "HTTP 502: 502 Bad Gateway"},
        {LoopbackHTTPPeer::Reply{524,
                                 "<!DOCTYPE html>\n<!--[if lt IE 7]> <html class=\"no-js\"> "
                                 "<![endif]-->\n<head>\n<title>api.example.com |\n 524: A "
                                 "timeout occurred &amp; more</title>" +
                                     QByteArray(4000, ' ') + "</head></html>",
                                 {}},
         "HTTP 524: api.example.com | 524: A timeout occurred & more"},
        {LoopbackHTTPPeer::Reply{404,
                                 "<html><style>h1{color:red}</style><body><h1>No&nbsp;such "
                                 "model</h1><script>x()</script></body></html>",
                                 {}},
         "HTTP 404: No such model"},
        {LoopbackHTTPPeer::Reply{404, "<html><body></body></html>", {}}, "HTTP 404"},
        {LoopbackHTTPPeer::Reply{400, "<b>plain text that starts with a tag</b>", {}},
         "HTTP 400: <b>plain text that starts with a tag</b>"},
        // A page made to be slow to read is read in a moment: only its start, and that once.
        {LoopbackHTTPPeer::Reply{
             502, "<html><p>Bad gateway</p>" + QByteArray("<script>").repeated(1024 * 1024), {}},
         "HTTP 502: Bad gateway"},
        {LoopbackHTTPPeer::json(200, R"({"data":[]})"), "The endpoint returned no embedding."},
        {LoopbackHTTPPeer::json(200, R"({"object":"list"})"),
         "The endpoint's response was not OpenAI-compatible."},
        // A refusal with a body past the cap is still a refusal.
        {LoopbackHTTPPeer::Reply{401, "denied" + QByteArray(20 * 1024 * 1024, ' '), {}},
         "HTTP 401: denied" + QString(300 - 6, u' ')},
        {LoopbackHTTPPeer::Reply{200, QByteArray(20 * 1024 * 1024, ' '), {}},
         "The endpoint's response was larger than 16 MB."},
    };
    // One HTTPAccess serves every case, and each case gets its own peer.
    HTTPAccess network;
    for (const Case& c : cases) {
        LoopbackHTTPPeer peer;
        peer.setReply(c.reply);
        EXPECT_EQ(failure(embed(network, configuration(peer.url("/v1")))), c.shown);
    }
}

// A host name nobody can resolve (the reserved .invalid top-level domain) is named.
TEST(EmbeddingsClient, AnUnresolvableHostIsNamed) {
    HTTPAccess network;
    const auto result =
        embed(network, configuration(QUrl("http://embeddings.vorn-test.invalid:8080/v1")));
    ASSERT_FALSE(result);
    // The kind is transport, and the text names the host that could not be resolved.
    EXPECT_EQ(result.error().kind(), EmbeddingsError::Kind::transport);
    EXPECT_EQ(failure(result), "Host embeddings.vorn-test.invalid not found");
}

// A refused connection names the endpoint's host and port.
TEST(EmbeddingsClient, ARefusedConnectionNamesHostAndPort) {
    // Binding and then closing a loopback listener yields a port number that most likely has no
    // listener, so connecting to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    HTTPAccess network;
    const auto result =
        embed(network, configuration(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EmbeddingsError::Kind::transport);
    EXPECT_EQ(failure(result), QStringLiteral("Connection refused by 127.0.0.1 port %1").arg(port));
}

// A 307 to another port counts as another origin. It must fail as a transport error, and the other
// peer must receive no request at all, so the bearer key never leaves the origin.
TEST(EmbeddingsClient, KeyStaysWithTheOriginThroughRedirects) {
    HTTPAccess network;
    LoopbackHTTPPeer elsewhere;
    elsewhere.setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1]}]})"));
    LoopbackHTTPPeer peer;
    // Another port is another origin.
    peer.setReply({307, "", {{"Location", elsewhere.url("/v1/embeddings").toEncoded()}}});
    const auto crossed =
        embed(network, configuration(peer.url("/v1"), QStringLiteral("sk-secret")));
    EXPECT_FALSE(crossed);
    // The conditional avoids calling error() on a success, which would make the first check fail
    // instead.
    EXPECT_EQ(crossed ? EmbeddingsError::Kind::provider : crossed.error().kind(),
              EmbeddingsError::Kind::transport);
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // A move within the same origin is followed, with the key.
    LoopbackHTTPPeer same;
    // Within the same origin, the 308 is followed: the second request goes to the new path and
    // carries the key again.
    same.queue({308, "", {{"Location", same.url("/v2/embeddings").toEncoded()}}});
    same.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[4,5]}]})"));
    const auto followed =
        embed(network, configuration(same.url("/v1"), QStringLiteral("sk-secret")));
    ASSERT_TRUE(followed) << failure(followed).toStdString();
    EXPECT_EQ(*followed, (QList<double>{4, 5}));
    ASSERT_EQ(same.requests().size(), 2);
    EXPECT_EQ(same.requests()[1].path, "/v2/embeddings");
    EXPECT_EQ(same.requests()[1].headers.value("authorization"), "Bearer sk-secret");
}

// request() validates the endpoint before any network use. A key over plain http is refused unless
// the host is loopback (localhost, any 127.x or ::1). Schemes other than http and https are
// refused even without a key. Every refusal has kind refused.
TEST(EmbeddingsClient, RefusesUnsafeOrUnsupportedEndpointsBeforeSending) {
    const QString key = QStringLiteral("sk-1");
    struct Case {
        QString url;
        std::optional<QString> key;
        bool accepted;
    };
    const QList<Case> cases{
        {"http://api.example.com/v1", key, false}, // the key would cross the network in clear
        {"http://api.example.com/v1", std::nullopt, true},
        {"https://api.example.com/v1", key, true},
        {"http://localhost:11434/v1", key, true},
        {"http://127.0.0.2:11434/v1", key, true},
        {"http://[::1]:11434/v1", key, true},
        {"ftp://api.example.com/v1", std::nullopt, false},
        {"httpx://api.example.com/v1", std::nullopt, false},
        {"file:///tmp/v1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto request = EmbeddingsClient::request({"x"}, configuration(QUrl(c.url), c.key));
        EXPECT_EQ(request.ok(), c.accepted) << c.url.toStdString();
        if (!request.ok()) {
            EXPECT_EQ(request.error().kind(), EmbeddingsError::Kind::refused);
        }
    }
}

TEST(EmbeddingsClient, TimesOutASilentEndpoint) {
    LoopbackHTTPPeer peer;
    peer.setReply({200, {}, {}, 0, true});
    HTTPAccess network;
    // The peer's reply is set up for a silent endpoint, and the short timeout keeps the test under
    // a second.
    auto config = configuration(peer.url("/v1"));
    config.timeout = 0.3;
    EXPECT_EQ(failure(embed(network, config)), "The request timed out.");
}

TEST(EmbeddingsClient, AbandonsAnOversizedReply) {
    LoopbackHTTPPeer peer;
    // The reply is maxReplyBytes of digits plus the JSON wrapper, so it exceeds the cap by the
    // wrapper's bytes. The result must be responseTooLarge rather than malformed.
    peer.setReply(LoopbackHTTPPeer::json(200, "{\"data\":[{\"embedding\":[" +
                                                  QByteArray(EmbeddingsClient::maxReplyBytes, '1') +
                                                  "]}]}"));
    HTTPAccess network;
    const auto result = embed(network, configuration(peer.url("/v1")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EmbeddingsError::Kind::responseTooLarge);
}

// A refusal is read like any other answer: a 401 offering a gigabyte costs at most the cap
// (resident size as the oracle) and still says what it is.
TEST(EmbeddingsClient, AHugeRefusalCostsAtMostTheCap) {
    // The server streams 1024 pieces of 1 MiB, 1 GiB in all, 1 ms apart. The result must still be
    // a 401 httpStatus, and peak resident memory may grow by less than 256 MiB. This bounds how
    // much of a refusal body is held.
    const qint64 before = test::peakResidentBytes();
    test::ScriptedHTTPServer peer([](const test::ScriptedHTTPServer::Request&) {
        test::ScriptedHTTPServer::Answer answer;
        answer.status = 401;
        answer.pieces = QList<QByteArray>(1024, QByteArray(1024 * 1024, 'u'));
        answer.pieceDelayMs = 1;
        return answer;
    });
    HTTPAccess network;
    const auto result = embed(network, configuration(peer.url(QStringLiteral("/v1"))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EmbeddingsError::Kind::httpStatus);
    EXPECT_EQ(result.error().status(), 401);
    EXPECT_LT(test::peakResidentBytes() - before, qint64(256) * 1024 * 1024);
}
