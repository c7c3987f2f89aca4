#include "app/workspace/AppModel.h"
#include "HistoryEntries.h"
#include "app/workspace/AppSettings.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Every test gets its own settings file and store folder, never the user's.
class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        QSettings().clear();
    }
    AppModel::Options options() const { return {root.path() + QStringLiteral("/Vorn"), service}; }
    QTemporaryDir root;
    QString service =
        QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

ConnectionConfig profile(const QString& name) {
    ConnectionConfig c;
    c.name = name;
    return c;
}

} // namespace

TEST_F(AppModelTest, FavoritesKeepTheirPlaceAndPersist) {
    ConnectionConfig a = profile(QStringLiteral("a"));
    const ConnectionConfig b = profile(QStringLiteral("b"));
    {
        AppModel model(options());
        test::await(model.saveFavorite(a, std::nullopt));
        test::await(model.saveFavorite(b, std::nullopt));
        a.host = QStringLiteral("db.internal");
        test::await(model.saveFavorite(a, std::nullopt)); // replaced in place
        EXPECT_EQ(model.favorites(), (QList<ConnectionConfig>{a, b}));
    }
    AppModel reopened(options());
    EXPECT_EQ(reopened.favorites(), (QList<ConnectionConfig>{a, b}));
    reopened.deleteFavorite(a);
    EXPECT_EQ(reopened.favorites(), (QList<ConnectionConfig>{b}));
    EXPECT_EQ(AppModel(options()).favorites(), (QList<ConnectionConfig>{b}));
}

// A feature's model of the whole run is made by its registration on first use and then kept, a
// child of the application model; a factory that cannot make it yet is asked again, and a name
// no feature registered gives none.
TEST_F(AppModelTest, FeatureModelsAreMadeOnceByTheirRegistration) {
    AppModel model(options());
    int asked = 0;
    bool ready = false;
    const auto make = [&](AppModel&) -> QObject* {
        ++asked;
        return ready ? new QObject : nullptr;
    };
    model.extensions().appFeatureModels << AppFeatureModel{QStringLiteral("settings"), make};
    EXPECT_EQ(model.featureModel(QStringLiteral("settings")), nullptr);
    ready = true;
    QObject* made = model.featureModel(QStringLiteral("settings"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), &model);
    EXPECT_EQ(model.featureModel(QStringLiteral("settings")), made);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(model.featureModel(QStringLiteral("assistant")), nullptr);
}

TEST_F(AppModelTest, HistoryKeepsTheNewest500) {
    AppModel model(options());
    QList<QueryHistoryEntry> all;
    QFuture<std::optional<FileWriteError>> last;
    for (int i = 0; i < 501; ++i) {
        all.append(test::historyEntry(i));
        last = model.recordHistory(all.last());
    }
    EXPECT_EQ(model.queryHistory(), all.mid(1));
    ASSERT_TRUE(test::waitUntil([&] { return last.isFinished(); }));
    EXPECT_EQ(last.result(), std::nullopt);
    EXPECT_EQ(model.queryHistory(), all.mid(1));
    EXPECT_EQ(AppModel(options()).queryHistory(), all.mid(1));
}

TEST_F(AppModelTest, ServerPasswordFollowsTheProfilesChoice) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    AppModel model(options());
    ConnectionConfig p = profile(QStringLiteral("p"));
    const auto role = KeychainStore::Role::serverPassword;
    const auto stored = [&](KeychainStore::Role r) {
        return test::await(model.keychain().read(p.id, r)).secret;
    };

    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    EXPECT_EQ(stored(role), QStringLiteral("pw"));
    EXPECT_EQ(test::await(model.saveFavorite(p, QString())), std::nullopt); // empty removes it
    EXPECT_EQ(stored(role), std::nullopt);

    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    p.savePassword = false;
    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    EXPECT_EQ(stored(role), std::nullopt);

    p.savePassword = true;
    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    ASSERT_EQ(test::await(model.keychain().save(QStringLiteral("k"), p.id,
                                                KeychainStore::Role::sshPassword)),
              std::nullopt);
    model.deleteFavorite(p);
    ASSERT_TRUE(test::waitUntil([&] { return !stored(KeychainStore::Role::sshPassword); }));
    EXPECT_EQ(stored(role), std::nullopt);
    EXPECT_TRUE(model.secretsLeftBehind().isEmpty());
}

// Usage signals reach a real HTTP peer only after the user opted in.
TEST_F(AppModelTest, LaunchSignalIsSentOnlyWhenOptedIn) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    QSettings().setValue(AppSettings::analyticsEndpointKey,
                         QStringLiteral("http://127.0.0.1:%1/signals").arg(peer.serverPort()));

    {
        AppModel off(options());
        // The model and its network manager stay alive while the event loop runs: a request it
        // sent would arrive now.
        EXPECT_FALSE(QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, 300));
    }

    QSettings().setValue(AppSettings::analyticsEnabledKey, true);
    AppModel on(options());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, 5000));
    QTcpSocket* socket = peer.nextPendingConnection();
    QByteArray request;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            request += socket->readAll();
            return request.contains("}");
        },
        5000));
    EXPECT_TRUE(request.startsWith("POST /signals")) << request.toStdString();
    EXPECT_TRUE(request.contains("\"signal\":\"App.launched\"")) << request.toStdString();
}

TEST_F(AppModelTest, SwitchesArePersisted) {
    {
        AppModel model(options());
        EXPECT_FALSE(model.telemetry().analyticsEnabled());
        EXPECT_FALSE(model.telemetry().crashReportingEnabled());
        model.telemetry().setCrashReportingEnabled(true);
    }
    EXPECT_TRUE(QSettings().value(AppSettings::crashReportingEnabledKey).toBool());
    EXPECT_TRUE(AppModel(options()).telemetry().crashReportingEnabled());
}
