/*
 * Tests of WorkspaceModel: connecting over plain, TLS and SSH transports, how failed connects end
 * and are described, automatic reconnection with its back-off, transaction state reporting,
 * switching databases, selection announcements, query-tab cycling and the mutation log. Tests that
 * need a server or an SSH server skip without their environment variables; the ones using a silent
 * QTcpServer need no database, and a few build a workspace and never connect it. RecordingTimer
 * stands in for the reconnect wait, so retry loops run at once while the delays they asked for can
 * still be checked. A backend terminated through a separate admin session is how a lost connection
 * is produced.
 */
#include "app/structure/StructureModel.h"
#include "support/SSHTestServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace vorn;
using namespace vorn::test;
using namespace std::chrono_literals;

namespace {

// Fires every reconnect wait at once and remembers how long it would have been.
struct RecordingTimer {
    // The list is held by shared_ptr so each lambda from timer() keeps appending to it even after
    // the RecordingTimer is gone, as with a temporary passed straight to setReconnectTimer.
    std::shared_ptr<QList<std::chrono::milliseconds>> delays =
        std::make_shared<QList<std::chrono::milliseconds>>();
    WorkspaceModel::ReconnectTimer timer() const {
        return [delays = delays](std::chrono::milliseconds delay, QObject* context,
                                 std::function<void()> fire) {
            delays->append(delay);
            // A zero-delay single shot runs `fire` on the next event-loop pass; bound to
            // `context`, it is dropped if that object is destroyed first.
            QTimer::singleShot(0, context, std::move(fire));
        };
    }
};

// 0 when the workspace has no session or its session reports no backend pid.
qint64 backendPID(const WorkspaceModel& workspace) {
    return workspace.session() ? workspace.session()->backendPID().value_or(0) : 0;
}

void terminate(qint64 pid) {
    // A session of its own does the terminating, so the workspace's connection is never used to
    // end itself.
    auto admin = adminSession();
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(pid)});
}

ConnectionConfig sshProfile() {
    ConnectionConfig config = postgresTestConfig();
    config.host = QStringLiteral("127.0.0.1"); // as the SSH server reaches the database
    config.ssh = sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519");
    return config;
}

QString knownHosts() {
    // An empty path when the variable is unset.
    return env("VORN_TEST_SSH_KNOWN_HOSTS").value_or(QString());
}

// The test server through an SSH server on loopback at `port`.
ConnectionConfig throughSSHServerAt(quint16 port) {
    ConnectionConfig config = postgresTestConfig();
    config.ssh = sshConfig(SSHAuthMethod::password);
    config.ssh.host = QStringLiteral("127.0.0.1");
    config.ssh.port = port;
    return config;
}

} // namespace

// Each transport runs through a full connect and disconnect on a fresh workspace.
TEST_F(WorkspaceTest, ConnectsWithEachTransport) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    ConnectionConfig verifyFull = postgresTestConfig();
    verifyFull.sslMode = SSLMode::verifyFull;
    verifyFull.rootCertificatePath = pgEnv("VORN_TEST_PG_CA");
    const struct {
        const char* name;
        ConnectionConfig config;
    } cases[] = {{"plain", postgresNoTLSConfig()}, {"verify-full", verifyFull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceModel* ws = workspace(c.config);
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        EXPECT_FALSE(ws->serverVersion().isEmpty());
        EXPECT_EQ(ws->status().serverVersion(), ws->serverVersion());
        ASSERT_TRUE(ws->capabilities());
        // server_version_num counts 150000 as 15.0, so this requires a server of version 15 or
        // later.
        EXPECT_GE(ws->capabilities()->versionNumber, 150000);
        // A fresh connect opens one query tab, makes it active and shows the Data screen.
        EXPECT_EQ(ws->queryTabs().size(), 1);
        EXPECT_EQ(ws->activeQueryTab(), ws->queryTabs().first());
        EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::data());
        EXPECT_FALSE(ws->lastError());
        await(ws->disconnect());
        EXPECT_EQ(ws->status(), ConnectionStatus::disconnected());
    }
}

// A rejected password leaves the workspace disconnected with the server's SQLSTATE and message,
// and no reconnect loop.
TEST_F(WorkspaceTest, WrongPasswordEndsDisconnectedWithTheServersMessage) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = workspace(postgresTestConfig(), QStringLiteral("not the password"));
    QSignalSpy statuses(ws, &WorkspaceModel::statusChanged);
    await(ws->connectAndLoad());
    EXPECT_EQ(ws->status(), ConnectionStatus::disconnected());
    ASSERT_TRUE(ws->lastError());
    EXPECT_TRUE(ws->lastError()->contains(QLatin1String("28P01")));
    EXPECT_TRUE(ws->lastError()->contains(QLatin1String("password authentication failed")));
    // No query tab is opened when the connect never succeeded.
    EXPECT_TRUE(ws->queryTabs().isEmpty());
    EXPECT_TRUE(ws->session()); // kept for a later connect
    EXPECT_FALSE(ws->isAutoReconnecting());
}

TEST_F(WorkspaceTest, ConnectsThroughTheSSHServer) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    WorkspaceModel* ws = workspace(sshProfile());
    ws->setKnownHostsFile(knownHosts());
    // Listening ports are snapshotted before connecting so the tunnel's own listener can be told
    // apart.
    const QSet<quint16> before = listeningPorts();
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchemaRevision() == 1; }));
    // Exactly one more port means the completion build's side sessions have closed their tunnels
    // and only the workspace's own remains.
    ASSERT_TRUE(waitUntil([&] { return listeningPorts().size() == before.size() + 1; }))
        << "only the workspace's tunnel listens once the background build is done";
    auto admin = adminSession();
    // The server sees the connection coming from the SSH server, over the tunnel.
    EXPECT_EQ(
        firstText(run(*admin,
                      QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int"),
                      {QString::number(backendPID(*ws))})),
        QStringLiteral("1"));

    // A lost connection comes back through a new tunnel; the old one is closed.
    ws->setReconnectTimer(RecordingTimer().timer());
    // The first tunnel's port, kept to show that the reconnect opened a different one.
    const QSet<quint16> firstTunnel = listeningPorts() - before;
    terminate(backendPID(*ws));
    // Either the lost status or an already changed port set will do: with the immediate timer the
    // reconnect may be past lost before the check runs.
    ASSERT_TRUE(waitUntil([&] {
        return ws->status().kind() == ConnectionStatus::Kind::lost ||
               (listeningPorts() - before) != firstTunnel;
    }));
    // Revision 2 is the completion schema built again after the reconnect.
    ASSERT_TRUE(waitUntil([&] {
        return ws->status().isConnected() && !ws->isAutoReconnecting() &&
               ws->completionSchemaRevision() == 2 && listeningPorts().size() == before.size() + 1;
    }));
    EXPECT_NE(listeningPorts() - before, firstTunnel);

    await(ws->disconnect());
    // Disconnecting closes the tunnel's listener.
    EXPECT_EQ(listeningPorts(), before);

    // An SSH server whose host key is not known is refused before anything connects.
    WorkspaceModel* untrusted = workspace(sshProfile());
    // An empty known-hosts file leaves the server's host key unknown.
    untrusted->setKnownHostsFile(env("VORN_TEST_SSH_KNOWN_HOSTS_EMPTY").value_or(QString()));
    await(untrusted->connectAndLoad());
    EXPECT_EQ(untrusted->status(), ConnectionStatus::disconnected());
    EXPECT_TRUE(untrusted->lastError());
    // No session was created, showing the refusal came before any database connect.
    EXPECT_FALSE(untrusted->session());
}

// A side session through the tunnel that fails at the database's password check must still close
// the listener it opened.
TEST_F(WorkspaceTest, FailedSSHSideSessionLeavesNoListener) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    WorkspaceModel* ws = workspace(sshProfile(), QStringLiteral("wrong"));
    ws->setKnownHostsFile(knownHosts());
    const QSet<quint16> before = listeningPorts();
    auto side = await(ws->makeSideSession());
    ASSERT_FALSE(side.ok());
    EXPECT_TRUE(WorkspaceModel::describe(side.error()).contains(QLatin1String("28P01")));
    EXPECT_EQ(listeningPorts(), before);
    EXPECT_FALSE(ws->session()); // the workspace's own session is untouched

    WorkspaceModel* good = workspace(sshProfile());
    good->setKnownHostsFile(knownHosts());
    auto opened = await(good->makeSideSession());
    ASSERT_TRUE(opened.ok()) << qPrintable(WorkspaceModel::describe(opened.error()));
    EXPECT_TRUE(opened->session->status().isConnected());
    EXPECT_EQ(good->status(), ConnectionStatus::connecting()); // nothing published
    // The caller owns a side session and its tunnel and ends both; only then are the ports back to
    // what they were.
    await(opened->session->disconnect());
    await(opened->tunnel->stop());
    EXPECT_EQ(listeningPorts(), before);
}

// The window closes while a workspace still connects through an SSH server that has not answered
// (a peer that accepts the connection and never speaks): the window is let go at once, not after
// the tunnel's 30 s connect time-out.
TEST_F(WorkspaceTest, ClosingWhileTheTunnelConnectsReturnsAtOnce) {
    // The listener accepts TCP connections but never sends anything, so the SSH handshake waits.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const ConnectionConfig config = throughSSHServerAt(silent.serverPort());
    bool answered = false;
    app->openWorkspace(config, postgresTestPassword(), {},
                       [&](bool, std::optional<QString>) { answered = true; });
    // A pending connection means the workspace's tunnel has reached the silent server.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 30000));

    QElapsedTimer clock;
    clock.start();
    // Destroying the app closes its workspaces while the connect is still pending.
    app.reset();
    // Ten seconds is well below the tunnel's 30 s connect time-out, so passing means closing did
    // not wait for it.
    EXPECT_LT(clock.elapsed(), 10000) << "closing waited for the connect time-out";
    // The open request's callback is never called once the app is gone.
    EXPECT_FALSE(answered);
}

// Disconnecting while the workspace still connects through such a server ends the connect at
// once: the tunnel lets go of the server (the peer sees the connection closed) and the connect
// fails, rather than running on for the tunnel's 30 s connect time-out.
TEST_F(WorkspaceTest, DisconnectWhileTheTunnelConnectsEndsTheConnect) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const ConnectionConfig config = throughSSHServerAt(silent.serverPort());
    WorkspaceModel* ws = workspace(config);
    bool ended = false;
    // `ended` becomes true only after connectAndLoad has returned, so it tells whether the connect
    // finished after the disconnect.
    QCoro::Task<void> connecting = [](WorkspaceModel* ws, bool* ended) -> QCoro::Task<void> {
        co_await ws->connectAndLoad();
        *ended = true;
    }(ws, &ended);
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 30000));
    // The accepted socket is the peer's side of the tunnel's connection, watched to see the tunnel
    // let go.
    QTcpSocket* peer = silent.nextPendingConnection();

    QElapsedTimer clock;
    clock.start();
    await(ws->disconnect());
    EXPECT_TRUE(waitUntil([&] { return ended; }, 10000))
        << "the connect ran on after the disconnect";
    // The peer seeing the connection closed shows the tunnel dropped it instead of waiting out its
    // time-out.
    EXPECT_TRUE(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 5000))
        << "the tunnel still holds the connection";
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(ws->status(), ConnectionStatus::disconnected());
    EXPECT_FALSE(ws->session());
}

// One terminated backend brings one reconnect after a single 1 s wait, to a new backend, with no
// error reported.
TEST_F(WorkspaceTest, TerminatedBackendReconnects) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    RecordingTimer timer;
    WorkspaceModel* ws = workspace(postgresTestConfig());
    ws->setReconnectTimer(timer.timer());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    const qint64 before = backendPID(*ws);

    QList<ConnectionStatus::Kind> seen;
    QObject probe; // ends the connection with the test's locals
    QObject::connect(ws, &WorkspaceModel::statusChanged, &probe,
                     [&] { seen.append(ws->status().kind()); });
    terminate(before);
    ASSERT_TRUE(waitUntil([&] {
        return !seen.isEmpty() && ws->status().isConnected() && !ws->isAutoReconnecting();
    }));
    // The first status change after the termination is to lost.
    EXPECT_EQ(seen.first(), ConnectionStatus::Kind::lost);
    EXPECT_NE(backendPID(*ws), before);
    // Exactly one wait, of 1 s: the first attempt succeeded, so the back-off never grew.
    EXPECT_EQ(*timer.delays, (QList<std::chrono::milliseconds>{1s}));
    EXPECT_FALSE(ws->lastError());
}

TEST_F(WorkspaceTest, BacksOffWhileTheServerIsUnreachable) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    // A relay sits between the workspace and the server, so closing it cuts the live connection
    // and refuses the reconnects.
    TcpRelay relay(quint16(pgEnv("VORN_TEST_PG_PORT").toUInt()));
    ConnectionConfig config = postgresTestConfig();
    config.port = relay.port();
    // A 2 s connect time-out keeps each failing attempt short.
    config.connectTimeoutSeconds = 2;
    RecordingTimer timer;
    WorkspaceModel* ws = workspace(config);
    ws->setReconnectTimer(timer.timer());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());

    relay.close();
    ASSERT_TRUE(waitUntil([&] { return timer.delays->size() >= 8; }, 60000));
    EXPECT_EQ(ws->status().kind(), ConnectionStatus::Kind::lost);
    EXPECT_TRUE(ws->isAutoReconnecting());
    // The wait doubles from 1 s and is capped at 30 s: 16 s doubled would be 32 s, so 30 s
    // follows, and stays.
    EXPECT_EQ(timer.delays->mid(0, 8),
              (QList<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    EXPECT_FALSE(ws->lastError()); // network trouble is not reported while retrying

    // With the relay listening again, the running loop reconnects by itself.
    ASSERT_TRUE(relay.listen());
    ASSERT_TRUE(
        waitUntil([&] { return ws->status().isConnected() && !ws->isAutoReconnecting(); }, 30000));

    // The Reconnect command starts without a wait; disconnect ends a loop that waits.
    ws->beginAutoReconnect(0ms);
    EXPECT_TRUE(ws->isAutoReconnecting());
    await(ws->disconnect());
    EXPECT_FALSE(ws->isAutoReconnecting());
    EXPECT_EQ(ws->status(), ConnectionStatus::disconnected());
}

TEST_F(WorkspaceTest, ChangedPasswordStopsRetrying) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    // A throwaway login role whose password can be changed under the workspace.
    auto admin = adminSession();
    const QString role = uniqueName(QStringLiteral("vorn_role"));
    run(*admin, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'first'").arg(role));
    ConnectionConfig config = postgresTestConfig();
    config.username = role;
    RecordingTimer timer;
    WorkspaceModel* ws = workspace(config, QStringLiteral("first"));
    ws->setReconnectTimer(timer.timer());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));

    // The password changes after connecting, so the reconnect that follows the termination is
    // refused at authentication.
    run(*admin, QStringLiteral("ALTER ROLE %1 PASSWORD 'second'").arg(role));
    terminate(backendPID(*ws));
    ASSERT_TRUE(
        waitUntil([&] { return ws->lastError().has_value() && !ws->isAutoReconnecting(); }));
    EXPECT_TRUE(ws->lastError()->contains(QLatin1String("28P01")));
    EXPECT_EQ(ws->status().kind(), ConnectionStatus::Kind::lost);
    // The short wait gives any further attempt, which the immediate timer would start at once,
    // time to show.
    QTest::qWait(100);
    // An authentication failure ends the loop after one attempt.
    EXPECT_EQ(timer.delays->size(), 1); // one attempt, no more
    await(ws->disconnect());
    run(*admin, QStringLiteral("DROP ROLE %1").arg(role));
}

TEST_F(WorkspaceTest, TransactionsReportWhatTheServerDid) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    RecordingTimer timer;
    WorkspaceModel* ws = workspace(postgresTestConfig());
    ws->setReconnectTimer(timer.timer());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());

    // COMMIT of a failed transaction is answered with ROLLBACK, not an error.
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    // Division by zero leaves the open transaction failed; the state is then refreshed explicitly
    // after this statement run directly on the session.
    EXPECT_FALSE(await(ws->session()->execute(QStringLiteral("SELECT 1/0"))).ok());
    await(ws->refreshTransactionState());
    EXPECT_EQ(ws->transactionState(), TransactionState::failed);
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    ASSERT_TRUE(ws->lastError());
    EXPECT_EQ(
        *ws->lastError(),
        QStringLiteral("The transaction had failed and was rolled back; nothing was committed."));

    // A plain COMMIT says nothing; a failing statement reports the server's text.
    ws->setLastError(std::nullopt);
    // The commands are issued back to back: the COMMIT closes the transaction, so ROLLBACK TO
    // SAVEPOINT then runs outside one and fails with 25P01.
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ws->runTransactionCommand(QStringLiteral("ROLLBACK TO SAVEPOINT nowhere"));
    ASSERT_TRUE(waitUntil([&] { return ws->lastError().has_value(); }));
    EXPECT_TRUE(ws->lastError()->contains(QLatin1String("25P01")));

    // A transaction open when the connection goes was rolled back by the server: say so.
    ws->setLastError(std::nullopt);
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    // The connection is cut with the transaction open; once reconnected the workspace reports that
    // the server rolled it back.
    terminate(backendPID(*ws));
    ASSERT_TRUE(waitUntil([&] {
        return ws->status().isConnected() && !ws->isAutoReconnecting() &&
               ws->lastError().has_value();
    }));
    EXPECT_TRUE(ws->lastError()->contains(QLatin1String("rolled the transaction back")));
    // The new connection starts outside any transaction.
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);
}

TEST_F(WorkspaceTest, SwitchingDatabaseReplacesTheWorkspace) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto admin = adminSession();
    const QString database = uniqueName(QStringLiteral("vorn_db"));
    run(*admin, QStringLiteral("CREATE DATABASE %1").arg(database));

    // The first workspace is made with the app as parent, so switching can replace and delete it;
    // QPointer `old` turns null once it is deleted.
    auto* first = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), app.get());
    await(first->connectAndLoad());
    ASSERT_TRUE(first->status().isConnected());
    app->setActiveWorkspace(first);
    QPointer<WorkspaceModel> old(first);
    const qint64 oldPID = backendPID(*first);
    const QUuid profileID = first->config().id;
    // Counts client backends connected to the given database.
    const auto backends = [&](const QString& db) {
        return firstText(run(*admin,
                             QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                            "datname = $1 AND backend_type = 'client backend'"),
                             {db}));
    };

    // A name is only a name: it cannot add connection options or point elsewhere.
    first->switchDatabase(database + QStringLiteral(" host=192.0.2.1 port=1"));
    // The whole string is taken as one database name, so the server reports it does not exist and
    // the first workspace stays active and connected.
    ASSERT_TRUE(waitUntil([&] { return !first->isSwitchingDatabase(); }));
    EXPECT_EQ(app->activeWorkspace(), first);
    ASSERT_TRUE(first->lastError());
    EXPECT_TRUE(first->lastError()->contains(QLatin1String("does not exist")));
    EXPECT_TRUE(first->status().isConnected());

    first->switchDatabase(database);
    // The switch is complete once another workspace is active and the first one has been deleted.
    ASSERT_TRUE(waitUntil([&] { return app->activeWorkspace() != first && !old; }));
    WorkspaceModel* next = app->activeWorkspace();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->config().database, database);
    EXPECT_TRUE(next->status().isConnected());
    // The new workspace keeps the same connection profile id, with only its database changed.
    EXPECT_EQ(next->config().id, profileID);
    // The old workspace's backend goes away once it is replaced.
    ASSERT_TRUE(waitUntil([&] {
        return firstText(
                   run(*admin,
                       QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int"),
                       {QString::number(oldPID)})) == QLatin1String("0");
    }));
    // The new workspace's completion build reads on a side session of its own for a moment.
    EXPECT_TRUE(waitUntil([&] { return backends(database) == QLatin1String("1"); }))
        << qPrintable(backends(database));

    await(next->disconnect());
    // The active workspace is cleared before the database is dropped, as PostgreSQL refuses to
    // drop a database that still has connections.
    app->setActiveWorkspace(nullptr);
    run(*admin, QStringLiteral("DROP DATABASE %1").arg(database));
}

// No server is needed: selection and announcements work without connecting.
TEST_F(WorkspaceTest, ASelectionIsAnnouncedOnceWithItsOwnStructureModel) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    QStringList seen; // "selected relation/structure model's relation" at each announcement
    QObject::connect(ws, &WorkspaceModel::selectionChanged, ws, [&] {
        const std::optional<SidebarItem>& item = ws->selectedSidebarItem();
        const RelationInfo* selected = item ? item->relationInfo() : nullptr;
        seen << (selected ? selected->name : QStringLiteral("-")) + QLatin1Char('/') +
                    (StructureModel::of(*ws) ? StructureModel::of(*ws)->relation().name
                                             : QStringLiteral("-"));
    });
    RelationInfo orders;
    orders.schema = QStringLiteral("public");
    orders.name = QStringLiteral("orders");
    RelationInfo items = orders;
    items.name = QStringLiteral("items");
    // Selecting the extensions item gives "-/-": no relation and no Structure model yet.
    ws->setSelectedSidebarItem(SidebarItem::extensions());
    ws->select(orders);
    ws->select(items);
    ws->setSelectedSidebarItem(SidebarItem::extensions()); // the models stay
    // One announcement per selection change, and when a relation is announced its own Structure
    // model is already the current one.
    EXPECT_EQ(seen, (QStringList{"-/-", "orders/orders", "items/items", "-/items"}));
}

TEST_F(WorkspaceTest, QueryTabsCycleAndCloseToTheLast) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    ws->cycleQueryTab(true); // nothing to cycle
    EXPECT_FALSE(ws->activeQueryTab());
    // The first tab leaves the Data screen shown; a second one switches to Query.
    ws->newQueryTab();
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::data());
    ws->newQueryTab();
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::query());
    ws->newQueryTab();
    const QList<QUuid> tabs = ws->queryTabs();
    // The newest tab, tabs[2], is active, so cycling forward wraps round to tabs[0].
    ws->cycleQueryTab(true);
    EXPECT_EQ(ws->activeQueryTab(), tabs[0]);
    // Cycling back from tabs[0] wraps round to tabs[2].
    ws->cycleQueryTab(false);
    EXPECT_EQ(ws->activeQueryTab(), tabs[2]);

    ws->setActiveQueryTabID(tabs[1]);
    ws->closeQueryTab(tabs[1]); // the last tab left becomes active, not a neighbour
    EXPECT_EQ(ws->activeQueryTab(), tabs[2]);
    // Closing a tab that is not active leaves the active one as it is.
    ws->closeQueryTab(tabs[0]);
    EXPECT_EQ(ws->activeQueryTab(), tabs[2]);
    ws->closeQueryTab(tabs[2]);
    EXPECT_FALSE(ws->activeQueryTab());
    EXPECT_FALSE(ws->activeQueryTabID());
}

TEST(WorkspaceModel, LogsMutationsWithTheirParameters) {
    // Parameters are numbered from $1 and quoted as given, with no escaping ("it's" stays as is);
    // a missing value is written NULL.
    EXPECT_EQ(WorkspaceModel::parameterSummary(
                  {QStringLiteral("42"), std::nullopt, QStringLiteral("it's")}),
              QStringLiteral("$1 = '42', $2 = NULL, $3 = 'it's'"));
    // No parameters give an empty summary.
    EXPECT_EQ(WorkspaceModel::parameterSummary({}), QString());
    // A workspace without a password or parent, never connected, is enough for logging.
    WorkspaceModel ws(postgresTestConfig(), std::nullopt, nullptr);
    ws.logMutation(QStringLiteral("DELETE FROM t WHERE id = $1"), {QStringLiteral("7")}, 1,
                   std::nullopt);
    ASSERT_EQ(ws.sessionLog().entries().size(), 1);
    const SessionLogEntry& entry = ws.sessionLog().entries().first();
    EXPECT_EQ(entry.parameterSummary, QStringLiteral("$1 = '7'"));
    EXPECT_EQ(entry.affectedRows, 1);
    // Entries from logMutation are marked as the app's own statements.
    EXPECT_EQ(entry.source, SessionLogEntry::Source::app);
}

// Each connect error is checked for the text the user sees and for its telemetry category; a TLS
// handshake failure reported as connectFailed counts as host, an unreadable certificate as tls, a
// missing database and an SSH authentication failure as other.
TEST(WorkspaceModel, DescribesAndCategorisesConnectFailures) {
    using Failure = TelemetryEvent::ConnectionFailure;
    const PGServerError password{QStringLiteral("FATAL"),
                                 QStringLiteral("28P01"),
                                 QStringLiteral("password authentication failed"),
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt};
    const PGServerError missing{QStringLiteral("FATAL"),
                                QStringLiteral("3D000"),
                                QStringLiteral("database \"x\" does not exist"),
                                std::nullopt,
                                std::nullopt,
                                std::nullopt};
    const struct {
        ConnectError error;
        QString text;
        Failure category;
    } cases[] = {
        {DatabaseError(password), password.userDescription(), Failure::auth},
        {DatabaseError(missing), missing.userDescription(), Failure::other},
        {DatabaseError(SessionError::connectFailed(QStringLiteral("TLS handshake failed"))),
         QStringLiteral("TLS handshake failed"), Failure::host},
        {DatabaseError(SessionError::invalidCertificate(QStringLiteral("Cannot read"))),
         QStringLiteral("Cannot read"), Failure::tls},
        {DatabaseError(SessionError::notConnected()), QStringLiteral("Not connected."),
         Failure::host},
        {DatabaseError(SessionError::queryLimitExceeded()), QStringLiteral("Row limit exceeded."),
         Failure::other},
        {SSHError(SSHTunnelError::listenerFailed()),
         SSHTunnelError::listenerFailed().userDescription(), Failure::host},
        {SSHError(
             SSHClientError{SSHClientError::Kind::authenticationFailed, QStringLiteral("denied")}),
         SSHError(
             SSHClientError{SSHClientError::Kind::authenticationFailed, QStringLiteral("denied")})
             .userDescription(),
         Failure::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.text));
        EXPECT_EQ(WorkspaceModel::describe(c.error), c.text);
        // std::visit hands each alternative of the ConnectError variant to the connectionFailure
        // overload for its own type.
        EXPECT_EQ(
            std::visit([](const auto& e) { return Telemetry::connectionFailure(e); }, c.error),
            c.category);
    }
}
