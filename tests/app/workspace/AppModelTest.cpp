/*
 * Tests the application model against a private settings file and store folder: saving, replacing
 * and deleting favorites, writes that queue while another holder owns the file's lock, refused
 * deletes, feature models made once, history capped at 500 entries, the keyring's server password,
 * the opt-in launch signal and the persisted telemetry switches. Each test builds AppModel from
 * options(). Many then open a second model on the same folder to check what reached disk. Tasks
 * are either awaited to the end with test::await, or started with into() and polled until their
 * results arrive.
 */
#include "app/workspace/AppModel.h"
#include "HistoryEntries.h"
#include "app/workspace/AppSettings.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Every test gets its own settings file and store folder, never the user's.
class AppModelTest : public ::testing::Test {
protected:
    // Switching to INI and pointing the user scope at the temporary folder before clearing means
    // every QSettings() in the test and in the model reads and writes only this file, starting
    // empty.
    void SetUp() override {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        QSettings().clear();
    }
    // The store folder sits under the temporary root, and the service name carries a random UUID,
    // so no two fixtures share it.
    AppModel::Options options() const { return {root.path() + QStringLiteral("/Vorn"), service}; }
    QTemporaryDir root;
    QString service =
        QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

// Only the name is set; every other field keeps its default, so two profiles differ only by name
// and id.
ConnectionConfig profile(const QString& name) {
    ConnectionConfig c;
    c.name = name;
    return c;
}

// Runs the task to its end without the caller waiting; `out` gets its value.
template <class T> QCoro::Task<void> into(QCoro::Task<T> task, std::optional<T>& out) {
    // The returned task must stay alive until out is filled, which is why the tests keep it in a
    // local such as saveA.
    out.emplace(co_await std::move(task));
}

} // namespace

TEST_F(AppModelTest, FavoritesKeepTheirPlaceAndPersist) {
    ConnectionConfig a = profile(QStringLiteral("a"));
    const ConnectionConfig b = profile(QStringLiteral("b"));
    {
        AppModel model(options());
        test::await(model.saveFavorite(a, std::nullopt));
        test::await(model.saveFavorite(b, std::nullopt));
        // Saving a again keeps its id, so it replaces the first entry rather than appending: the
        // order stays a, b.
        a.host = QStringLiteral("db.internal");
        test::await(model.saveFavorite(a, std::nullopt)); // replaced in place
        EXPECT_EQ(model.favorites(), (QList<ConnectionConfig>{a, b}));
    }
    AppModel reopened(options());
    EXPECT_EQ(reopened.favorites(), (QList<ConnectionConfig>{a, b}));
    // nullopt means the delete was written without error.
    EXPECT_EQ(test::await(reopened.deleteFavorite(a)), std::nullopt);
    EXPECT_EQ(reopened.favorites(), (QList<ConnectionConfig>{b}));
    // A third model over the same folder sees only b, so the delete reached disk and not just
    // memory.
    EXPECT_EQ(AppModel(options()).favorites(), (QList<ConnectionConfig>{b}));
}

// A save waits while another Vorn window holds the file's lock, as long as on a slow disk: the
// window goes on meanwhile, and what is asked for meanwhile lands on disk in the order asked.
TEST_F(AppModelTest, SavesAndDeletesWaitOffTheWindowAndLandInOrder) {
    AppModel model(options());
    const ConnectionConfig a = profile(QStringLiteral("a"));
    const ConnectionConfig b = profile(QStringLiteral("b"));
    ConnectionConfig renamed = a;
    renamed.name = QStringLiteral("a, renamed");
    // Holding the lock file beside connections.json keeps every write to it waiting; tryLock(0)
    // fails at once if the lock cannot be taken.
    auto otherWindow =
        std::make_unique<QLockFile>(model.store().directory() + "/connections.json.lock");
    ASSERT_TRUE(otherWindow->tryLock(0));

    using Saved = std::optional<AppModel::FavoriteSaveError>;
    std::optional<Saved> first, second, third;
    std::optional<std::optional<FileWriteError>> deleted;
    auto saveA = into(model.saveFavorite(a, std::nullopt), first);
    auto saveB = into(model.saveFavorite(b, std::nullopt), second);
    auto deleteB = into(model.deleteFavorite(b), deleted);
    auto rename = into(model.saveFavorite(renamed, std::nullopt), third);

    // A 5 ms timer that keeps ticking proves the event loop runs while the writes wait.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    ASSERT_TRUE(test::waitUntil([&] { return ticks >= 3; }));
    // Nothing has finished and the in-memory list is still empty, so favorites change only once a
    // write lands.
    EXPECT_FALSE(first || second || deleted || third);
    EXPECT_TRUE(model.favorites().isEmpty());

    // Releasing the lock lets the queued writes go on; the long timeout allows for a slow start.
    otherWindow.reset();
    ASSERT_TRUE(test::waitUntil([&] { return first && second && deleted && third; }, 60000));
    EXPECT_EQ(*first, std::nullopt);
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_EQ(*deleted, std::nullopt);
    EXPECT_EQ(*third, std::nullopt);
    // Traced in order: save a gives [a], save b gives [a, b], delete b gives [a], and renamed
    // shares a's id, so it replaces it: [renamed].
    EXPECT_EQ(model.favorites(), QList<ConnectionConfig>{renamed});
    EXPECT_EQ(ConnectionStore(model.store().directory()).loadConnections(),
              QList<ConnectionConfig>{renamed});
}

// A delete the file refuses is reported and changes nothing.
TEST_F(AppModelTest, RefusedDeleteKeepsTheFavorite) {
    AppModel model(options());
    const ConnectionConfig a = profile(QStringLiteral("a"));
    ASSERT_EQ(test::await(model.saveFavorite(a, std::nullopt)), std::nullopt);
    const QString file = model.store().directory() + "/connections.json";
    ASSERT_TRUE(QFile::remove(file));
    // The file is replaced by a link into a folder that does not exist, so the next write of
    // connections.json fails.
    ASSERT_TRUE(QFile::link(root.path() + "/missing/folder/connections.json", file));

    const std::optional<FileWriteError> refused = test::await(model.deleteFavorite(a));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->userDescription().startsWith("Could not save connections.json"))
        << refused->userDescription().toStdString();
    // The failed delete leaves a in memory as well as on disk.
    EXPECT_EQ(model.favorites(), QList<ConnectionConfig>{a});
}

// A feature's model of the whole run is made by its registration on first use and then kept, a
// child of the application model; a factory that cannot make it yet is asked again, and a name
// no feature registered gives none.
TEST_F(AppModelTest, FeatureModelsAreMadeOnceByTheirRegistration) {
    AppModel model(options());
    int asked = 0;
    bool ready = false;
    // The factory counts its calls and returns null until ready is set; null means "not yet", so
    // the model asks again later.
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
    // Two calls: the first returned null, the second made the object, and the third lookup got the
    // kept object without calling.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(model.featureModel(QStringLiteral("assistant")), nullptr);
}

TEST_F(AppModelTest, HistoryKeepsTheNewest500) {
    AppModel model(options());
    QList<QueryHistoryEntry> all;
    QFuture<std::optional<FileWriteError>> last;
    // 501 entries, one past the cap: the oldest, entry 0, must go, leaving all.mid(1), entries 1
    // to 500.
    for (int i = 0; i < 501; ++i) {
        all.append(test::historyEntry(i));
        last = model.recordHistory(all.last());
    }
    // Memory already holds the trimmed list before the write finishes.
    EXPECT_EQ(model.queryHistory(), all.mid(1));
    ASSERT_TRUE(test::waitUntil([&] { return last.isFinished(); }));
    EXPECT_EQ(last.result(), std::nullopt);
    EXPECT_EQ(model.queryHistory(), all.mid(1));
    // A fresh model loads the same 500 entries from disk.
    EXPECT_EQ(AppModel(options()).queryHistory(), all.mid(1));
}

TEST_F(AppModelTest, ServerPasswordFollowsTheProfilesChoice) {
    // Skipped unless the environment variable is set, since the test needs a real keyring.
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    AppModel model(options());
    ConnectionConfig p = profile(QStringLiteral("p"));
    const auto role = KeychainStore::Role::serverPassword;
    const auto stored = [&](KeychainStore::Role r) {
        return test::await(model.keychain().read(p.id, r)).secret;
    };

    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    EXPECT_EQ(stored(role), QStringLiteral("pw"));
    EXPECT_EQ(test::await(model.saveFavorite(p, std::nullopt)), std::nullopt); // never read: kept
    EXPECT_EQ(stored(role), QStringLiteral("pw"));
    EXPECT_EQ(test::await(model.saveFavorite(p, QString())), std::nullopt); // empty removes it
    EXPECT_EQ(stored(role), std::nullopt);

    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    p.savePassword = false;
    // With savePassword off, the stored secret is removed even though a password is passed.
    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    EXPECT_EQ(stored(role), std::nullopt);

    p.savePassword = true;
    EXPECT_EQ(test::await(model.saveFavorite(p, QStringLiteral("pw"))), std::nullopt);
    // An SSH password under the same id shows that deleting the favorite removes every role, not
    // only the server password.
    ASSERT_EQ(test::await(model.keychain().save(QStringLiteral("k"), p.id,
                                                KeychainStore::Role::sshPassword)),
              std::nullopt);
    EXPECT_EQ(test::await(model.deleteFavorite(p)), std::nullopt);
    // Polled rather than checked once, because the removal may finish after the delete's result
    // arrives.
    ASSERT_TRUE(test::waitUntil([&] { return !stored(KeychainStore::Role::sshPassword); }));
    EXPECT_EQ(stored(role), std::nullopt);
    // No secret failed to be removed.
    EXPECT_TRUE(model.secretsLeftBehind().isEmpty());

    // A delete asked for while the save before it still runs removes what that save stores: a
    // later change's keyring step comes after the removal.
    std::optional<std::optional<AppModel::FavoriteSaveError>> saved, later;
    std::optional<std::optional<FileWriteError>> removed;
    auto save = into(model.saveFavorite(p, QStringLiteral("pw2")), saved);
    auto remove = into(model.deleteFavorite(p), removed);
    auto other = into(model.saveFavorite(profile(QStringLiteral("q")), QStringLiteral("q")), later);
    ASSERT_TRUE(test::waitUntil([&] { return saved && removed && later; }, 30000));
    // The save of pw2 ran before the delete, so the delete removed it; the save of q came after
    // and did not bring it back.
    EXPECT_EQ(stored(role), std::nullopt);
    EXPECT_TRUE(model.favorites().size() == 1 && model.favorites()[0].name == "q");
}

// Usage signals reach a real HTTP peer only after the user opted in.
TEST_F(AppModelTest, LaunchSignalIsSentOnlyWhenOptedIn) {
    QTcpServer peer;
    // Listening on localhost with no port picks a free one, which the endpoint setting then points
    // at.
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
    // With analytics enabled, merely constructing the model sends the launch signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, 5000));
    QTcpSocket* socket = peer.nextPendingConnection();
    QByteArray request;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            request += socket->readAll();
            // Reads until a closing brace shows up, as the body is JSON and ends with one.
            return request.contains("}");
        },
        5000));
    EXPECT_TRUE(request.startsWith("POST /signals")) << request.toStdString();
    EXPECT_TRUE(request.contains("\"signal\":\"App.launched\"")) << request.toStdString();
}

TEST_F(AppModelTest, SwitchesArePersisted) {
    {
        AppModel model(options());
        // Both switches default to off in an empty settings file.
        EXPECT_FALSE(model.telemetry().analyticsEnabled());
        EXPECT_FALSE(model.telemetry().crashReportingEnabled());
        model.telemetry().setCrashReportingEnabled(true);
    }
    // The setter writes to QSettings at once, before a new model reads it back.
    EXPECT_TRUE(QSettings().value(AppSettings::crashReportingEnabledKey).toBool());
    EXPECT_TRUE(AppModel(options()).telemetry().crashReportingEnabled());
}
