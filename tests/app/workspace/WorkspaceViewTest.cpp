/*
 * Widget tests for the workspace window: title, screen switcher, error alert, status bar, sidebar,
 * database switcher, and two screenshot writers. Most build a WorkspaceModel through the
 * WorkspaceTest fixture, wrap it in a view, and drive it by clicks, keystrokes, triggered actions
 * or model setters. They then check that the view and the model agree. immediateOnly and HeldTimer
 * stand in for the reconnect timer, so retry waits end only when the test lets them.
 * SSHOutageFixture routes SSH through a TcpRelay that the test can close and reopen.
 * SidebarFixture creates its own schemas in SetUp and drops them in TearDown.
 */
#include "app/workspace/WorkspaceView.h"
#include "app/activity/ActivityFeature.h"
#include "app/shell/Features.h"
#include "app/shell/RootWindowView.h"
#include "app/shell/VornApp.h"
#include "app/structure/StructureFeature.h"
#include "app/structure/StructureModel.h"
#include "app/widgets/ContentUnavailableView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/SidebarView.h"
#include "app/workspace/StatusBar.h"
#include "support/BackendWait.h"
#include "support/SSHTestServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

using namespace vorn;
using namespace vorn::test;

namespace {

// First top-level item whose column-0 text matches, or null if there is none.
QTreeWidgetItem* topLevel(QTreeWidget* list, const QString& text) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == text)
            return list->topLevelItem(i);
    return nullptr;
}

QStringList topLevelTexts(QTreeWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(0);
    return texts;
}

// A null item gives an empty list, because the loop condition checks item first.
QStringList childTexts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// Looks an action up by object name under root; null when none has that name.
QAction* action(QWidget* root, const char* name) {
    return root->findChild<QAction*>(QString::fromLatin1(name));
}

// The reconnect loop's first, immediate attempt runs; the waits after a loss never end, so the
// lost state stays on screen until Reconnect is pressed.
WorkspaceModel::ReconnectTimer immediateOnly() {
    // Only a zero delay fires, one event-loop turn later and bound to context, so Qt drops it if
    // context is destroyed; any other delay is dropped and fire never runs.
    return [](std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) {
        if (delay.count() == 0)
            QTimer::singleShot(0, context, std::move(fire));
    };
}

// The current screen's object name, or an empty string when no screen is shown.
QString shownScreen(const WorkspaceView& view) {
    return view.currentScreen() ? view.currentScreen()->objectName() : QString();
}

} // namespace

TEST_F(WorkspaceTest, WindowTitleNamesTheProfileAndTheServerVersion) {
    ConnectionConfig unnamed;
    // With no profile name, the title falls back to user@host:port/database.
    unnamed.name.clear();
    unnamed.host = QStringLiteral("db.example.com");
    unnamed.port = 6543;
    unnamed.username = QStringLiteral("ann");
    unnamed.database = QStringLiteral("shop");
    WorkspaceModel* offline = workspace(unnamed);
    // Not connected yet: no version to show.
    EXPECT_EQ(WorkspaceView::titleFor(*offline), QStringLiteral("ann@db.example.com:6543/shop"));

    // Everything after this point needs a live Postgres server.
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto* ws = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), app.get());
    RootWindowView root(*app, workspaceConnectionActions(*app));
    root.show();
    // No workspace is active yet, so the window shows only the app name.
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Vorn"));
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    app->setActiveWorkspace(ws);
    ASSERT_TRUE(root.workspaceView());
    // With a profile name, the title leads with that name, then the server's version.
    EXPECT_TRUE(root.windowTitle().startsWith(QStringLiteral("test server — ") +
                                              postgresTestVersionPrefix()))
        << qPrintable(root.windowTitle());

    // Disconnecting brings back the connection screen and the bare app title.
    root.workspaceView()->disconnectWorkspace();
    ASSERT_TRUE(waitUntil([&] { return root.connectionScreen() != nullptr; }));
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Vorn"));
}

TEST(WorkspaceScreens, EveryScreenIsRegisteredOnceInSwitcherOrder) {
    WorkspaceExtensions extensions;
    registerFeatures(extensions);
    QStringList registered;
    // Checks, for each registered screen, that its title matches its id, that it has a factory and
    // a symbol, and that lookup by id finds the same entry.
    for (const WorkspaceScreen& screen : extensions.orderedScreens()) {
        registered.append(screen.id.name());
        EXPECT_EQ(screen.title, screen.id.name());
        EXPECT_TRUE(screen.make) << qPrintable(screen.title);
        EXPECT_FALSE(screen.symbol.isEmpty()) << qPrintable(screen.title);
        EXPECT_EQ(extensions.screen(screen.id)->symbol, screen.symbol);
    }
    EXPECT_EQ(registered, (QStringList{"Structure", "Data", "Relations", "Info", "Query",
                                       "Activity", "Diagram"}));
    EXPECT_TRUE(extensions.extensionsContent);
    // An unknown id gives null rather than a default screen.
    EXPECT_EQ(extensions.screen(WorkspaceScreenID(QStringLiteral("Nothing"))), nullptr);
}

// A feature's screen is one registration: the bar places it by its order and shows what its
// factory makes, with no change to the window.
TEST_F(WorkspaceTest, ARegisteredScreenTakesItsPlaceInTheBar) {
    const WorkspaceScreenID extra(QStringLiteral("Extra"));
    // Order 55 is what puts Extra between Query and Activity in the expected list below.
    app->extensions().screens << WorkspaceScreen{
        .id = extra,
        .title = QStringLiteral("Extra"),
        .symbol = QStringLiteral("star"),
        .order = 55,
        .selection = WorkspaceScreen::Selection::none,
        .make = [](WorkspaceModel&) -> QWidget* {
            auto* made = new QWidget;
            made->setObjectName(QStringLiteral("extra-screen"));
            return made;
        },
    };
    WorkspaceModel* ws = workspace(postgresTestConfig());
    WorkspaceView view(*ws);
    view.show();
    QStringList titles;
    for (QAbstractButton* button : view.findChild<QWidget*>(QStringLiteral("workspace-tabs"))
                                       ->findChildren<QAbstractButton*>())
        titles << button->text();
    EXPECT_EQ(titles, (QStringList{"Structure", "Data", "Relations", "Info", "Query", "Extra",
                                   "Activity", "Diagram"}));
    auto* button = view.findChild<QAbstractButton*>(QStringLiteral("workspace-tab-extra"));
    ASSERT_TRUE(button);
    // A click selects the screen in the model and shows the widget the factory made.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ws->selectedScreen(), extra);
    EXPECT_EQ(shownScreen(view), QStringLiteral("extra-screen"));
}

TEST_F(WorkspaceTest, ScreenSwitcherAndModelMoveTogether) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    WorkspaceView view(*ws);
    view.show();
    auto* segments = view.findChild<QWidget*>(QStringLiteral("workspace-tabs"));
    ASSERT_TRUE(segments);
    const QList<QAbstractButton*> buttons = segments->findChildren<QAbstractButton*>();
    // Seven built-in screens, in the same order as orderedScreens(), which the loop below relies
    // on to pair index with screen.
    ASSERT_EQ(buttons.size(), 7);
    QStringList titles;
    for (QAbstractButton* button : buttons)
        titles << button->text();
    EXPECT_EQ(titles, (QStringList{"Structure", "Data", "Relations", "Info", "Query", "Activity",
                                   "Diagram"}));
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::data());
    // Data is selected by default, and it is the second button.
    EXPECT_TRUE(buttons[1]->isChecked());

    // Nothing selected: the relation screens wait for a table; the others show.
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QTest::mouseClick(buttons[i], Qt::LeftButton);
        const WorkspaceScreenID screen = app->extensions().orderedScreens()[i].id;
        EXPECT_EQ(ws->selectedScreen(), screen);
        // With no relation selected, the first four screens (Structure, Data, Relations, Info)
        // show the placeholder. i = 4 is Query, which shows query-view; Activity shows its own
        // screen, and the last one (Diagram) shows erd-screen.
        const QString expected = i < 4 ? QStringLiteral("select-table-placeholder")
                                 : screen == WorkspaceScreenID::query()
                                     ? QStringLiteral("query-view")
                                 : screen == activityScreen() ? QStringLiteral("activity-screen")
                                                              : QStringLiteral("erd-screen");
        EXPECT_EQ(shownScreen(view), expected) << qPrintable(screen.name());
    }
    auto* placeholder = [&] {
        // Selected from the model side this time, to check that the view follows.
        ws->setSelectedScreen(infoScreen());
        return qobject_cast<ContentUnavailableView*>(view.currentScreen());
    }();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->title(), QStringLiteral("Select a table"));
    EXPECT_EQ(placeholder->description(),
              QStringLiteral("Choose a table or view from the sidebar, or open the Query tab."));
    EXPECT_TRUE(buttons[3]->isChecked()); // the model moved the segment

    // Screens that do not depend on the sidebar are not rebuilt by a selection.
    ws->setSelectedScreen(activityScreen());
    QWidget* activity = view.currentScreen();
    // A change in sidebar selection must not replace the Activity widget.
    ws->setSelectedSidebarItem(SidebarItem::extensions());
    EXPECT_EQ(view.currentScreen(), activity);
    // The Extensions item stands in for a relation on Structure and Data only.
    ws->setSelectedScreen(WorkspaceScreenID::structure());
    EXPECT_EQ(shownScreen(view), QStringLiteral("extensions-view"));
    ws->setSelectedScreen(relationsScreen());
    EXPECT_NE(shownScreen(view), QStringLiteral("select-table-placeholder"));
    EXPECT_NE(shownScreen(view), QStringLiteral("screen-unavailable")); // no model: empty area
}

TEST_F(WorkspaceTest, ErrorAlertShowsTheLastErrorAndDismissingClearsIt) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    WorkspaceView view(*ws);
    view.show();
    // No alert until an error is set.
    EXPECT_FALSE(view.errorAlert());
    ws->setLastError(QStringLiteral("Could not connect to shop."));
    QMessageBox* alert = view.errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(alert->text(), QStringLiteral("Could not connect to shop."));
    // One alert at a time; a newer error replaces the message.
    ws->setLastError(QStringLiteral("Second."));
    EXPECT_EQ(view.errorAlert(), alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Second."));

    // OK clears the model's error; the alert itself goes later, so the test waits for it.
    QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(ws->lastError());
    EXPECT_TRUE(waitUntil([&] { return !view.errorAlert(); }));
    ws->setLastError(QStringLiteral("Again."));
    ASSERT_TRUE(view.errorAlert());
    EXPECT_EQ(view.errorAlert()->text(), QStringLiteral("Again."));

    // A message that quotes markup shows it as text.
    const QString quoted = QStringLiteral("ERROR: relation \"<b>orders</b>\" does not exist");
    ws->setLastError(quoted);
    // QMessageBox names its text label qt_msgbox_label; the test reads it to check the format.
    auto* label = view.errorAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), quoted);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(SymbolLabel, ShowsItsTextAsPlainText) {
    SymbolLabel label;
    label.setText(QStringLiteral("Connection lost — <b>reset</b>"));
    label.show();
    // The test reads the second QLabel child; value(1) gives null when there are fewer than two,
    // which the ASSERT catches.
    auto* text = label.findChildren<QLabel*>().value(1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Connection lost — <b>reset</b>"));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
}

TEST_F(WorkspaceTest, StatusBarShowsLossReconnectAndTransactionState) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    // After the loss only the immediate attempt runs, so the lost state stays on the bar until
    // Reconnect is pressed.
    ws->setReconnectTimer(immediateOnly());
    StatusBar bar(*ws);
    bar.show();
    // Before connectAndLoad, the bar already reports the connection in progress.
    EXPECT_EQ(bar.connectionText(), QStringLiteral("Connecting…"));
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    auto* reconnect = bar.findChild<QPushButton*>(QStringLiteral("status-reconnect"));
    ASSERT_TRUE(reconnect);
    // Connected and idle: an empty bar.
    EXPECT_EQ(bar.connectionText(), QString());
    EXPECT_EQ(bar.transactionText(), QString());
    EXPECT_FALSE(reconnect->isVisible());

    // value_or(0) only guards the call; a connected session is expected to report its PID.
    const qint64 pid = ws->session()->backendPID().value_or(0);
    // The admin session ends the workspace's backend, and the workspace sees this as a lost
    // connection.
    run(*adminSession(), QStringLiteral("SELECT pg_terminate_backend($1::int)"),
        {QString::number(pid)});
    ASSERT_TRUE(waitUntil([&] { return ws->status().kind() == ConnectionStatus::Kind::lost; }));
    EXPECT_TRUE(bar.connectionText().startsWith(QStringLiteral("Connection lost — ")));
    EXPECT_TRUE(bar.connectionText().endsWith(QStringLiteral(" — reconnecting…")))
        << qPrintable(bar.connectionText());
    EXPECT_TRUE(reconnect->isVisible());

    // Reconnect connects again with a new backend, so the PID differs and the bar empties.
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ws->status().isConnected() && !ws->isAutoReconnecting(); }));
    EXPECT_NE(ws->session()->backendPID().value_or(0), pid);
    EXPECT_EQ(bar.connectionText(), QString());
    EXPECT_FALSE(reconnect->isVisible());

    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    EXPECT_EQ(bar.transactionText(), QStringLiteral("In transaction"));
    EXPECT_TRUE(bar.findChild<QWidget*>(QStringLiteral("tx-state"))->isVisible());
    // The statement runs on the session directly, so the test refreshes the transaction state
    // before reading the bar.
    EXPECT_FALSE(await(ws->session()->execute(QStringLiteral("SELECT 1/0"))).ok());
    await(ws->refreshTransactionState());
    EXPECT_EQ(bar.transactionText(), QStringLiteral("Transaction failed — ROLLBACK required"));
    ws->runTransactionCommand(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(bar.transactionText(), QString());

    // An explicit disconnect is shown as "Disconnected", not as a loss.
    await(ws->disconnect());
    EXPECT_EQ(bar.connectionText(), QStringLiteral("Disconnected"));
}

namespace {

// Holds every reconnect wait until the test lets it pass, and remembers how long each was.
struct HeldTimer {
    // One pending wait; context is a QPointer so that a destroyed context is noticed and its fire
    // is skipped.
    struct Wait {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    // Shared pointers, so the closure made by timer() and the test see the same lists, even after
    // copies.
    std::shared_ptr<QList<Wait>> waits = std::make_shared<QList<Wait>>();
    std::shared_ptr<QList<std::chrono::milliseconds>> delays =
        std::make_shared<QList<std::chrono::milliseconds>>();

    WorkspaceModel::ReconnectTimer timer() const {
        return [waits = waits, delays = delays](std::chrono::milliseconds delay, QObject* context,
                                                std::function<void()> fire) {
            // delays keeps every wait ever asked for, while waits holds only those not yet
            // released.
            delays->append(delay);
            waits->append({delay, context, std::move(fire)});
        };
    }
    // Ends every wait so far, as if its time had come.
    void releaseAll() const {
        // The pending list is swapped out before any fire runs, so waits that a fire adds go into
        // the fresh list and need the next releaseAll.
        const QList<Wait> due = std::exchange(*waits, {});
        for (const Wait& wait : due)
            if (wait.context)
                wait.fire();
    }
};

// A workspace that reaches the database through the test sshd behind a relay the test can take
// away, like an SSH server that goes down and comes back on the same address.
class SSHOutageFixture : public WorkspaceTest {
protected:
    WorkspaceModel* connectThroughTheRelay() {
        const QString sshPort = env("VORN_TEST_SSH_PORT").value_or(QString());
        // The relay forwards to the real sshd port; an unset variable becomes port 0.
        sshd = std::make_unique<TcpRelay>(quint16(sshPort.toUInt()));
        // The relay's address as it appears in the tunnel error messages the tests expect.
        server = QStringLiteral("127.0.0.1:") + QString::number(sshd->port());
        // The server's own key, as ssh would have written it for the relay's address.
        QFile pub(QFileInfo(*env("VORN_TEST_SSH_KNOWN_HOSTS")).absolutePath() +
                  QStringLiteral("/host_ed25519.pub"));
        EXPECT_TRUE(pub.open(QIODevice::ReadOnly));
        // The first two space-separated fields are the key type and the key.
        const QList<QByteArray> key = pub.readAll().split(' ');
        QFile known(dir.filePath(QStringLiteral("known_hosts")));
        EXPECT_TRUE(known.open(QIODevice::WriteOnly));
        // Known-hosts entries for a port other than 22 use the "[host]:port" form, so the key is
        // trusted for the relay's address.
        known.write("[127.0.0.1]:" + QByteArray::number(sshd->port()) + ' ' + key.value(0) + ' ' +
                    key.value(1) + '\n');
        known.close();

        ConnectionConfig config = postgresTestConfig();
        config.host = QStringLiteral("127.0.0.1");
        config.ssh = sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519");
        // SSH goes to the relay, not to sshd directly, so closing the relay cuts the tunnel.
        config.ssh.port = sshd->port();
        WorkspaceModel* ws = workspace(config);
        ws->setKnownHostsFile(known.fileName());
        // Installed before connecting, so every reconnect wait is held by the test.
        ws->setReconnectTimer(timer.timer());
        await(ws->connectAndLoad());
        EXPECT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        return ws;
    }

    // Cuts the tunnel under a running statement; returns that statement's error text.
    QString cutTheTunnelUnderAStatement(WorkspaceModel& ws) {
        // Started and not awaited, so the statement is still running when the relay closes.
        auto running = ws.session()->execute(QStringLiteral("SELECT pg_sleep(60)"));
        auto admin = adminSession();
        // Waits until the backend is inside pg_sleep, so the cut lands mid-statement.
        EXPECT_TRUE(waitUntilBackendRunsStatement(*admin, ws.session()->backendPID().value_or(0),
                                                  QStringLiteral("pg_sleep")));
        sshd->close();
        // The running statement fails once the tunnel is gone.
        const auto result = await(std::move(running));
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(waitUntil([&] { return ws.status().kind() == ConnectionStatus::Kind::lost; }));
        // An empty string stands for a statement that did not fail.
        return result.ok() ? QString() : result.error().userDescription();
    }

    QTemporaryDir dir;
    std::unique_ptr<TcpRelay> sshd;
    QString server;
    HeldTimer timer;
};

} // namespace

TEST_F(SSHOutageFixture, StatusBarSaysWhyEachReconnectFails) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    WorkspaceModel* ws = connectThroughTheRelay();
    ASSERT_TRUE(ws->status().isConnected());
    StatusBar bar(*ws);
    bar.show();
    auto* reconnect = bar.findChild<QPushButton*>(QStringLiteral("status-reconnect"));
    ASSERT_TRUE(reconnect);

    // The statement and the loss both name the tunnel, not the database server.
    EXPECT_EQ(cutTheTunnelUnderAStatement(*ws), "The SSH tunnel through " + server + " closed.");
    EXPECT_EQ(ws->status(), ConnectionStatus::lost("The SSH tunnel through " + server + " closed"));
    EXPECT_EQ(bar.connectionText(),
              "Connection lost — The SSH tunnel through " + server + " closed — reconnecting…");

    // Each failed attempt says why, and when the next one starts.
    using namespace std::chrono_literals;
    // Releases the first wait of 1 s; that attempt is refused, and the next wait asked for is 2 s,
    // so the wait doubles per failure.
    timer.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return timer.delays->size() == 2; }));
    EXPECT_EQ(*timer.delays, (QList<std::chrono::milliseconds>{1s, 2s}));
    const QString refused = "SSH server " + server + ": connection refused";
    EXPECT_EQ(ws->reconnectProgress().lastFailure, refused);
    // The bar counts down the 2 s wait, so it may read 2 or 1 seconds.
    EXPECT_TRUE(QRegularExpression("^Connection lost — " + QRegularExpression::escape(refused) +
                                   " — retrying in [12] s$")
                    .match(bar.connectionText())
                    .hasMatch())
        << qPrintable(bar.connectionText());
    EXPECT_TRUE(reconnect->isVisible());

    // Reconnect tries at once: the wait is gone from the banner, and the next failure says so.
    QTest::mouseClick(reconnect, Qt::LeftButton);
    // A manual reconnect runs at once, and the banner drops its countdown.
    EXPECT_EQ(bar.connectionText(), "Connection lost — " + refused + " — reconnecting…");
    timer.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return timer.delays->size() == 4; }));
    // The manual attempt asks for a 0 s wait; its failure then asks for 1 s, so the backoff starts
    // over.
    EXPECT_EQ(timer.delays->mid(2), (QList<std::chrono::milliseconds>{0s, 1s}));
    EXPECT_EQ(ws->reconnectProgress().lastFailure, refused);
    EXPECT_FALSE(ws->lastError()); // network trouble is not an error to acknowledge

    // The SSH server is back: the next attempt connects through a new tunnel.
    ASSERT_TRUE(sshd->listen());
    // Fires the pending 1 s wait; this attempt gets through the new tunnel.
    timer.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return ws->status().isConnected() && !ws->isAutoReconnecting(); }));
    // Progress goes back to its default once connected.
    EXPECT_EQ(ws->reconnectProgress(), ReconnectProgress{});
    EXPECT_EQ(bar.connectionText(), QString());
    EXPECT_FALSE(reconnect->isVisible());
}

// Writes docs/screenshots/reconnect-banner.png: the workspace window while the SSH server is down.
TEST_F(SSHOutageFixture, ReconnectBannerScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    // Screenshots are written only when a folder is named.
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    useBundledIconThemeFallback();
    WorkspaceModel* ws = connectThroughTheRelay();
    ASSERT_TRUE(ws->status().isConnected());
    MainWindow window(*app);
    // The window owns the root view, so it is deleted with the window.
    auto* root = new RootWindowView(*app, workspaceConnectionActions(*app), &window);
    window.setCentralWidget(root);
    window.resize(1100, 640);
    app->setActiveWorkspace(ws);
    ws->setSelectedScreen(WorkspaceScreenID::query());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    cutTheTunnelUnderAStatement(*ws);
    timer.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return timer.delays->size() == 2; }));
    // A loop some attempts on: the waits have grown.
    for (int attempts = 3; attempts <= 4; ++attempts) {
        timer.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return timer.delays->size() == attempts; }));
    }
    // The condition is never true; this only lets events run until the wait's limit, so the window
    // settles.
    waitUntil([] { return false; }, 300);
    ASSERT_TRUE(window.grab().save(folder + "/reconnect-banner.png"));
    // Clears the active workspace before the window is destroyed.
    app->setActiveWorkspace(nullptr);
}

namespace {

// Three schemas of the test's own: one with every relation kind (row-level security on orders),
// one with a table of the same name, one empty; and a table in public.
class SidebarFixture : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Without a server, admin stays null, and TearDown then drops nothing.
        if (!env("VORN_TEST_PG_PORT"))
            return;
        admin = adminSession();
        // Each name below is built from shop, so each test gets its own set of schemas.
        shop = uniqueName(QStringLiteral("shop"));
        audit = shop + QStringLiteral("_audit");
        empty = shop + QStringLiteral("_empty");
        // %1 becomes shop in every statement. The kinds made here are a table, a view, a
        // materialized view, a partitioned table, a sequence and a foreign table; Order_Items is
        // quoted to keep its case.
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE SCHEMA %1_audit"),
                 QStringLiteral("CREATE SCHEMA %1_empty"),
                 QStringLiteral("CREATE TABLE %1.orders (id int PRIMARY KEY, total numeric)"),
                 QStringLiteral("ALTER TABLE %1.orders ENABLE ROW LEVEL SECURITY"),
                 QStringLiteral("CREATE TABLE %1.\"Order_Items\" (order_id int, sku text)"),
                 QStringLiteral("CREATE VIEW %1.order_view AS SELECT id FROM %1.orders"),
                 QStringLiteral("CREATE MATERIALIZED VIEW %1.order_totals AS "
                                "SELECT count(*) AS n FROM %1.orders"),
                 QStringLiteral("CREATE TABLE %1.events (at date) PARTITION BY RANGE (at)"),
                 QStringLiteral("CREATE SEQUENCE %1.tickets"),
                 QStringLiteral("CREATE FOREIGN DATA WRAPPER %1_fdw"),
                 QStringLiteral("CREATE SERVER %1_server FOREIGN DATA WRAPPER %1_fdw"),
                 QStringLiteral("CREATE FOREIGN TABLE %1.remote_stock (sku text) "
                                "SERVER %1_server"),
                 QStringLiteral("CREATE TABLE %1_audit.orders (id int)"),
                 QStringLiteral("CREATE TABLE public.%1_users (id int)"),
             })
            run(*admin, sql.arg(shop));
    }
    void TearDown() override {
        if (admin)
            for (const QString& sql : {
                     // CASCADE also removes each schema's relations; dropping the wrapper with
                     // CASCADE removes its server.
                     QStringLiteral("DROP SCHEMA %1 CASCADE"),
                     QStringLiteral("DROP SCHEMA %1_audit CASCADE"),
                     QStringLiteral("DROP SCHEMA %1_empty CASCADE"),
                     QStringLiteral("DROP TABLE public.%1_users"),
                     QStringLiteral("DROP FOREIGN DATA WRAPPER %1_fdw CASCADE"),
                 })
                run(*admin, sql.arg(shop));
        WorkspaceTest::TearDown();
    }
    WorkspaceModel* connected() {
        WorkspaceModel* ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad());
        EXPECT_TRUE(ws->status().isConnected());
        return ws;
    }
    const RelationInfo& shown(const SidebarView& sidebar, QTreeWidgetItem* row) const {
        // relationIndexRole holds the row's index into shownRelations().
        return sidebar.shownRelations()[row->data(0, SidebarView::relationIndexRole).toInt()];
    }

    std::unique_ptr<PostgresSession> admin;
    QString shop;
    QString audit;
    QString empty;
};

} // namespace

TEST_F(SidebarFixture, ListsEveryRelationKindWithSecurityMarksAndFilters) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    SidebarView sidebar(*ws);
    // Folders per schema; the flat layout is tested later.
    sidebar.setFlattenSidebar(false);
    sidebar.show();
    QTreeWidget* list = sidebar.list();

    // One folder per schema, the empty one too; non-system folders with relations start open.
    QTreeWidgetItem* folder = topLevel(list, shop);
    ASSERT_TRUE(folder && topLevel(list, audit) && topLevel(list, empty));
    // System schemas are hidden until the option is turned on.
    EXPECT_FALSE(topLevel(list, QStringLiteral("pg_catalog")));
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_EQ(topLevel(list, empty)->childCount(), 0);
    const QStringList all{"events", "Order_Items",  "order_totals", "order_view",
                          "orders", "remote_stock", "tickets"};
    QStringList names = childTexts(folder);
    // Sorted case-insensitively so the check does not depend on the order in which the sidebar
    // lists rows.
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names, all);
    QSet<RelationKind> kinds;
    for (int i = 0; i < folder->childCount(); ++i) {
        QTreeWidgetItem* row = folder->child(i);
        const RelationInfo& relation = shown(sidebar, row);
        kinds.insert(relation.kind);
        EXPECT_EQ(row->text(0), relation.name);
        EXPECT_FALSE(row->icon(0).isNull());
        const bool locked = relation.name == QLatin1String("orders");
        EXPECT_EQ(row->data(0, SidebarView::rowLevelSecurityRole).toBool(), locked)
            << qPrintable(relation.name);
        EXPECT_EQ(row->toolTip(0),
                  locked ? QStringLiteral("Row-level security enabled") : QString());
    }
    // The six distinct kinds created in SetUp, each shown once or more.
    EXPECT_EQ(kinds.size(), 6);
    // The Extensions entry comes after every schema folder.
    EXPECT_EQ(topLevelTexts(list).last(), QStringLiteral("Extensions"));

    // The filter matches names, ignoring case; emptied folders stay.
    auto* filter = sidebar.findChild<QLineEdit*>(QStringLiteral("sidebar-filter"));
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->placeholderText(), QStringLiteral("Filter tables"));
    // Lower and upper case give the same matches.
    for (const QString& typed : {QStringLiteral("ord"), QStringLiteral("ORD")}) {
        filter->clear();
        QTest::keyClicks(filter, typed);
        EXPECT_EQ(ws->sidebarFilter(), typed);
        folder = topLevel(list, shop);
        names = childTexts(folder);
        names.sort(Qt::CaseInsensitive);
        EXPECT_EQ(names, (QStringList{"Order_Items", "order_totals", "order_view", "orders"}));
        EXPECT_EQ(childTexts(topLevel(list, audit)), QStringList{"orders"});
        EXPECT_TRUE(topLevel(list, empty));
        EXPECT_EQ(topLevel(list, empty)->childCount(), 0);
    }
    ws->setSidebarFilter(QStringLiteral(" "));
    // A filter of one space matches no name, so the folder is emptied.
    EXPECT_TRUE(childTexts(topLevel(list, shop)).isEmpty()); // spaces are a filter too
    filter->clear();
    ws->setSidebarFilter(QString());

    // Flat: public relations by name, the others qualified, no marks, no folders.
    sidebar.setFlattenSidebar(true);
    const QStringList flat = topLevelTexts(list);
    EXPECT_TRUE(flat.contains(shop + QStringLiteral("_users")));
    EXPECT_TRUE(flat.contains(shop + QStringLiteral(".orders")));
    EXPECT_TRUE(flat.contains(audit + QStringLiteral(".orders")));
    EXPECT_FALSE(flat.contains(shop));
    for (QTreeWidgetItemIterator it(list); *it; ++it)
        EXPECT_FALSE((*it)->data(0, SidebarView::rowLevelSecurityRole).toBool());
    // A change made in the preferences shows when the window is active again.
    QSettings().setValue(QStringLiteral("flattenSidebar"), false);
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(&sidebar, &activation);
    EXPECT_TRUE(topLevel(list, shop));

    // System schemas come and go with the option, after a reload.
    QAction* system = action(&sidebar, "sidebar-show-system-schemas");
    ASSERT_TRUE(system);
    // Turning the option on reloads, so pg_catalog appears only after the reload fills it.
    system->trigger();
    EXPECT_TRUE(ws->showSystemSchemas());
    ASSERT_TRUE(waitUntil([&] {
        QTreeWidgetItem* catalog = topLevel(list, QStringLiteral("pg_catalog"));
        return catalog && catalog->childCount() > 0;
    }));
    system->trigger();
    ASSERT_TRUE(waitUntil([&] { return !topLevel(list, QStringLiteral("pg_catalog")); }));
}

TEST_F(SidebarFixture, SelectionFoldersAndContextMenuFollowTheWorkspace) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    SidebarView sidebar(*ws);
    sidebar.setFlattenSidebar(false);
    sidebar.show();
    QTreeWidget* list = sidebar.list();
    QTreeWidgetItem* folder = topLevel(list, shop);
    ASSERT_TRUE(folder);
    QTreeWidgetItem* orders = nullptr;
    QTreeWidgetItem* view = nullptr;
    for (int i = 0; i < folder->childCount(); ++i) {
        if (folder->child(i)->text(0) == QLatin1String("orders"))
            orders = folder->child(i);
        if (folder->child(i)->text(0) == QLatin1String("order_view"))
            view = folder->child(i);
    }
    ASSERT_TRUE(orders && view);

    // Choosing a row selects the relation in the workspace.
    ws->setSelectedScreen(WorkspaceScreenID::query());
    list->setCurrentItem(orders);
    ASSERT_TRUE(ws->selectedSidebarItem() && ws->selectedSidebarItem()->relationInfo());
    EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->id(),
              (RelationID{shop, QStringLiteral("orders")}));
    // Selecting a relation creates its StructureModel.
    ASSERT_TRUE(StructureModel::of(*ws));
    EXPECT_EQ(ws->selectedScreen(),
              WorkspaceScreenID::data()); // the Query screen gives way to Data
    StructureModel* structure = StructureModel::of(*ws);
    list->setCurrentItem(topLevel(list, QStringLiteral("Extensions")));
    EXPECT_TRUE(ws->selectedSidebarItem()->isExtensions());
    // Selecting Extensions keeps the same StructureModel.
    EXPECT_EQ(StructureModel::of(*ws), structure); // the relation's models stay
    // A selection made elsewhere shows in the list.
    ws->select(shown(sidebar, view));
    EXPECT_EQ(list->currentItem()->text(0), QStringLiteral("order_view"));

    // Clicks on a folder's or a section's title leave the selection as it is.
    const auto click = [&](QTreeWidgetItem* item) {
        // Clicks the row's centre, as a user would.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
    };
    click(orders);
    ASSERT_TRUE(ws->selectedSidebarItem() && ws->selectedSidebarItem()->relationInfo());
    EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->name, QStringLiteral("orders"));
    // Clicks on a schema folder and on the section titles "Schemas" and "Server" leave orders
    // selected.
    for (const QString& title : {shop, QStringLiteral("Schemas"), QStringLiteral("Server")}) {
        click(topLevel(list, title));
        ASSERT_TRUE(ws->selectedSidebarItem()) << qPrintable(title);
        EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->name, QStringLiteral("orders"));
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems()[0]->text(0), QStringLiteral("orders"));
    }
    // Back to order_view, for the context-menu check below.
    ws->select(shown(sidebar, view));

    // Folder state lives in the workspace, both ways.
    list->collapseItem(folder);
    EXPECT_FALSE(ws->expandedSchemas().contains(shop));
    // Expanding from the model opens even the empty schema's folder.
    ws->setExpandedSchemas(ws->expandedSchemas() + QSet<QString>{shop, empty});
    EXPECT_TRUE(topLevel(list, shop)->isExpanded());
    EXPECT_TRUE(topLevel(list, empty)->isExpanded());

    // Only tables offer the diagram; it switches screens and leaves the selection alone.
    QObject owner;
    // A view offers no context items; a table offers one.
    EXPECT_TRUE(sidebar.contextMenuItems(shown(sidebar, view), &owner).isEmpty());
    const QList<QAction*> items = sidebar.contextMenuItems(shown(sidebar, orders), &owner);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Explore in Diagram"));
    items[0]->trigger();
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::diagram());
    // The menu was for orders, but the selection stays on order_view.
    EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->name, QStringLiteral("order_view"));
}

TEST_F(SidebarFixture, SwitchingDatabaseSwapsTheWorkspaceAndDisconnectReturns) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    // "&" would be a mnemonic mark in a button or menu text; the name shows as it is.
    const QString database = uniqueName(QStringLiteral("vorn_r&d"));
    // Quoted, so the & and the mixed case stay in the database name.
    run(*admin, QStringLiteral("CREATE DATABASE \"%1\"").arg(database));
    auto* first = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), app.get());
    await(first->connectAndLoad());
    ASSERT_TRUE(first->status().isConnected());
    RootWindowView root(*app, workspaceConnectionActions(*app));
    root.show();
    app->setActiveWorkspace(first);
    QPointer<WorkspaceModel> old(first);
    ASSERT_TRUE(root.workspaceView());

    auto* switcher = root.findChild<QToolButton*>(QStringLiteral("database-switcher"));
    ASSERT_TRUE(switcher && switcher->menu());
    // The switcher shows the current database's name.
    EXPECT_EQ(switcher->text(), postgresTestConfig().database);
    EXPECT_EQ(switcher->toolTip(), QStringLiteral("Switch database (opens a new session)"));
    QAction* current = nullptr;
    QAction* other = nullptr;
    for (QAction* item : switcher->menu()->actions()) {
        // Menu items are matched by iconText, which gives the name without mnemonic marks.
        if (item->iconText() == postgresTestConfig().database)
            current = item;
        if (item->iconText() == database)
            other = item;
    }
    ASSERT_TRUE(current && other);
    EXPECT_FALSE(current->icon().isNull()); // the check mark
    EXPECT_TRUE(other->icon().isNull());
    // Choosing the current database starts no switch.
    current->trigger();
    EXPECT_FALSE(first->isSwitchingDatabase());

    other->trigger();
    // A switch replaces the workspace: the first one is deleted, and a new view appears.
    ASSERT_TRUE(waitUntil([&] { return !old && root.workspaceView(); }));
    WorkspaceModel* next = app->activeWorkspace();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->config().database, database);
    switcher = root.workspaceView()->findChild<QToolButton*>(QStringLiteral("database-switcher"));
    ASSERT_TRUE(switcher);
    // The part after & must show as text, so the name was not read as a mnemonic.
    EXPECT_TRUE(switcher->text().contains(database.section(u'&', 1))); // the new name
    EXPECT_TRUE(QKeySequence::mnemonic(switcher->text()).isEmpty());   // no Alt+D from "&d"

    QPointer<WorkspaceModel> gone(next);
    QAction* disconnect = action(root.workspaceView(), "sidebar-disconnect");
    ASSERT_TRUE(disconnect);
    disconnect->trigger();
    // Disconnecting deletes the workspace and returns to the connection screen.
    ASSERT_TRUE(waitUntil([&] { return root.connectionScreen() != nullptr && !gone; }));
    EXPECT_FALSE(app->activeWorkspace());
    // Dropped after the disconnect, so no session still uses it.
    run(*admin, QStringLiteral("DROP DATABASE \"%1\"").arg(database));
}

// Writes docs/screenshots/workspace-window.png when VORN_SCREENSHOT_DIR names a folder.
TEST_F(SidebarFixture, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    useBundledIconThemeFallback(); // as the program does at start-up
    auto* ws = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), app.get());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    MainWindow window(*app);
    auto* root = new RootWindowView(*app, workspaceConnectionActions(*app), &window);
    window.setCentralWidget(root);
    window.resize(1100, 640);
    app->setActiveWorkspace(ws);
    // Only the fixture's schemas, one of them open on a selected table inside a transaction.
    QSet<QString> open{shop};
    ws->setExpandedSchemas(open);
    ws->setSidebarFilter(QString());
    // Selects the table with row-level security.
    for (const RelationInfo& relation : ws->relationsBySchema().value(shop))
        if (relation.name == QLatin1String("orders"))
            ws->select(relation);
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    // The Query screen with a finished run.
    ws->setSelectedScreen(WorkspaceScreenID::query());
    QueryTabModel* tab = ws->activeQueryTabModel();
    ASSERT_TRUE(tab);
    // %1 becomes the fixture's schema, so the query lists its relations.
    tab->setSql(QStringLiteral("-- What the sidebar lists, straight from the catalog\n"
                               "SELECT c.relname AS name, c.relkind AS kind,\n"
                               "       c.relrowsecurity AS row_security\n"
                               "FROM pg_class c\n"
                               "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                               "WHERE n.nspname = '%1' AND c.relkind <> 'i'\n"
                               "ORDER BY 1;")
                    .arg(shop));
    tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return !tab->isRunning() && !tab->results().isEmpty(); }));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    waitUntil([] { return false; }, 300); // let the structure load settle
    ASSERT_TRUE(window.grab().save(folder + "/workspace-window.png"));
    // Rolls back and disconnects before the window goes, leaving the server idle.
    ws->runTransactionCommand(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    await(ws->disconnect());
    app->setActiveWorkspace(nullptr);
}
