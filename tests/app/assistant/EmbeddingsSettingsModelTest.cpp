#include "app/workspace/EmbeddingsSettingsModel.h"

#include "ai/ServiceURL.h"
#include "app/assistant/EmbeddingsSettingsSection.h"
#include "support/LoopbackHTTPPeer.h"
#include "support/WorkspaceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

using TestState = EmbeddingsSettingsModel::TestState;

const QString exampleEndpoint = QStringLiteral("https://api.example.com/v1");
const QString exampleOrigin = QStringLiteral("https://api.example.com:443");

// The keyring item the settings keep an endpoint's key in, read directly; without an origin,
// the one item earlier versions kept for every endpoint.
std::optional<QString> storedKey(const AppModel& app,
                                 const std::optional<QString>& origin = exampleOrigin) {
    const QUuid item =
        origin ? EmbeddingsSettingsModel::keyItemID(*origin) : EmbeddingsSettingsModel::scopeID();
    const auto read = await(app.keychain().read(item, KeychainStore::Role::embeddingAPIKey));
    EXPECT_FALSE(read.error);
    return read.secret;
}

std::optional<QString> originOf(const QUrl& url) {
    return ServiceURL::origin(url);
}

// Where the last version kept an endpoint's key: under its host and port alone.
QString formerOrigin(const QUrl& url) {
    return url.host() + u':' + QString::number(url.port());
}

QUrl overTLS(QUrl url) {
    url.setScheme(QStringLiteral("https"));
    return url;
}

// A model made now, once its key has been read.
std::unique_ptr<EmbeddingsSettingsModel> loadedSettings(const AppModel& app) {
    auto settings = std::make_unique<EmbeddingsSettingsModel>(app.keychain());
    EXPECT_TRUE(waitUntil([&] { return settings->isApiKeyLoaded(); }));
    return settings;
}

// Stores what the field holds, as the end of an edit does, and waits for the keyring's answer.
void storeKey(EmbeddingsSettingsModel& settings, const AppModel& app,
              const QString& origin = exampleOrigin) {
    settings.storeApiKey();
    const QString want = EmbeddingsSettingsModel::trimmed(settings.apiKey());
    ASSERT_TRUE(waitUntil([&] { return storedKey(app, origin).value_or(QString()) == want; }));
}

class EmbeddingsSettingsTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_KEYRING"))
            GTEST_SKIP() << "needs the keyring of scripts/test";
    }
};

} // namespace

TEST_F(EmbeddingsSettingsTest, ConfigurationNeedsAWebEndpointAndAModel) {
    struct Case {
        QString endpoint;
        QString model;
        std::optional<QString> baseURL; // none: not configured
    };
    const QList<Case> cases{
        {"api.example.com/v1", "m", {}},
        {"localhost:11434/v1", "m", {}},
        {"ftp://api.example.com/v1", "m", {}},
        {"https:///v1", "m", {}},
        {" \u00a0 ", "m", {}},
        {"https://api.example.com/v1", " \t", {}},
        {" https://api.example.com/v1\t", " text-embedding-3-small ", "https://api.example.com/v1"},
        {"http://127.0.0.1:11434/v1", "nomic-embed-text", "http://127.0.0.1:11434/v1"},
    };
    EmbeddingsSettingsModel& settings = app->embeddings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint.toStdString());
        settings.setEndpoint(c.endpoint);
        settings.setModel(c.model);
        const auto configuration = settings.clientConfiguration();
        ASSERT_EQ(configuration.has_value(), c.baseURL.has_value());
        EXPECT_EQ(settings.isConfigured(), c.baseURL.has_value());
        if (configuration) {
            EXPECT_EQ(configuration->baseURL, QUrl(*c.baseURL));
            EXPECT_EQ(configuration->model, EmbeddingsSettingsModel::trimmed(c.model));
            EXPECT_FALSE(configuration->dimensions);
            EXPECT_EQ(configuration->timeout, 30);
            EXPECT_FALSE(configuration->apiKey);
        } else {
            await(settings.testConnection());
            EXPECT_EQ(settings.testState(),
                      TestState::failed(EmbeddingsSettingsModel::missingConfigurationText));
        }
    }
    // Stored untrimmed, read back by a later start.
    EXPECT_EQ(QSettings().value("embeddingsEndpoint").toString(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(loadedSettings(*app)->model(), "nomic-embed-text");
}

TEST_F(EmbeddingsSettingsTest, KeyIsKeptTrimmedInTheKeyringAndRemovedWhenCleared) {
    EmbeddingsSettingsModel& settings = app->embeddings();
    settings.setEndpoint(exampleEndpoint);
    settings.setModel("m");
    ASSERT_TRUE(waitUntil([&] { return settings.isApiKeyLoaded(); }));
    settings.setApiKey("  sk-");
    settings.setApiKey("  sk-1\t");
    EXPECT_EQ(settings.apiKey(), "  sk-1\t");
    EXPECT_FALSE(storedKey(*app)); // typing alone writes nothing
    storeKey(settings, *app);
    EXPECT_EQ(storedKey(*app), "sk-1");
    EXPECT_EQ(settings.clientConfiguration()->apiKey, "sk-1");
    EXPECT_EQ(loadedSettings(*app)->apiKey(), "sk-1");

    settings.setApiKey("   ");
    storeKey(settings, *app);
    EXPECT_FALSE(storedKey(*app));
    EXPECT_FALSE(settings.clientConfiguration()->apiKey);
    const auto later = loadedSettings(*app);
    EXPECT_EQ(later->apiKey(), "");
    EXPECT_FALSE(later->keychainError());
}

// Starting reads the key and writes nothing: a key stored with blanks around it stays as stored.
TEST_F(EmbeddingsSettingsTest, StartOnlyReadsTheKeyring) {
    QSettings().setValue("embeddingsEndpoint", exampleEndpoint);
    ASSERT_FALSE(
        await(app->keychain().save(" sk-blank ", EmbeddingsSettingsModel::keyItemID(exampleOrigin),
                                   KeychainStore::Role::embeddingAPIKey)));
    EXPECT_EQ(loadedSettings(*app)->apiKey(), " sk-blank ");
    EXPECT_EQ(storedKey(*app), " sk-blank ");
}

// Starting while the keyring cannot be reached shows the failure instead of an empty key, and
// the stored key is still there afterwards. The start runs in a child process whose session bus
// leads nowhere.
TEST_F(EmbeddingsSettingsTest, StartWithAnUnreachableKeyringShowsTheFailure) {
    const bool child = qEnvironmentVariableIsSet("VORN_EMBEDDINGS_KEYRING_CHILD");
    QSettings().setValue("embeddingsEndpoint", exampleEndpoint);
    if (!child) {
        ASSERT_FALSE(
            await(app->keychain().save("sk-kept", EmbeddingsSettingsModel::keyItemID(exampleOrigin),
                                       KeychainStore::Role::embeddingAPIKey)));
    }
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("VORN_EMBEDDINGS_KEYRING_CHILD", "1");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto settings = loadedSettings(*app);
            const bool shown =
                settings->keychainError().has_value() && settings->apiKey().isEmpty();
            std::_Exit(shown ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    qunsetenv("VORN_EMBEDDINGS_KEYRING_CHILD");
    EXPECT_EQ(storedKey(*app), "sk-kept");
}

TEST_F(EmbeddingsSettingsTest, ConnectionTestReportsTheNewestOutcome) {
    LoopbackHTTPPeer peer;
    EmbeddingsSettingsModel& settings = app->embeddings();
    settings.setEndpoint(peer.url("/v1/").toString());
    settings.setModel("text-embedding-3-small");

    QByteArray components = "0";
    for (int i = 1; i < 1536; ++i)
        components += ",0.25";
    peer.setReply(LoopbackHTTPPeer::json(200, "{\"data\":[{\"embedding\":[" + components + "]}]}"));
    await(settings.testConnection());
    EXPECT_EQ(settings.testState(), TestState::succeeded(1536));
    EXPECT_EQ(peer.requests().last().path, "/v1/embeddings");
    EXPECT_EQ(QJsonDocument::fromJson(peer.requests().last().body)["input"][0].toString(),
              EmbeddingsSettingsModel::probeText);

    peer.setReply(LoopbackHTTPPeer::json(401, R"({"error":{"message":"Invalid key"}})"));
    await(settings.testConnection());
    EXPECT_EQ(settings.testState(), TestState::failed("Endpoint error (401): Invalid key"));

    // An older test that answers last does not overwrite the newer one's outcome.
    peer.queue({200, R"({"data":[{"embedding":[1,2]}]})", {}, 400});
    peer.queue(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1,2,3]}]})"));
    QSignalSpy replies(&settings.network(), &QNetworkAccessManager::finished);
    settings.startTest();
    EXPECT_EQ(settings.testState(), TestState::running());
    ASSERT_TRUE(waitUntil([&] { return peer.requests().size() == 3; }));
    settings.startTest();
    ASSERT_TRUE(waitUntil([&] { return settings.testState() == TestState::succeeded(3); }));
    ASSERT_TRUE(waitUntil([&] { return replies.count() == 2; })); // the older answer is in
    EXPECT_EQ(settings.testState(), TestState::succeeded(3));
}

TEST_F(EmbeddingsSettingsTest, SectionWritesThroughAndShowsTheOutcome) {
    LoopbackHTTPPeer peer;
    peer.setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1,2,3,4]}]})"));
    EmbeddingsSettingsModel& settings = app->embeddings();
    EmbeddingsSettingsSection section(settings);
    EXPECT_FALSE(section.testButton()->isEnabled());
    QTest::keyClicks(section.endpointField(), peer.url("/v1").toString());
    EXPECT_FALSE(section.testButton()->isEnabled());
    QTest::keyClicks(section.modelField(), "m");
    EXPECT_EQ(settings.endpoint(), peer.url("/v1").toString());
    ASSERT_TRUE(section.testButton()->isEnabled());
    section.testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return section.testResult()->isVisibleTo(&section); }));
    EXPECT_EQ(section.testResult()->text(), "OK, 4 dimensions");
}

// Two endpoints, each recording every request: a key goes only to the endpoint it was typed for,
// whichever endpoint is chosen, typed into the section or stored from an earlier run; after a
// restart the field holds the stored key (shown hidden) and the test sends it to its own
// endpoint only.
TEST_F(EmbeddingsSettingsTest, EachEndpointKeepsItsOwnKeyAndReceivesNoOther) {
    LoopbackHTTPPeer a;
    LoopbackHTTPPeer b;
    for (LoopbackHTTPPeer* peer : {&a, &b})
        peer->setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1,2]}]})"));
    const QString keyA = QStringLiteral("sk-typed-for-a");
    const QString keyB = QStringLiteral("sk-typed-for-b");
    auto settings = std::make_unique<EmbeddingsSettingsModel>(app->keychain());
    settings->setModel("m");
    auto section = std::make_unique<EmbeddingsSettingsSection>(*settings);
    const auto chooseEndpoint = [&](const LoopbackHTTPPeer& peer) {
        QLineEdit* field = section->endpointField();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, peer.url("/v1").toString());
        EXPECT_TRUE(waitUntil([&] { return settings->isApiKeyLoaded(); }));
    };
    const auto typeKey = [&](const QString& key, const LoopbackHTTPPeer& peer) {
        QLineEdit* field = section->apiKeyField();
        ASSERT_TRUE(field->isEnabled());
        EXPECT_EQ(field->placeholderText(), "Key for " + *originOf(peer.url()));
        EXPECT_TRUE(field->placeholderText().startsWith("Key for http://127.0.0.1:"));
        field->selectAll();
        QTest::keyClicks(field, key);
        QTest::keyClick(field, Qt::Key_Return); // ends the edit: stored
        ASSERT_TRUE(waitUntil([&] { return storedKey(*app, originOf(peer.url())) == key; }));
    };
    // The test's request, as the endpoint received it.
    const auto test = [&](LoopbackHTTPPeer& peer) {
        const qsizetype before = peer.requests().size();
        settings->setTestState(TestState::idle());
        section->testButton()->click();
        EXPECT_TRUE(waitUntil([&] { return settings->testState() == TestState::succeeded(2); }));
        EXPECT_EQ(peer.requests().size(), before + 1);
        return QString::fromUtf8(peer.requests().value(before).headers.value("authorization"));
    };

    chooseEndpoint(a);
    typeKey(keyA, a);
    EXPECT_EQ(test(a), "Bearer " + keyA);

    // Another endpoint: the field empties, and nothing is sent with the other's key.
    chooseEndpoint(b);
    EXPECT_EQ(section->apiKeyField()->text(), "");
    EXPECT_EQ(test(b), "Bearer unused");
    typeKey(keyB, b);
    EXPECT_EQ(test(b), "Bearer " + keyB);

    // Back again: the field shows a's stored key.
    chooseEndpoint(a);
    EXPECT_EQ(section->apiKeyField()->text(), keyA);
    EXPECT_EQ(test(a), "Bearer " + keyA);

    // A restart with b chosen: the field shows b's key as soon as it is read, and a test started
    // before that waits for it.
    chooseEndpoint(b);
    section.reset();
    settings.reset();
    settings = std::make_unique<EmbeddingsSettingsModel>(app->keychain());
    section = std::make_unique<EmbeddingsSettingsSection>(*settings);
    EXPECT_EQ(test(b), "Bearer " + keyB);
    EXPECT_EQ(section->apiKeyField()->text(), keyB);
    EXPECT_EQ(section->apiKeyField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(section->apiKeyField()->displayText().isEmpty());

    for (const auto& seen : a.requests())
        EXPECT_FALSE(seen.headers.value("authorization").contains(keyB.toUtf8()));
    for (const auto& seen : b.requests())
        EXPECT_FALSE(seen.headers.value("authorization").contains(keyA.toUtf8()));
}

// The one key earlier versions kept for every endpoint belongs to the endpoint set at start: it
// moves to that endpoint's item and goes to no other endpoint.
TEST_F(EmbeddingsSettingsTest, TheOneKeyOfEarlierVersionsMovesToTheEndpointItWasUsedWith) {
    LoopbackHTTPPeer a;
    LoopbackHTTPPeer b;
    for (LoopbackHTTPPeer* peer : {&a, &b})
        peer->setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1]}]})"));
    ASSERT_FALSE(await(app->keychain().save("sk-of-old", EmbeddingsSettingsModel::scopeID(),
                                            KeychainStore::Role::embeddingAPIKey)));
    QSettings().setValue("embeddingsEndpoint", a.url("/v1").toString());
    QSettings().setValue("embeddingsModel", "m");

    auto settings = loadedSettings(*app);
    EXPECT_EQ(settings->apiKey(), "sk-of-old");
    EXPECT_TRUE(waitUntil([&] { return !storedKey(*app, std::nullopt); }));
    EXPECT_EQ(storedKey(*app, originOf(a.url())), "sk-of-old");

    settings->setEndpoint(b.url("/v1").toString());
    ASSERT_TRUE(waitUntil([&] { return settings->isApiKeyLoaded(); }));
    EXPECT_EQ(settings->apiKey(), "");
    await(settings->testConnection());
    ASSERT_EQ(b.requests().size(), 1);
    EXPECT_EQ(b.requests()[0].headers.value("authorization"), "Bearer unused");

    settings->setEndpoint(a.url("/v1").toString());
    await(settings->testConnection());
    ASSERT_EQ(a.requests().size(), 1);
    EXPECT_EQ(a.requests()[0].headers.value("authorization"), "Bearer sk-of-old");
    // A later start finds it under a's own item; nothing is left to adopt.
    EXPECT_EQ(loadedSettings(*app)->apiKey(), "sk-of-old");
}

// A key typed for an https endpoint stays with https: changing only the scheme to plain http
// leaves the field empty, and the peer on that very host and port, recording every request,
// never sees the key, now or after a restart.
TEST_F(EmbeddingsSettingsTest, AKeyTypedForHttpsIsNeverSentOverHttp) {
    LoopbackHTTPPeer peer;
    peer.setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1]}]})"));
    const QUrl plain = peer.url("/v1");
    EmbeddingsSettingsModel& settings = app->embeddings();
    settings.setModel("m");
    settings.setEndpoint(overTLS(plain).toString());
    ASSERT_TRUE(waitUntil([&] { return settings.isApiKeyLoaded(); }));
    settings.setApiKey("sk-for-tls");
    storeKey(settings, *app, *originOf(overTLS(plain)));

    settings.setEndpoint(plain.toString());
    ASSERT_TRUE(waitUntil([&] { return settings.isApiKeyLoaded(); }));
    EXPECT_EQ(settings.apiKey(), "");
    await(settings.testConnection());
    await(loadedSettings(*app)->testConnection());
    ASSERT_EQ(peer.requests().size(), 2);
    for (const auto& seen : peer.requests())
        EXPECT_EQ(seen.headers.value("authorization"), "Bearer unused");
    EXPECT_EQ(storedKey(*app, originOf(overTLS(plain))), "sk-for-tls");
}

// The last version kept one key per host and port, whichever scheme it was typed for. The
// endpoint set at start takes its own (it was used there, over either scheme); later an https
// endpoint takes its host and port's key, a plain http one never does.
TEST_F(EmbeddingsSettingsTest, KeysKeptPerHostAndPortMoveToTheSchemeTheyWereUsedWith) {
    LoopbackHTTPPeer a;
    LoopbackHTTPPeer b;
    for (LoopbackHTTPPeer* peer : {&a, &b})
        peer->setReply(LoopbackHTTPPeer::json(200, R"({"data":[{"embedding":[1]}]})"));
    const QUrl urlA = a.url("/v1");
    const QUrl urlB = b.url("/v1");
    for (const auto& [url, key] : {std::pair(urlA, "sk-a"), std::pair(urlB, "sk-b")})
        ASSERT_FALSE(
            await(app->keychain().save(key, EmbeddingsSettingsModel::keyItemID(formerOrigin(url)),
                                       KeychainStore::Role::embeddingAPIKey)));
    QSettings().setValue("embeddingsEndpoint", urlA.toString());
    QSettings().setValue("embeddingsModel", "m");

    auto settings = loadedSettings(*app);
    EXPECT_EQ(settings->apiKey(), "sk-a");
    await(settings->testConnection());
    ASSERT_EQ(a.requests().size(), 1);
    EXPECT_EQ(a.requests()[0].headers.value("authorization"), "Bearer sk-a");
    EXPECT_TRUE(waitUntil([&] { return !storedKey(*app, formerOrigin(urlA)); }));
    EXPECT_EQ(storedKey(*app, originOf(urlA)), "sk-a");

    settings->setEndpoint(urlB.toString());
    ASSERT_TRUE(waitUntil([&] { return settings->isApiKeyLoaded(); }));
    EXPECT_EQ(settings->apiKey(), "");
    await(settings->testConnection());
    ASSERT_EQ(b.requests().size(), 1);
    EXPECT_EQ(b.requests()[0].headers.value("authorization"), "Bearer unused");
    EXPECT_EQ(storedKey(*app, formerOrigin(urlB)), "sk-b");

    settings->setEndpoint(overTLS(urlB).toString());
    ASSERT_TRUE(waitUntil([&] { return settings->isApiKeyLoaded(); }));
    EXPECT_EQ(settings->apiKey(), "sk-b");
    EXPECT_TRUE(waitUntil([&] { return !storedKey(*app, formerOrigin(urlB)); }));
    EXPECT_EQ(storedKey(*app, originOf(overTLS(urlB))), "sk-b");
    EXPECT_EQ(storedKey(*app, originOf(urlB)), std::nullopt);
}
