#include "app/activity/ActivityModel.h"
#include "ActivityTestSupport.h"
#include "app/activity/ActivityView.h"
#include "data/activity/ActivitySQL.h"
#include "support/BackendWait.h"
#include "support/SSHTestServer.h"
#include "support/WorkspaceTestSupport.h"

using namespace vorn;
using namespace vorn::test;

namespace {

const QString cancelVerb = QStringLiteral("cancel the query of");
const QString terminateVerb = QStringLiteral("terminate");

bool isListed(DatabaseSession& admin, qint64 pid) {
    return firstText(run(
               admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int"),
               {QString::number(pid)})) == QStringLiteral("1");
}

// Refreshes until `condition` holds.
bool refreshUntil(ActivityModel& model, const std::function<bool()>& condition) {
    return waitUntil([&] {
        await(model.refresh());
        return condition();
    });
}

ResultColumn column(const QString& name) {
    ResultColumn c;
    c.name = name;
    return c;
}

} // namespace

// Pure lookups over a hand-made result: the blocked mark and the sentence's choices.
TEST(ActivityModelRows, MarksBlockedRowsAndNamesTheBlocker) {
    const QList<ResultColumn> columns{column("pid"),        column("user"),
                                      column("state"),      column("duration (s)"),
                                      column("blocked by"), column("query")};
    auto row = [](qint64 pid, PGValue user, PGValue state, PGValue duration, QString blockedBy,
                  QString query) {
        return ResultRow{{PGValue::integer(pid), std::move(user), std::move(state),
                          std::move(duration), PGValue::string(blockedBy), PGValue::string(query)}};
    };
    const ResultRow blocker = row(100, PGValue::string("bob"), PGValue::string("idle"),
                                  PGValue::integer(3), "", "  LOCK t\n");
    const ResultRow waiting = row(200, PGValue::string("ann"), PGValue::string("active"),
                                  PGValue::integer(17), "100, 300", "SELECT 1");
    const ResultRow nullState =
        row(300, PGValue::null(), PGValue::null(), PGValue::null(), "999", "x");

    EXPECT_EQ(ActivityModel::annotateBlocked(blocker, columns), blocker);
    EXPECT_EQ(ActivityModel::annotateBlocked(waiting, columns).values[2],
              PGValue::string(QStringLiteral("\u26A0 active")));
    EXPECT_EQ(ActivityModel::annotateBlocked(nullState, columns).values[2],
              PGValue::string(QStringLiteral("\u26A0 NULL")));
    // Without a "state" column nothing is marked.
    QList<ResultColumn> stateless = columns;
    stateless[2].name = QStringLiteral("status");
    EXPECT_EQ(ActivityModel::annotateBlocked(waiting, stateless), waiting);
}

class ActivityModelTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            GTEST_SKIP() << "no test server";
        ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad()); // the monitor opens its side session only when connected
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        admin = adminSession();
    }
    void TearDown() override {
        for (auto& session : sessions)
            await(session->disconnect());
        if (model)
            await(model->closeSideSession());
        model.reset();
        admin.reset();
        WorkspaceTest::TearDown();
    }

    // A connected session of the test, disconnected at its end.
    PostgresSession& open(ConnectionConfig config = postgresTestConfig(),
                          QString password = postgresTestPassword()) {
        sessions.push_back(std::make_unique<PostgresSession>(config, password));
        auto connected = await(sessions.back()->connect());
        EXPECT_TRUE(connected.ok());
        return *sessions.back();
    }

    ActivityModel& monitor(WorkspaceModel* workspace = nullptr) {
        model = std::make_unique<ActivityModel>(workspace ? workspace : ws);
        return *model;
    }

    WorkspaceModel* ws = nullptr;
    std::unique_ptr<PostgresSession> admin;
    std::vector<std::unique_ptr<PostgresSession>> sessions;
    std::unique_ptr<ActivityModel> model;
};

TEST_F(ActivityModelTest, LockWaitIsMarkedAndNamesTheBlockersUserAndQuery) {
    const QString table = uniqueName(QStringLiteral("activity_lock"));
    run(*admin, QStringLiteral("CREATE TABLE %1 (id int)").arg(table));
    PostgresSession& holder = open();
    PostgresSession& waiter = open();
    run(holder, QStringLiteral("BEGIN"));
    const QString lock = QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table);
    run(holder, QStringLiteral("\n  ") + lock + QStringLiteral("\n"));
    auto blocked = waiter.execute(QStringLiteral("SELECT count(*) FROM %1").arg(table), {}, 10);
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, pidOf(waiter), table));

    ActivityModel& activity = monitor();
    ASSERT_TRUE(refreshUntil(activity, [&] {
        const std::optional<int> row = rowOf(activity, pidOf(waiter));
        return row && activity.value(QStringLiteral("blocked by"), *row) ==
                          PGValue::string(QString::number(pidOf(holder)));
    })) << qPrintable(activity.message().value_or(QString()));
    const int row = *rowOf(activity, pidOf(waiter));
    EXPECT_EQ(activity.value(QStringLiteral("state"), row),
              PGValue::string(QStringLiteral("\u26A0 active")));
    EXPECT_EQ(activity.value(QStringLiteral("state"), *rowOf(activity, pidOf(holder))),
              PGValue::string(QStringLiteral("idle in transaction")));

    const QString user = postgresTestConfig().username;
    // Other tests share the server and may have blocked sessions of their own: ask about ours.
    activity.setSelectedRowIndices({*rowOf(activity, pidOf(waiter))});
    const std::optional<QString> detail = activity.blockingDetail();
    ASSERT_TRUE(detail);
    EXPECT_TRUE(
        detail->startsWith(QStringLiteral("pid %1 (%2) has waited ").arg(pidOf(waiter)).arg(user)))
        << qPrintable(*detail);
    EXPECT_TRUE(detail->endsWith(
        QStringLiteral("s on a lock held by pid %1 (%2): %3").arg(pidOf(holder)).arg(user, lock)))
        << qPrintable(*detail);

    run(holder, QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(await(std::move(blocked)).ok());
    run(*admin, QStringLiteral("DROP TABLE %1").arg(table));
}

TEST_F(ActivityModelTest, CancelKeepsTheSessionTerminateEndsItAndGonePidsHaveEnded) {
    PostgresSession& sleeper = open();
    auto sleeping = sleeper.execute(QStringLiteral("SELECT pg_sleep(60)"), {}, 10);
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, pidOf(sleeper), QStringLiteral("pg_sleep")));
    ActivityModel& activity = monitor();
    ASSERT_TRUE(
        refreshUntil(activity, [&] { return rowOf(activity, pidOf(sleeper)).has_value(); }));
    const qint64 pid = pidOf(sleeper);

    activity.kill(ActivitySQL::cancel, cancelVerb, {pid});
    EXPECT_FALSE(await(std::move(sleeping)).ok()) << "the query was cancelled";
    await(activity.finishTasks());
    EXPECT_EQ(activity.message(), std::nullopt);
    EXPECT_TRUE(isListed(*admin, pid)) << "cancel keeps the connection";
    EXPECT_TRUE(rowOf(activity, pid).has_value());

    activity.kill(ActivitySQL::terminate, terminateVerb, {pid});
    await(activity.finishTasks());
    EXPECT_EQ(activity.message(), std::nullopt);
    ASSERT_TRUE(refreshUntil(activity, [&] { return !rowOf(activity, pid); }));
    EXPECT_FALSE(isListed(*admin, pid));

    // The server answers false for a pid that is no backend any more: the session has ended,
    // nothing was refused.
    activity.kill(ActivitySQL::cancel, cancelVerb, {pid});
    await(activity.finishTasks());
    EXPECT_EQ(activity.message(),
              QStringLiteral("The session of pid %1 has already ended.").arg(pid));
    activity.kill(ActivitySQL::terminate, terminateVerb, {pid, pid + 1000000});
    await(activity.finishTasks());
    EXPECT_EQ(activity.message(), QStringLiteral("The sessions of pids %1, %2 have already ended.")
                                      .arg(pid)
                                      .arg(pid + 1000000));
    // It answers false as well for a server process it will not signal, which is declined.
    const qint64 checkpointer =
        firstText(run(*admin, QStringLiteral("SELECT pid FROM pg_stat_activity "
                                             "WHERE backend_type = 'checkpointer'")))
            .toLongLong();
    ASSERT_GT(checkpointer, 0);
    activity.kill(ActivitySQL::cancel, cancelVerb, {checkpointer, pid});
    await(activity.finishTasks());
    EXPECT_EQ(activity.message(), QStringLiteral("The server declined to cancel the query of pid "
                                                 "%1. The session of pid %2 has already ended.")
                                      .arg(checkpointer)
                                      .arg(pid));
    // Every pid accepted clears the message.
    PostgresSession& idle = open();
    activity.kill(ActivitySQL::cancel, cancelVerb, {pidOf(idle)});
    await(activity.finishTasks());
    EXPECT_EQ(activity.message(), std::nullopt);
}

TEST_F(ActivityModelTest, RefusedTerminateStopsBeforeTheRemainingPids) {
    const QString role = uniqueName(QStringLiteral("activity_plain"));
    const QString password = QStringLiteral("plain-secret");
    run(*admin, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password));
    ConnectionConfig plain = postgresTestConfig();
    plain.username = role;
    WorkspaceModel* plainWorkspace = workspace(plain, password);
    await(plainWorkspace->connectAndLoad());
    ASSERT_TRUE(plainWorkspace->status().isConnected());
    PostgresSession& superuserSession = open();
    PostgresSession& ownSession = open(plain, password);

    ActivityModel& activity = monitor(plainWorkspace);
    await(activity.refresh());
    ASSERT_TRUE(activity.side()) << qPrintable(activity.message().value_or(QString()));
    activity.kill(ActivitySQL::terminate, terminateVerb,
                  {pidOf(superuserSession), pidOf(ownSession)});
    await(activity.finishTasks());
    ASSERT_TRUE(activity.message());
    EXPECT_TRUE(activity.message()->contains(QStringLiteral("superuser")))
        << qPrintable(*activity.message());
    EXPECT_TRUE(isListed(*admin, pidOf(superuserSession)));
    EXPECT_TRUE(isListed(*admin, pidOf(ownSession))) << "the second pid was never sent";

    await(activity.closeSideSession());
    await(ownSession.disconnect());
    await(plainWorkspace->disconnect());
    ASSERT_TRUE(waitUntil([&] {
        return firstText(run(*admin,
                             QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                            "WHERE usename = $1"),
                             {role})) == QStringLiteral("0");
    }));
    run(*admin, QStringLiteral("DROP ROLE %1").arg(role));
}

// The selection follows sessions, not row positions: when a selected backend exits, the row that
// moves into its place is not selected, so Cancel reaches no other backend.
TEST_F(ActivityModelTest, SelectionFollowsPidsAcrossRefreshes) {
    PostgresSession& first = open();
    PostgresSession& second = open();
    PostgresSession& leaving = pidOf(first) < pidOf(second) ? first : second;
    PostgresSession& staying = pidOf(first) < pidOf(second) ? second : first;
    const qint64 leavingPid = pidOf(leaving);
    auto sleeping = staying.execute(QStringLiteral("SELECT pg_sleep(60)"), {}, 10);
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, pidOf(staying), QStringLiteral("pg_sleep")));

    ActivityModel& activity = monitor();
    ASSERT_TRUE(
        refreshUntil(activity, [&] { return rowOf(activity, pidOf(staying)).has_value(); }));
    const int selectedRow = *rowOf(activity, leavingPid);
    activity.setSelectedRowIndices({selectedRow});
    EXPECT_EQ(activity.selectedPids(), QList<qint64>{leavingPid});

    await(leaving.disconnect());
    ASSERT_TRUE(refreshUntil(activity, [&] { return !rowOf(activity, leavingPid); }));
    EXPECT_TRUE(activity.selectedRowIndices().isEmpty());
    EXPECT_TRUE(activity.selectedPids().isEmpty());

    activity.kill(ActivitySQL::cancel, cancelVerb, activity.selectedPids());
    await(activity.finishTasks());
    EXPECT_TRUE(
        waitUntilBackendRunsStatement(*admin, pidOf(staying), QStringLiteral("pg_sleep"), 200))
        << "the session now in the selected row's place still runs";

    // A selected session that moves to another row stays selected there.
    activity.setSelectedRowIndices({*rowOf(activity, pidOf(staying))});
    PostgresSession& later = open();
    ASSERT_TRUE(refreshUntil(activity, [&] { return rowOf(activity, pidOf(later)).has_value(); }));
    EXPECT_EQ(activity.selectedRowIndices(), QSet<int>{*rowOf(activity, pidOf(staying))});
    run(*admin, QStringLiteral("SELECT pg_cancel_backend($1::int)"),
        {QString::number(pidOf(staying))});
    EXPECT_FALSE(await(std::move(sleeping)).ok());
}

TEST_F(ActivityModelTest, PausedLoopSendsNothingAndRefreshStillWorks) {
    ActivityModel& activity = monitor();
    activity.setPaused(true);
    activity.startAutoRefresh();
    QCoreApplication::processEvents();
    EXPECT_FALSE(waitUntil([&] { return !activity.rows().isEmpty(); }, 300));
    EXPECT_FALSE(activity.side()) << "a paused loop opens nothing";
    await(activity.refresh());
    EXPECT_FALSE(activity.rows().isEmpty());
    EXPECT_TRUE(rowOf(activity, pidOf(*admin)).has_value());
    await(activity.stopAutoRefresh());
    EXPECT_TRUE(activity.isClosed());
    EXPECT_FALSE(activity.side());
    // A closed monitor never opens a side session again.
    await(activity.refresh());
    EXPECT_FALSE(activity.side());
}

TEST_F(ActivityModelTest, FailedRefreshKeepsTheRowsAndShowsTheError) {
    ActivityModel& activity = monitor();
    await(activity.refresh());
    ASSERT_TRUE(activity.side());
    const QList<ResultRow> rows = activity.rows();
    ASSERT_FALSE(rows.isEmpty());
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"),
        {QString::number(*activity.side()->backendPID())});
    ASSERT_TRUE(refreshUntil(activity, [&] { return activity.message().has_value(); }));
    EXPECT_FALSE(activity.rows().isEmpty()) << "the previous rows stay";
    // Without a side session nothing is sent and nothing shown.
    ActivityModel fresh(ws);
    fresh.kill(ActivitySQL::cancel, cancelVerb, {pidOf(*admin)});
    await(fresh.finishTasks());
    EXPECT_EQ(fresh.message(), std::nullopt);
}

// Leaving the screen closes its side backend and the tunnel it went through.
TEST_F(ActivityModelTest, LeavingTheScreenClosesTheSideSessionAndItsTunnel) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    ConnectionConfig profile = postgresTestConfig();
    profile.host = QStringLiteral("127.0.0.1"); // as the SSH server reaches the database
    profile.ssh = sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519");
    WorkspaceModel* tunnelled = workspace(profile);
    tunnelled->setKnownHostsFile(env("VORN_TEST_SSH_KNOWN_HOSTS").value_or(QString()));
    await(tunnelled->connectAndLoad());
    ASSERT_TRUE(tunnelled->status().isConnected())
        << qPrintable(tunnelled->lastError().value_or(""));
    // The completion build has a tunnel of its own for a moment: count ports without it.
    ASSERT_TRUE(waitUntil(
        [&] { return !tunnelled->isBuildingCompletionSchema() && listeningPorts().size() == 1; }));
    const QSet<quint16> before = listeningPorts();

    auto view = std::make_unique<ActivityView>(*tunnelled);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->model().rows().isEmpty(); }))
        << qPrintable(view->model().message().value_or(QString()));
    ASSERT_TRUE(view->model().sideTunnel());
    const qint64 sidePid = *view->model().side()->backendPID();
    EXPECT_EQ(listeningPorts().size(), before.size() + 1);

    view.reset();
    EXPECT_TRUE(waitUntil([&] { return !isListed(*admin, sidePid); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return listeningPorts() == before; }, 5000));
}
