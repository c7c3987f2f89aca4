/*
 * Tests the update checker against feeds served on loopback. A test-made Ed25519 key signs a
 * compact JSON payload, feed() wraps payload and signature in a base64 JSON object, and FeedServer
 * or ScriptedHTTPServer hands it back. Each checker gets the feed URL and the raw public key, and
 * needs allowPlainHttpOnLoopback(true) before check() to use an http loopback address. check() is
 * awaited, and its errors are compared by their exact userDescription text. The static readFeed,
 * compareVersions and fromSettings are also called directly.
 */
#include "app/shell/UpdateChecker.h"
#include "core/AppInfo.h"
#include "support/AwaitTask.h"
#include "support/PeakMemory.h"
#include "support/ScriptedHTTPServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace vorn;

namespace {

// An Ed25519 key pair made for the test.
struct SigningKey {
    // Owns the key with EVP_PKEY_free as its deleter, so the key is freed with the SigningKey; it
    // stays null until the constructor stores the generated key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    // Each instance generates a fresh key, so the test's key and stranger never share one. The
    // context is freed right after generation, and key takes ownership of the result.
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* made = nullptr;
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &made);
        EVP_PKEY_CTX_free(context);
        key.reset(made);
    }
    QByteArray publicKey() const {
        // Ed25519 public keys are 32 raw bytes. length goes in as the buffer's capacity, and the
        // buffer is returned at its full 32 bytes.
        QByteArray raw(32, '\0');
        size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length);
        return raw;
    }
    QByteArray sign(const QByteArray& message) const {
        // Ed25519 signatures are 64 bytes. OpenSSL signs Ed25519 in one pass, so the digest given
        // to EVP_DigestSignInit is null and EVP_DigestSign takes the whole message.
        QByteArray signature(64, '\0');
        size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()), message.size());
        EVP_MD_CTX_free(context);
        return signature;
    }
};

// The signature travels beside the payload rather than inside it. So a feed can pair one payload's
// signature with another payload, as the tampered case does.
QByteArray feed(const QByteArray& signature, const QByteArray& payload) {
    return QJsonDocument(
               QJsonObject{
                   {QStringLiteral("payload"), QString::fromLatin1(payload.toBase64())},
                   {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}})
        .toJson();
}

// Compact output fixes the exact bytes that are signed and base64-encoded, and the checker is
// expected to report this url as downloadURL.
QByteArray payloadFor(const QString& version) {
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version},
                                     {QStringLiteral("url"),
                                      QStringLiteral("https://vorn.example/download")}})
        .toJson(QJsonDocument::Compact);
}

// Answers every request on loopback with one fixed HTTP response.
class FeedServer {
public:
    // Listens on a port the system picks. The first readyRead of each connection triggers the
    // answer, whatever the request says: the request is read and discarded, and the body follows
    // with its Content-Length before the socket closes.
    explicit FeedServer(QByteArray body) : body_(std::move(body)) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                socket->disconnectFromHost();
            });
        });
    }
    // Built from serverPort so that checkers reach the picked port; the server ignores the path.
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server_.serverPort()));
    }

private:
    QByteArray body_;
    QTcpServer server_;
};

} // namespace

TEST(UpdateChecker, TellsWhetherASignedFeedHasANewerVersion) {
    const SigningKey key;
    const SigningKey stranger;
    const QString current = AppInfo::version();
    struct Case {
        const char* name;
        QString version;
        const SigningKey* signer;
        std::optional<bool> newer; // none: the check fails
    };
    // "same" takes the program's own version, so it must not count as newer. "stranger" signs a
    // payload the checker verifies with key's public key, so that check must fail.
    const Case cases[] = {
        {"newer", QStringLiteral("999.0.0"), &key, true},
        {"older", QStringLiteral("0.0.1"), &key, false},
        {"same", current, &key, false},
        {"signed by another key", QStringLiteral("999.0.0"), &stranger, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray payload = payloadFor(c.version);
        // A fresh server per case, serving that case's signed feed.
        FeedServer server(feed(c.signer->sign(payload), payload));
        UpdateChecker checker(server.url(), key.publicKey());
        checker.allowPlainHttpOnLoopback(true);
        QSignalSpy busy(&checker, &UpdateChecker::canCheckChanged);
        const auto outcome = test::await(checker.check());
        // Two emissions: canCheck goes false when check() starts and true again when it ends, in
        // both the success and the failure case.
        EXPECT_EQ(busy.size(), 2); // off while checking, on again after
        EXPECT_TRUE(checker.canCheck());
        // The check should succeed exactly when the case expects an answer. On a mismatch, the
        // error text is printed.
        ASSERT_EQ(outcome.ok(), c.newer.has_value())
            << (outcome ? QString() : outcome.error().userDescription()).toStdString();
        if (!outcome) {
            EXPECT_EQ(outcome.error().userDescription(),
                      QStringLiteral("The update feed's signature is not valid. Nothing was "
                                     "changed."));
            continue;
        }
        EXPECT_EQ(outcome->isNewer, *c.newer);
        EXPECT_EQ(outcome->latestVersion, c.version);
        EXPECT_EQ(outcome->downloadURL, QUrl(QStringLiteral("https://vorn.example/download")));
    }
}

TEST(UpdateChecker, RefusesTamperedUnreachableAndPlainFeeds) {
    const SigningKey key;
    const QByteArray payload = payloadFor(QStringLiteral("999.0"));
    // The signature covers the "999.0" payload, but the feed carries "998.0", so verification must
    // reject it.
    QByteArray tampered = payloadFor(QStringLiteral("998.0"));
    EXPECT_FALSE(UpdateChecker::readFeed(feed(key.sign(payload), tampered), key.publicKey(),
                                         QStringLiteral("1.0")));
    EXPECT_FALSE(UpdateChecker::readFeed("not json", key.publicKey(), QStringLiteral("1.0")));

    // Listening and then closing yields a port that was just free, so connecting to it is expected
    // to be refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    UpdateChecker unreachable(QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(port)),
                              key.publicKey());
    unreachable.allowPlainHttpOnLoopback(true);
    const auto refused = test::await(unreachable.check());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().userDescription().startsWith(
        QStringLiteral("The update feed could not be reached")));

    FeedServer server(feed(key.sign(payload), payload));
    // Same valid feed, but without the loopback allowance the http address must be refused before
    // any request.
    UpdateChecker plain(server.url(), key.publicKey()); // no allowance: https only
    const auto insecure = test::await(plain.check());
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error().userDescription(),
              QStringLiteral("The update feed must be an https address."));
}

TEST(UpdateChecker, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Worked cases: 1.10.0 is above 1.9 because 10 > 9 as numbers, not as text. 1.0 equals 1.0.0,
    // so missing parts count as zero. The "-beta" suffix does not change the order. 0.9.9 is below
    // 1.0.
    for (const Case& c : {Case{"1.10.0", "1.9", 1}, Case{"1.0", "1.0.0", 0},
                          Case{"2.0.0-beta", "2.0.0", 0}, Case{"0.9.9", "1.0", -1}})
        EXPECT_EQ(UpdateChecker::compareVersions(QLatin1String(c.a), QLatin1String(c.b)), c.order)
            << c.a << " vs " << c.b;
}

// Without both a feed and a key in the settings there is no checker (the menu item stays
// disabled); an http feed is not accepted either.
TEST(UpdateChecker, StartsOnlyWithAnHttpsFeedAndAKey) {
    QTemporaryDir root;
    // Points QSettings at an ini file in the temporary folder and clears it. The test then starts
    // from empty settings and never touches the user's.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    QSettings settings;
    settings.clear();
    EXPECT_EQ(UpdateChecker::fromSettings(), nullptr);
    const QByteArray key = SigningKey().publicKey().toBase64();
    // A key alone, with no feed URL, still gives no checker.
    settings.setValue(UpdateChecker::publicKeyKey, key);
    EXPECT_EQ(UpdateChecker::fromSettings(), nullptr);
    settings.setValue(UpdateChecker::feedURLKey, QStringLiteral("http://vorn.example/feed"));
    EXPECT_EQ(UpdateChecker::fromSettings(), nullptr);
    settings.setValue(UpdateChecker::feedURLKey, QStringLiteral("https://vorn.example/feed"));
    EXPECT_NE(UpdateChecker::fromSettings(), nullptr);
    // With the https feed kept, replacing the key with this value makes fromSettings return null
    // again. So the key's value is checked, not only its presence.
    settings.setValue(UpdateChecker::publicKeyKey, QByteArray("c2hvcnQ="));
    EXPECT_EQ(UpdateChecker::fromSettings(), nullptr);
}

// A feed that trickles one byte a second never goes idle long enough for the transfer timeout:
// the check's own deadline ends it (the clock is the oracle), and the next check may run.
// A feed larger than its cap is refused while it is read.
TEST(UpdateChecker, ATricklingOrHugeFeedEnds) {
    const SigningKey key;
    test::ScriptedHTTPServer trickle([](const test::ScriptedHTTPServer::Request&) {
        test::ScriptedHTTPServer::Answer answer;
        // 600 one-byte pieces a second apart take ten minutes. The gaps stay short enough that the
        // transfer never looks idle, so only the check's own 30-second deadline can end it.
        answer.pieces = QList<QByteArray>(600, QByteArray(" "));
        answer.pieceDelayMs = 1000;
        return answer;
    });
    UpdateChecker checker(trickle.url(QStringLiteral("/feed")), key.publicKey());
    checker.allowPlainHttpOnLoopback(true);
    QElapsedTimer clock;
    clock.start();
    const auto slow = test::await(checker.check());
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().userDescription(),
              QStringLiteral("The update feed did not answer within 30 seconds."));
    // At least 30 s shows the deadline, not an earlier error, ended the check; under 60 s shows it
    // did not wait for the whole trickle.
    EXPECT_GE(clock.elapsed(), 30000);
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_TRUE(checker.canCheck());

    test::ScriptedHTTPServer huge([](const test::ScriptedHTTPServer::Request&) {
        test::ScriptedHTTPServer::Answer answer;
        // 1024 pieces of 1 MiB make a 1 GiB body, far above the 64 KB cap, so the read must stop
        // partway.
        answer.pieces = QList<QByteArray>(1024, QByteArray(1024 * 1024, ' '));
        answer.pieceDelayMs = 1;
        return answer;
    });
    UpdateChecker big(huge.url(QStringLiteral("/feed")), key.publicKey());
    big.allowPlainHttpOnLoopback(true);
    const auto large = test::await(big.check());
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().userDescription(),
              QStringLiteral("The update feed is larger than 64 KB; it was not read."));
}

// A refusal is read like any other answer: a 401 offering a gigabyte costs at most the feed's
// cap (resident size as the oracle).
TEST(UpdateChecker, AHugeRefusalCostsAtMostTheCap) {
    // Peak resident size is a high-water mark, so this reading is the baseline for the growth
    // measured at the end.
    const qint64 before = test::peakResidentBytes();
    const SigningKey key;
    test::ScriptedHTTPServer refusing([](const test::ScriptedHTTPServer::Request&) {
        test::ScriptedHTTPServer::Answer answer;
        answer.status = 401;
        // A 401 status carrying a 1 GiB body: the cap must limit an error answer as it limits a
        // feed.
        answer.pieces = QList<QByteArray>(1024, QByteArray(1024 * 1024, 'u'));
        answer.pieceDelayMs = 1;
        return answer;
    });
    UpdateChecker checker(refusing.url(QStringLiteral("/feed")), key.publicKey());
    checker.allowPlainHttpOnLoopback(true);
    const auto refused = test::await(checker.check());
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().userDescription(),
        QStringLiteral("The update feed could not be reached: the server answered HTTP 401."));
    // Reading the full gigabyte would raise the peak by about 1 GiB. The 256 MiB limit leaves room
    // for ordinary growth while catching an uncapped read.
    EXPECT_LT(test::peakResidentBytes() - before, qint64(256) * 1024 * 1024);
}
