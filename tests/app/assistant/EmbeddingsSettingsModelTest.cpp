#include "app/workspace/EmbeddingsSettingsModel.h"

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

// The keyring item the settings keep their key in, read directly.
std::optional<QString> storedKey(const AppModel& app) {
    const auto read = await(app.keychain().read(EmbeddingsSettingsModel::scopeID(),
                                                KeychainStore::Role::embeddingAPIKey));
    EXPECT_FALSE(read.error);
    return read.secret;
}

// A model made now, once its key has been read.
std::unique_ptr<EmbeddingsSettingsModel> loadedSettings(const AppModel& app) {
    auto settings = std::make_unique<EmbeddingsSettingsModel>(app.keychain());
    EXPECT_TRUE(waitUntil([&] { return settings->isApiKeyLoaded(); }));
    return settings;
}

// Stores what the field holds, as the end of an edit does, and waits for the keyring's answer.
void storeKey(EmbeddingsSettingsModel& settings, const AppModel& app) {
    settings.storeApiKey();
    const QString want = EmbeddingsSettingsModel::trimmed(settings.apiKey());
    ASSERT_TRUE(waitUntil([&] { return storedKey(app).value_or(QString()) == want; }));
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
    settings.setEndpoint("https://api.example.com/v1");
    settings.setModel("m");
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
    ASSERT_FALSE(await(app->keychain().save(" sk-blank ", EmbeddingsSettingsModel::scopeID(),
                                            KeychainStore::Role::embeddingAPIKey)));
    EXPECT_EQ(loadedSettings(*app)->apiKey(), " sk-blank ");
    EXPECT_EQ(storedKey(*app), " sk-blank ");
}

// Starting while the keyring cannot be reached shows the failure instead of an empty key, and
// the stored key is still there afterwards. The start runs in a child process whose session bus
// leads nowhere.
TEST_F(EmbeddingsSettingsTest, StartWithAnUnreachableKeyringShowsTheFailure) {
    const bool child = qEnvironmentVariableIsSet("VORN_EMBEDDINGS_KEYRING_CHILD");
    if (!child) {
        ASSERT_FALSE(await(app->keychain().save("sk-kept", EmbeddingsSettingsModel::scopeID(),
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
