#include "app/assistant/AISettingsModel.h"

#include "ai/ServiceURL.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/ScriptedHTTPServer.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;
using Kind = AISettingsModel::ProviderKind;

namespace {

// Own settings file and keyring service; the mock-stream variable unset unless a test sets it.
class AISettingsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        QSettings().clear();
        qunsetenv(AISettingsModel::mockStreamVariable);
    }
    void TearDown() override { qunsetenv(AISettingsModel::mockStreamVariable); }
    // A model once its stored key has been read.
    std::unique_ptr<AISettingsModel> make() {
        auto settings = std::make_unique<AISettingsModel>(KeychainStore(service));
        EXPECT_TRUE(vorn::test::waitUntil([&] { return settings->isAPIKeyLoaded(); }));
        return settings;
    }
    QTemporaryDir root;
    QString service =
        QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

QByteArray modelsBody(const QStringList& ids) {
    QByteArray body = "{\"data\":[";
    for (qsizetype i = 0; i < ids.size(); ++i)
        body += (i ? "," : "") + ("{\"id\":\"" + ids[i].toUtf8() + "\"}");
    return body + "]}";
}

} // namespace

TEST_F(AISettingsModelTest, ProviderFollowsKindModelKeyAndBaseURL) {
    struct Case {
        Kind kind;
        QString model, baseURL, key;
        std::optional<AIProvider> expected;
    };
    const QUrl local(QStringLiteral("http://127.0.0.1:8080/v1"));
    const QList<Case> cases{
        {Kind::anthropic, "m", "", "   ", std::nullopt},
        {Kind::anthropic, " m ", "", "\tk ", AIProvider::anthropic("m")},
        {Kind::openAI, "m", "", "", std::nullopt},
        {Kind::openAI, "m", "", "k", AIProvider::openAI("m")},
        {Kind::openAI, "  ", "", "k", std::nullopt},
        {Kind::openAICompatible, "m", " http://127.0.0.1:8080/v1 ", "",
         AIProvider::openAICompatible(local, "m")},
        {Kind::openAICompatible, "m", "ftp://127.0.0.1/v1", "", std::nullopt},
        {Kind::openAICompatible, "m", "127.0.0.1:8080", "", std::nullopt},
        {Kind::openAICompatible, "m", "HTTP://127.0.0.1:8080/v1", "", std::nullopt},
        {Kind::openAICompatible, "m", "", "", std::nullopt},
        {Kind::ollama, "llama", "", "",
         AIProvider::ollama(QUrl(QStringLiteral("http://127.0.0.1:11434")), "llama")},
        {Kind::ollama, "", "", "", std::nullopt},
    };
    auto settings = make();
    EXPECT_EQ(settings->kind(), Kind::anthropic);
    EXPECT_FALSE(settings->isConfigured());
    for (const Case& c : cases) {
        settings->setKind(c.kind);
        settings->setModel(c.model);
        settings->setBaseURL(c.baseURL);
        settings->setAPIKey(c.key);
        EXPECT_EQ(settings->provider(), c.expected)
            << qPrintable(AISettingsModel::rawValue(c.kind)) << " " << qPrintable(c.model) << " "
            << qPrintable(c.baseURL) << " key " << qPrintable(c.key);
    }
}

TEST_F(AISettingsModelTest, SettingsPersistAndAnUnknownKindReadsAsAnthropic) {
    {
        auto settings = make();
        settings->setKind(Kind::openAICompatible);
        settings->setModel(QStringLiteral("gpt-x"));
        settings->setBaseURL(QStringLiteral("http://127.0.0.1:9/v1"));
    }
    auto reopened = make();
    EXPECT_EQ(reopened->kind(), Kind::openAICompatible);
    EXPECT_EQ(reopened->model(), QStringLiteral("gpt-x"));
    EXPECT_EQ(reopened->baseURL(), QStringLiteral("http://127.0.0.1:9/v1"));

    QSettings().setValue(AISettingsModel::kindKey, QStringLiteral("gemini"));
    EXPECT_EQ(make()->kind(), Kind::anthropic);
}

// Consent belongs to a connection and a destination: another connection, another kind or
// another host asks again; a grant persists and is kept once.
TEST_F(AISettingsModelTest, ConsentIsPerConnectionAndDestination) {
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    auto settings = make();
    // A change of server empties the model: it is chosen again for each.
    const auto choose = [&](Kind kind, const QString& baseURL) {
        settings->setKind(kind);
        settings->setBaseURL(baseURL);
        settings->setModel(QStringLiteral("llama"));
        EXPECT_TRUE(settings->isConfigured());
    };
    choose(Kind::ollama, QString());
    EXPECT_FALSE(settings->hasConsent(first));
    settings->grantConsent(first);
    settings->grantConsent(first);
    EXPECT_TRUE(settings->hasConsent(first));
    EXPECT_FALSE(settings->hasConsent(second));
    EXPECT_EQ(QSettings().value(AISettingsModel::consentKey).toStringList().size(), 1);

    choose(Kind::ollama, QStringLiteral("http://gpu-box.internal:11434"));
    EXPECT_FALSE(settings->hasConsent(first)) << "a remote host is another destination";
    choose(Kind::ollama, QStringLiteral("http://LOCALHOST:11434"));
    EXPECT_FALSE(settings->hasConsent(first)) << "the host is part of the destination";
    choose(Kind::ollama, QString());
    EXPECT_TRUE(settings->hasConsent(first));

    choose(Kind::openAICompatible, QStringLiteral("http://127.0.0.1:11434"));
    EXPECT_FALSE(settings->hasConsent(first)) << "another kind on the same host";

    choose(Kind::ollama, QString());
    EXPECT_TRUE(make()->hasConsent(first)) << "consent persists";

    // Consent stored before destinations were recorded (a bare id) no longer covers anything.
    QSettings().setValue(AISettingsModel::consentKey,
                         QStringList{second.toString(QUuid::WithoutBraces).toUpper()});
    EXPECT_FALSE(make()->hasConsent(second));
}

TEST_F(AISettingsModelTest, MockStreamBypassesConsentAndConfiguresOnlyWhenNotEmpty) {
    qputenv(AISettingsModel::mockStreamVariable, "abc");
    auto mocked = make();
    ASSERT_TRUE(mocked->provider());
    EXPECT_EQ(mocked->provider()->model, QStringLiteral("mock"));
    EXPECT_TRUE(mocked->hasConsent(QUuid::createUuid()));

    qputenv(AISettingsModel::mockStreamVariable, "");
    auto empty = make();
    EXPECT_TRUE(empty->mockStream());
    EXPECT_FALSE(empty->isConfigured());
    EXPECT_TRUE(empty->hasConsent(QUuid::createUuid()));
}

// Typing changes only the field; the keyring gets the trimmed key when editing finishes, and
// an emptied field removes it.
TEST_F(AISettingsModelTest, KeyIsStoredTrimmedWhenEditingFinishesAndRemovedWhenCleared) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const KeychainStore keyring(service);
    auto settings = make();
    ASSERT_TRUE(settings->keyScope());
    const auto stored = [&] {
        return vorn::test::await(keyring.read(AISettingsModel::keyItemID(*settings->keyScope()),
                                              KeychainStore::Role::aiAPIKey))
            .secret;
    };
    settings->setAPIKey(QStringLiteral("  sk-"));
    settings->setAPIKey(QStringLiteral("  sk-123\t"));
    EXPECT_EQ(stored(), std::nullopt) << "nothing is stored while typing";
    settings->storeAPIKey();
    ASSERT_TRUE(vorn::test::waitUntil([&] { return stored() == QStringLiteral("sk-123"); }));
    EXPECT_EQ(make()->apiKey(), QStringLiteral("sk-123"));

    settings->setAPIKey(QStringLiteral(" \t"));
    settings->storeAPIKey();
    ASSERT_TRUE(vorn::test::waitUntil([&] { return stored() == std::nullopt; }));
    EXPECT_FALSE(settings->keychainError());
    EXPECT_EQ(make()->apiKey(), QString());
}

TEST_F(AISettingsModelTest, KeyGoesOverPlainHttpOnlyToThisComputer) {
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Answer{200, {modelsBody({"m1"})}};
    });
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    settings->setModel(QStringLiteral("m"));

    for (const QString& remote : {QStringLiteral("http://203.0.113.7:8080/v1"),
                                  QStringLiteral("http://models.example.com/v1")}) {
        settings->setBaseURL(remote);
        settings->setAPIKey(QStringLiteral("sk-secret"));
        EXPECT_TRUE(settings->keyRefusal()) << qPrintable(remote);
        await(settings->discoverModels());
        EXPECT_EQ(settings->discoveryError(), settings->keyRefusal());
    }
    EXPECT_TRUE(server.requests().isEmpty());

    settings->setBaseURL(QStringLiteral("https://models.example.com/v1"));
    settings->setAPIKey(QStringLiteral("sk-secret"));
    EXPECT_FALSE(settings->keyRefusal());
    settings->setBaseURL(server.url(QStringLiteral("/v1")).toString());
    settings->setAPIKey(QStringLiteral("sk-secret"));
    EXPECT_FALSE(settings->keyRefusal());
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveredModels(), QStringList{"m1"});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].head.contains("Bearer sk-secret"));
    EXPECT_EQ(server.requests()[0].path(), QByteArray("/v1/models"));

    // Without a key a remote plain-http server is fine.
    settings->setAPIKey(QString());
    settings->setBaseURL(QStringLiteral("http://203.0.113.7:8080/v1"));
    EXPECT_FALSE(settings->keyRefusal());
}

// A key belongs to the provider, and for an OpenAI-compatible server to the host and port, it
// was typed for: another scope starts without it and gets its own stored key back.
TEST_F(AISettingsModelTest, EachKeyScopeKeepsItsOwnKey) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const QString first = QStringLiteral("http://127.0.0.1:8080/v1");
    const QString samePortElsewhere = QStringLiteral("http://127.0.0.2:8080/v1");
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    settings->setBaseURL(first);
    settings->setAPIKey(QStringLiteral("key-first"));
    settings->storeAPIKey();
    const auto switchTo = [&](Kind kind, const QString& baseURL) {
        settings->setKind(kind);
        settings->setBaseURL(baseURL);
        EXPECT_TRUE(waitUntil([&] { return settings->isAPIKeyLoaded(); }));
        return settings->apiKey();
    };
    // Typed and not stored: it is stored for its own scope when the scope changes.
    EXPECT_EQ(switchTo(Kind::openAICompatible, samePortElsewhere), QString());
    settings->setAPIKey(QStringLiteral("key-second"));
    EXPECT_EQ(switchTo(Kind::openAI, QString()), QString());
    EXPECT_EQ(settings->apiKeyValue(), std::nullopt);
    EXPECT_FALSE(settings->isConfigured());
    EXPECT_EQ(switchTo(Kind::anthropic, QString()), QString());
    EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral("http://127.0.0.1:8081/v1")),
              QString())
        << "another port is another server";
    EXPECT_EQ(switchTo(Kind::openAICompatible, samePortElsewhere), QStringLiteral("key-second"));
    EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral(" http://127.0.0.1:8080/other ")),
              QStringLiteral("key-first"))
        << "the path is not part of the scope";

    // Without a scope (no usable base URL, or Ollama) there is no key, and typing sets none.
    EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral("not a url")), QString());
    settings->setAPIKey(QStringLiteral("nowhere"));
    EXPECT_EQ(settings->apiKey(), QString());
    EXPECT_EQ(switchTo(Kind::ollama, QString()), QString());

    // The keys persist per scope.
    settings->setKind(Kind::openAICompatible);
    settings->setBaseURL(samePortElsewhere);
    EXPECT_EQ(make()->apiKey(), QStringLiteral("key-second"));
}

// A key stored by an earlier version (one item for every provider) keeps working for the
// provider it was used with, and only for it.
TEST_F(AISettingsModelTest, AKeyOfEarlierVersionsMovesToTheProviderItWasUsedWith) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const KeychainStore keyring(service);
    constexpr KeychainStore::Role role = KeychainStore::Role::aiAPIKey;
    const auto read = [&](const QUuid& id) { return await(keyring.read(id, role)).secret; };
    ASSERT_EQ(await(keyring.save(QStringLiteral("sk-old"), AISettingsModel::scopeID(), role)),
              std::nullopt);
    QSettings().setValue(AISettingsModel::kindKey, QStringLiteral("openAICompatible"));
    QSettings().setValue(AISettingsModel::baseURLKey, QStringLiteral("http://127.0.0.2:9/v1"));

    auto settings = make();
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-old"));
    const QUuid moved = AISettingsModel::keyItemID(*settings->keyScope());
    EXPECT_TRUE(waitUntil([&] { return !read(AISettingsModel::scopeID()); }));
    EXPECT_EQ(read(moved), QStringLiteral("sk-old"));
    settings->setKind(Kind::openAI);
    EXPECT_TRUE(waitUntil([&] { return settings->isAPIKeyLoaded(); }));
    EXPECT_EQ(settings->apiKey(), QString());
    EXPECT_EQ(make()->apiKey(), QString()) << "the OpenAI kind, now stored, has no key";

    // Chosen at start, Ollama (sent no key) says nothing of where the key was used: it stays
    // where it is and goes to no provider.
    ASSERT_EQ(await(keyring.save(QStringLiteral("sk-older"), AISettingsModel::scopeID(), role)),
              std::nullopt);
    QSettings().setValue(AISettingsModel::kindKey, QStringLiteral("ollama"));
    auto ollama = make();
    ollama->setKind(Kind::anthropic);
    EXPECT_TRUE(waitUntil([&] { return ollama->isAPIKeyLoaded(); }));
    EXPECT_EQ(ollama->apiKey(), QString());
    EXPECT_EQ(read(AISettingsModel::scopeID()), QStringLiteral("sk-older"));
    (void)await(keyring.remove(AISettingsModel::scopeID(), role));
}

// A key typed for an https server stays with https: changing only the scheme to plain http
// leaves the field empty, and the server on that very host and port, recording every request,
// lists its models without the key, now and after a restart.
TEST_F(AISettingsModelTest, AKeyTypedForHttpsIsNeverSentOverHttp) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Answer{200, {modelsBody({"m1"})}};
    });
    const KeychainStore keyring(service);
    const QString plain = server.url(QStringLiteral("/v1")).toString();
    QString tls = plain;
    tls.replace(QStringLiteral("http://"), QStringLiteral("https://"));
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    settings->setBaseURL(tls);
    ASSERT_TRUE(waitUntil([&] { return settings->isAPIKeyLoaded(); }));
    const QUuid tlsItem = AISettingsModel::keyItemID(*settings->keyScope());
    settings->setAPIKey(QStringLiteral("sk-for-tls"));
    settings->storeAPIKey();
    ASSERT_TRUE(waitUntil([&] {
        return await(keyring.read(tlsItem, KeychainStore::Role::aiAPIKey)).secret ==
               QStringLiteral("sk-for-tls");
    }));

    settings->setBaseURL(plain);
    ASSERT_TRUE(waitUntil([&] { return settings->isAPIKeyLoaded(); }));
    EXPECT_EQ(settings->apiKey(), QString());
    await(settings->discoverModels());
    auto restarted = make();
    EXPECT_EQ(restarted->apiKey(), QString());
    await(restarted->discoverModels());
    ASSERT_EQ(server.requests().size(), 2);
    for (const ScriptedHTTPServer::Request& request : server.requests()) {
        EXPECT_FALSE(request.hasHeader("authorization")) << request.head.data();
        EXPECT_FALSE(request.head.contains("sk-for-tls"));
    }
}

// The last version kept one key per provider, host and port, whichever scheme it was typed for.
// The server chosen at start takes its own (it was used there, over either scheme); later an
// https server or a hosted service takes its key, a plain-http server never does.
TEST_F(AISettingsModelTest, KeysKeptPerHostAndPortMoveToTheSchemeTheyWereUsedWith) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const KeychainStore keyring(service);
    constexpr KeychainStore::Role role = KeychainStore::Role::aiAPIKey;
    // The items of the last version's layout.
    const auto former = [](const char* scope) {
        return ScopedKey::itemID(AISettingsModel::scopeID(), QString::fromLatin1(scope));
    };
    const auto read = [&](const QUuid& id) { return await(keyring.read(id, role)).secret; };
    const std::pair<const char*, const char*> kept[] = {
        {"openAICompatible 127.0.0.2:9", "sk-at-start"},
        {"openAICompatible 127.0.0.3:9", "sk-other"},
        {"anthropic api.anthropic.com:443", "sk-anthropic"},
    };
    for (const auto& [scope, key] : kept)
        ASSERT_EQ(await(keyring.save(QString::fromLatin1(key), former(scope), role)), std::nullopt);
    QSettings().setValue(AISettingsModel::kindKey, QStringLiteral("openAICompatible"));
    QSettings().setValue(AISettingsModel::baseURLKey, QStringLiteral("http://127.0.0.2:9/v1"));

    auto settings = make();
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-at-start"));
    EXPECT_TRUE(waitUntil([&] { return !read(former("openAICompatible 127.0.0.2:9")); }));
    EXPECT_EQ(read(AISettingsModel::keyItemID(*settings->keyScope())),
              QStringLiteral("sk-at-start"));
    const auto switchTo = [&](Kind kind, const QString& baseURL) {
        settings->setKind(kind);
        settings->setBaseURL(baseURL);
        EXPECT_TRUE(waitUntil([&] { return settings->isAPIKeyLoaded(); }));
        return settings->apiKey();
    };
    EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral("http://127.0.0.3:9/v1")), QString());
    EXPECT_EQ(read(former("openAICompatible 127.0.0.3:9")), QStringLiteral("sk-other"));
    EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral("https://127.0.0.3:9/v1")),
              QStringLiteral("sk-other"));
    EXPECT_EQ(switchTo(Kind::anthropic, QString()), QStringLiteral("sk-anthropic"));
    EXPECT_TRUE(waitUntil([&] {
        return !read(former("openAICompatible 127.0.0.3:9")) &&
               !read(former("anthropic api.anthropic.com:443"));
    }));
    EXPECT_EQ(make()->apiKey(), QStringLiteral("sk-anthropic"));
}

// The base URL saved at start is where earlier versions sent its host and port's key, whatever
// kind was chosen then: picking the kind later takes that key over, even over plain http. An http
// address typed later still takes nothing (the key may have been typed for https).
TEST_F(AISettingsModelTest, TheBaseURLSavedAtStartTakesItsKeyWhenItsKindIsPickedLater) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    constexpr KeychainStore::Role role = KeychainStore::Role::aiAPIKey;
    const auto former = [](const char* scope) {
        return ScopedKey::itemID(AISettingsModel::scopeID(), QString::fromLatin1(scope));
    };
    for (const Kind atStart : {Kind::anthropic, Kind::ollama}) {
        SCOPED_TRACE(AISettingsModel::rawValue(atStart).toStdString());
        // A keyring of its own for each start.
        service =
            QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const KeychainStore keyring(service);
        const auto read = [&](const QUuid& id) { return await(keyring.read(id, role)).secret; };
        ASSERT_EQ(await(keyring.save(QStringLiteral("sk-saved"),
                                     former("openAICompatible 127.0.0.2:9"), role)),
                  std::nullopt);
        ASSERT_EQ(await(keyring.save(QStringLiteral("sk-other"),
                                     former("openAICompatible 127.0.0.3:9"), role)),
                  std::nullopt);
        QSettings().setValue(AISettingsModel::kindKey, AISettingsModel::rawValue(atStart));
        QSettings().setValue(AISettingsModel::baseURLKey, QStringLiteral("http://127.0.0.2:9/v1"));
        auto settings = make();
        EXPECT_EQ(settings->apiKey(), QString());
        const auto switchTo = [&](Kind kind, const QString& baseURL) {
            settings->setKind(kind);
            settings->setBaseURL(baseURL);
            EXPECT_TRUE(waitUntil([&] { return settings->isAPIKeyLoaded(); }));
            return settings->apiKey();
        };
        EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral("http://127.0.0.3:9/v1")),
                  QString());
        EXPECT_EQ(switchTo(Kind::openAICompatible, QStringLiteral("http://127.0.0.2:9/v2")),
                  QStringLiteral("sk-saved"));
        EXPECT_TRUE(waitUntil([&] { return !read(former("openAICompatible 127.0.0.2:9")); }));
        EXPECT_EQ(read(former("openAICompatible 127.0.0.3:9")), QStringLiteral("sk-other"));
    }
}

TEST_F(AISettingsModelTest, PickerLabelsOllamaByWhereItsRequestsGo) {
    auto settings = make();
    const std::pair<QString, QString> cases[] = {
        {"", "Ollama (local)"}, // the default endpoint on this computer
        {"http://localhost:11434", "Ollama (local)"},
        {" http://127.0.0.2:11434 ", "Ollama (local)"},
        {"http://[::1]:11434", "Ollama (local)"},
        {"http://gpu-box.lan:11434", "Ollama at gpu-box.lan"},
        {"http://203.0.113.7", "Ollama at 203.0.113.7"},
        {"not a url", "Ollama"},
    };
    for (const auto& [url, label] : cases) {
        settings->setBaseURL(url);
        EXPECT_EQ(settings->pickerLabel(Kind::ollama), label) << qPrintable(url);
    }
    EXPECT_EQ(settings->pickerLabel(Kind::openAICompatible), "OpenAI-compatible");
}

TEST_F(AISettingsModelTest, DiscoveryOutcomes) {
    QByteArray modelsAnswer = modelsBody({"a", "b"});
    int status = 200;
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Answer{status, {modelsAnswer}};
    });
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    settings->setBaseURL(QStringLiteral("not a url"));
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveryError(), QStringLiteral("Enter a valid http(s) base URL first."));

    settings->setBaseURL(server.url(QStringLiteral("/v1/")).toString());
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveredModels(), (QStringList{"a", "b"}));
    EXPECT_EQ(settings->discoveryError(), std::nullopt);

    status = 401;
    modelsAnswer = QByteArray();
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveredModels(), (QStringList{"a", "b"})) << "kept after a failure";
    EXPECT_EQ(settings->discoveryError(),
              QStringLiteral("HTTP 401 — check the API key in Preferences ▸ AI Assistant."));

    status = 200;
    modelsAnswer = modelsBody({});
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveredModels(), QStringList());
    EXPECT_EQ(settings->discoveryError(), QStringLiteral("No models returned for this provider."));

    settings->setKind(Kind::ollama);
    settings->setBaseURL(server.url().toString());
    modelsAnswer = R"({"models":[{"name":"llama3.1:8b"}]})";
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveredModels(), QStringList{"llama3.1:8b"});
    EXPECT_EQ(server.requests().last().path(), QByteArray("/api/tags"));
    modelsAnswer = R"({"models":[]})";
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveryError(),
              QStringLiteral("No models found. Pull one with `ollama pull …` first."));
}

// A slow discovery of the old provider that ends after the new one's never fills the picker.
TEST_F(AISettingsModelTest, OnlyTheNewestDiscoveryApplies) {
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request& request) {
        if (request.path().startsWith("/slow"))
            return ScriptedHTTPServer::Answer{200, {modelsBody({"old-model"})}, 400};
        return ScriptedHTTPServer::Answer{200, {modelsBody({"new-model"})}};
    });
    auto settings = make();
    QSignalSpy replies(&settings->network(), &QNetworkAccessManager::finished);
    settings->setKind(Kind::openAICompatible);
    settings->setBaseURL(server.url(QStringLiteral("/slow/v1")).toString());
    settings->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    settings->setBaseURL(server.url(QStringLiteral("/fast/v1")).toString());
    settings->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return !settings->discoveredModels().isEmpty(); }));
    EXPECT_EQ(settings->discoveredModels(), QStringList{"new-model"});

    // Changing the base URL alone is enough to drop a discovery still on its way.
    settings->setBaseURL(server.url(QStringLiteral("/slow/v1")).toString());
    settings->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
    settings->setKind(Kind::anthropic);
    settings->setDiscoveredModels({});
    // Every answer is in, the dropped ones included.
    ASSERT_TRUE(waitUntil([&] { return replies.count() == 3; }));
    EXPECT_EQ(settings->discoveredModels(), QStringList());
    EXPECT_EQ(settings->discoveryError(), std::nullopt);
}

// Two servers with lists of their own: after the base URL moves to the other server, the first
// one's models are no longer offered, until a discovery there fills the list with its own; a
// discovery of the first server still on its way when the URL changed is dropped.
TEST_F(AISettingsModelTest, TheListShownIsTheChosenServersOwn) {
    const auto lists = [](QStringList ids, int delayMs = 0) {
        return [ids, delayMs](const ScriptedHTTPServer::Request&) {
            return ScriptedHTTPServer::Answer{200, {modelsBody(ids)}, delayMs};
        };
    };
    ScriptedHTTPServer a(lists({"pA-small", "pA-large"}));
    ScriptedHTTPServer b(lists({"pB-small", "pB-large"}, 300));
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    const QString urlA = a.url(QStringLiteral("/v1")).toString();
    const QString urlB = b.url(QStringLiteral("/v1")).toString();
    settings->setBaseURL(urlB);
    await(settings->discoverModels());
    ASSERT_EQ(settings->discoveredModels(), (QStringList{"pB-small", "pB-large"}));

    QSignalSpy discovery(settings.get(), &AISettingsModel::discoveryChanged);
    settings->setBaseURL(urlA);
    EXPECT_EQ(settings->discoveredModels(), QStringList()) << "until Refresh";
    EXPECT_EQ(discovery.count(), 1);
    await(settings->discoverModels());
    EXPECT_EQ(settings->discoveredModels(), (QStringList{"pA-small", "pA-large"}));
    EXPECT_EQ(a.requests().size(), 1);

    // Blanks around the same URL name the same server: its list stays.
    settings->setBaseURL(QStringLiteral("  ") + urlA + QStringLiteral(" "));
    EXPECT_EQ(settings->discoveredModels(), (QStringList{"pA-small", "pA-large"}));

    // B's slow answer, asked for before the switch back to A, never shows for A.
    settings->setBaseURL(urlB);
    settings->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return b.requests().size() == 2; }));
    settings->setBaseURL(urlA);
    QSignalSpy replies(&settings->network(), &QNetworkAccessManager::finished);
    ASSERT_TRUE(waitUntil([&] { return replies.count() == 1; }));
    EXPECT_EQ(settings->discoveredModels(), QStringList());
    EXPECT_EQ(settings->discoveryError(), std::nullopt);

    // A failure of one server is not said of another either.
    settings->setBaseURL(QStringLiteral("http://127.0.0.1:1/v1"));
    await(settings->discoverModels());
    EXPECT_TRUE(settings->discoveryError().has_value());
    settings->setBaseURL(urlA);
    EXPECT_EQ(settings->discoveryError(), std::nullopt);
}

// Two servers with models of their own: the model chosen for one is not kept when the base URL
// (or the kind) moves to another server, so the assistant never asks the new one for it; it stays
// empty, and nothing is configured, until a model of the new server is typed or picked. Nothing
// is fetched by the change itself.
TEST_F(AISettingsModelTest, AModelOfOneServerIsNotKeptForAnother) {
    const auto lists = [](QStringList ids) {
        return [ids](const ScriptedHTTPServer::Request&) {
            return ScriptedHTTPServer::Answer{200, {modelsBody(ids)}};
        };
    };
    ScriptedHTTPServer a(lists({"pA-small", "pA-large"}));
    ScriptedHTTPServer b(lists({"pB-small", "pB-large"}));
    const QString urlA = a.url(QStringLiteral("/v1")).toString();
    const QString urlB = b.url(QStringLiteral("/v1")).toString();
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    settings->setBaseURL(urlA);
    await(settings->discoverModels());
    settings->setModel(QStringLiteral("pA-large"));
    ASSERT_TRUE(settings->provider());

    settings->setBaseURL(QStringLiteral(" ") + urlA + QStringLiteral("\t"));
    EXPECT_EQ(settings->model(), QStringLiteral("pA-large")) << "the same server";
    QSignalSpy changed(settings.get(), &AISettingsModel::changed);
    settings->setBaseURL(urlB);
    EXPECT_EQ(settings->model(), QString());
    EXPECT_FALSE(settings->isConfigured());
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_EQ(make()->model(), QString()) << "stored empty too";
    EXPECT_EQ(a.requests().size(), 1);
    EXPECT_TRUE(b.requests().isEmpty());
    await(settings->discoverModels());
    settings->setModel(settings->discoveredModels().value(0));
    ASSERT_TRUE(settings->provider());
    EXPECT_EQ(settings->provider()->model, QStringLiteral("pB-small"));
    EXPECT_EQ(settings->provider()->endpoint().port(), b.url().port());

    // A name typed while no server is set belongs to none: the URL typed next keeps it.
    settings->setBaseURL(QString());
    settings->setModel(QStringLiteral("typed-first"));
    settings->setBaseURL(urlA);
    EXPECT_EQ(settings->model(), QStringLiteral("typed-first"));
    // Another kind is another server.
    settings->setKind(Kind::anthropic);
    EXPECT_EQ(settings->model(), QString());
}

// A user name or password typed into the base URL is neither stored (nor a prefix of it) nor
// used; the sentence says where the key goes.
TEST_F(AISettingsModelTest, CredentialsInTheBaseURLAreRefused) {
    auto settings = make();
    settings->setKind(Kind::openAICompatible);
    const QString url = QStringLiteral("https://user:secret@api.example.com/v1");
    for (qsizetype n = 1; n <= url.size(); ++n) // as typed, one key at a time
        settings->setBaseURL(url.left(n));
    EXPECT_EQ(settings->discoveryError(), ServiceURL::credentialsRefusal());
    EXPECT_EQ(AISettingsModel::httpURL(url), std::nullopt);
    QSettings().sync();
    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("secret"));
    // A URL with a secret found in the settings file is dropped at start.
    QSettings().setValue(AISettingsModel::baseURLKey, url);
    EXPECT_EQ(make()->baseURL(), QString());
    EXPECT_FALSE(QSettings().contains(AISettingsModel::baseURLKey));
}
