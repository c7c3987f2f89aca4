#include "app/shell/VornApp.h"
#include "app/browse/DataBrowseModel.h"
#include "app/browse/ImportSheet.h"
#include "support/PsqlCommand.h"
#include "support/SSHTestServer.h"
#include "support/TestEnv.h"
#include "support/WorkspaceTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace vorn;

// The main window comes back where and how large the user left it (on a 1024×768 screen: the
// window must fit its screen to keep its place).
TEST(VornApp, WindowGeometryIsRestoredAtTheNextStartOnASmallScreen) {
    QTemporaryDir root;
    test::keepSettingsAndDataIn(root.path());

    QRect left;
    {
        VornApp first;
        // The first start's default, within the screen.
        const QSize free = first.mainWindow().screen()->availableGeometry().size();
        EXPECT_EQ(first.mainWindow().height(), std::min(720, free.height()));
        EXPECT_LE(first.mainWindow().width(), std::min(1100, free.width()));
        EXPECT_GE(first.mainWindow().width(), std::min(1100, free.width() - 16));
        first.mainWindow().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first.mainWindow()));
        first.mainWindow().setGeometry(40, 50, free.width() - 100, free.height() - 150);
        left = first.mainWindow().geometry();
    }
    VornApp second;
    EXPECT_EQ(second.mainWindow().size(), left.size());
    second.mainWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second.mainWindow()));
    EXPECT_EQ(second.mainWindow().geometry(), left);
}

namespace {

// The questions the application asks (a message box with a button of that title): answers the
// first ones with `answers`, in turn, and leaves later ones open.
class Answerer : public QObject {
public:
    explicit Answerer(QString answer) : Answerer(QStringList{std::move(answer)}) {}
    explicit Answerer(QStringList answers) : answers_(std::move(answers)) {
        connect(&poll_, &QTimer::timeout, this, [this] { look(); });
        poll_.start(20);
    }
    int asked() const { return asked_; }
    // Called once each answer has been clicked.
    std::function<void()> onAnswered;
    // What each question said (its text, then its informative text).
    const QList<QStringList>& questions() const { return questions_; }
    // Answers an open question with `button` (a watchdog giving up).
    static void answerOpen(const QString& button) {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == button)
                        b->click();
    }

private:
    void look() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            // Marked on the box itself: a later box may be made at a deleted one's address.
            if (!box || !box->isVisible() || box->property("vornAnswererSaw").toBool())
                continue;
            box->setProperty("vornAnswererSaw", true);
            questions_.append({box->text(), box->informativeText()});
            if (++asked_ > answers_.size())
                continue;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answers_[asked_ - 1])
                    QTimer::singleShot(0, button, [this, button] {
                        button->click();
                        if (onAnswered)
                            onAnswered();
                    });
        }
    }

    QStringList answers_;
    QTimer poll_;
    QList<QStringList> questions_;
    int asked_ = 0;
};

QAction* quitCommand(VornApp& vorn) {
    for (QAction* action : vorn.mainWindow().findChildren<QAction*>())
        if (action->text() == QStringLiteral("&Quit"))
            return action;
    return nullptr;
}

// The application's event loop until it ends, or `watchdog` gives up on it: then an open question
// is cancelled and the loop ends with 99.
int runEventLoop(std::chrono::milliseconds watchdog = std::chrono::seconds(15)) {
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        Answerer::answerOpen(QStringLiteral("Cancel"));
        QCoreApplication::exit(99);
    });
    giveUp.start(watchdog);
    return QApplication::exec();
}

// What runEventLoopPastAnswer gives when the program still ran at the end.
constexpr int stillRunning = 7;

// The application's event loop until `span` after `answerer` answered a question (however long the
// question took to come on a busy machine), then ended by the test with stillRunning; a loop that
// ends before gives its own code. The test's timer goes with the loop, so it cannot end a later
// wait of the test.
int runEventLoopPastAnswer(Answerer& answerer, std::chrono::milliseconds span) {
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, [] { QCoreApplication::exit(stillRunning); });
    answerer.onAnswered = [&end, span] { end.start(span); };
    const int code = runEventLoop();
    answerer.onAnswered = {};
    return code;
}

// An application of its own per test (settings, stores and keyring service), and a table on the
// test server with one row, which the user's transaction changes. The test's own session to the
// server is open only while the test looks: a quit waits for every session of the process.
class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::keepSettingsAndDataIn(root.path());
        if (!test::env("VORN_TEST_PG_PORT"))
            return;
        table = test::uniqueName(QStringLiteral("quit"));
        test::run(server(),
                  QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, v text)").arg(table));
        test::run(server(), QStringLiteral("INSERT INTO %1 VALUES (1, 'before')").arg(table));
        admin.reset();
    }
    void TearDown() override {
        vorn.reset();
        if (!table.isEmpty())
            test::run(server(), QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    }

    VornApp& makeApp() {
        vorn = std::make_unique<VornApp>(AppModel::Options{
            root.path() + QStringLiteral("/Vorn"),
            QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::Id128)});
        vorn->mainWindow().show();
        return *vorn;
    }

    // Connects a workspace as the connection screen does.
    WorkspaceModel* connectWorkspace(VornApp& app) {
        bool opened = false;
        app.appModel().openWorkspace(test::postgresTestConfig(), test::postgresTestPassword(), {},
                                     [&](bool connected, std::optional<QString> error) {
                                         opened = true;
                                         EXPECT_TRUE(connected) << qPrintable(error.value_or(""));
                                     });
        EXPECT_TRUE(test::waitUntil([&] { return opened; }));
        return app.appModel().activeWorkspace();
    }
    // Connects a workspace, opens a transaction (Query ▸ Begin Transaction) and changes the row
    // in it; the backend's process id.
    qint64 changeTheRowInATransaction(VornApp& app) {
        WorkspaceModel* workspace = connectWorkspace(app);
        if (!workspace)
            return 0;
        workspace->runTransactionCommand(QStringLiteral("BEGIN"));
        EXPECT_TRUE(test::waitUntil(
            [&] { return workspace->transactionState() == TransactionState::inTransaction; }));
        test::run(*workspace->session(),
                  QStringLiteral("UPDATE %1 SET v = 'changed' WHERE id = 1").arg(table));
        return workspace->session()->backendPID().value_or(0);
    }

    // The backend's state as the server lists it; none once the backend has ended.
    std::optional<QString> backendState(qint64 pid) {
        const QueryResult listed = test::run(
            server(), QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = $1::int"),
            {QString::number(pid)});
        if (listed.rows.isEmpty())
            return std::nullopt;
        return test::firstText(listed);
    }
    QString storedValue() {
        return test::firstText(
            test::run(server(), QStringLiteral("SELECT v FROM %1 WHERE id = 1").arg(table)));
    }

    QTemporaryDir root;
    PostgresSession& server() {
        if (!admin)
            admin = test::adminSession();
        return *admin;
    }

    std::unique_ptr<PostgresSession> admin;
    QString table;
    std::unique_ptr<VornApp> vorn;
};

} // namespace

// Quitting with a transaction open asks once; answered Quit, the program closes the session (the
// server rolls the transaction back) and its event loop ends, with no session thread left
// running, on every road that quits. A termination signal (the desktop's logout) quits without
// asking.
TEST_F(QuitTest, AnsweredQuitEndsTheProgramAndTheServerRollsBack) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const struct {
        const char* road;
        bool asks;
        std::function<void(VornApp&)> take;
    } roads[] = {
        {"the window's close button", true, [](VornApp& app) { app.mainWindow().close(); }},
        {"File > Quit", true, [](VornApp& app) { quitCommand(app)->trigger(); }},
        {"the application's quit (the session manager, the last window closed)", true,
         [](VornApp&) { QCoreApplication::quit(); }},
        {"the Quit key in the session log window", true,
         [](VornApp& app) {
             app.showSessionLog();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&app.sessionLogWindow()));
             // The offscreen platform knows no standard Quit key; desktops have Ctrl+Q.
             QAction* quit = quitCommand(app);
             if (quit->shortcut().isEmpty())
                 quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
             QTest::keyClick(&app.sessionLogWindow(), Qt::Key_Q, Qt::ControlModifier);
         }},
        {"SIGTERM", false,
         [](VornApp& app) {
             app.quitOnTerminationSignals();
             std::raise(SIGTERM);
         }},
    };
    const int sessionsBefore = test::sessionThreads();
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        VornApp& app = makeApp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
        const qint64 pid = changeTheRowInATransaction(app);
        ASSERT_EQ(backendState(pid), QStringLiteral("idle in transaction"));

        Answerer answerer(QStringLiteral("Quit"));
        admin.reset();
        QTimer::singleShot(0, &app.mainWindow(), [&] { road.take(app); });
        EXPECT_EQ(runEventLoop(), 0) << "the event loop did not end";
        EXPECT_EQ(test::sessionThreads(), sessionsBefore) << "a session outlived the event loop";
        EXPECT_EQ(answerer.asked(), road.asks ? 1 : 0);
        EXPECT_FALSE(app.mainWindow().isVisible());
        // The session was closed before the loop ended: the server has rolled back.
        EXPECT_TRUE(test::waitUntil([&] { return !backendState(pid); }))
            << qPrintable(backendState(pid).value_or(""));
        EXPECT_EQ(storedValue(), QStringLiteral("before"));
        vorn.reset();
    }
}

// Cancel keeps everything: the program runs on, its window shows the workspace and the
// transaction stays open on the server. The cancelled quit is over: the next one asks again and,
// answered Quit, ends the program.
TEST_F(QuitTest, CancelledQuitKeepsTheProgramAndTheTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VornApp& app = makeApp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
    const qint64 pid = changeTheRowInATransaction(app);
    WorkspaceModel* workspace = app.appModel().activeWorkspace();
    ASSERT_TRUE(workspace);

    Answerer answerer(QStringList{QStringLiteral("Cancel"), QStringLiteral("Quit")});
    QTimer::singleShot(0, &app.mainWindow(), [&] { app.mainWindow().close(); });
    // Well after the answer the program still runs, the cancelled quit over.
    EXPECT_EQ(runEventLoopPastAnswer(answerer, std::chrono::milliseconds(1500)), stillRunning);
    EXPECT_EQ(answerer.asked(), 1);
    EXPECT_TRUE(app.mainWindow().isVisible());
    EXPECT_EQ(app.appModel().activeWorkspace(), workspace);
    EXPECT_TRUE(workspace->status().isConnected());
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(backendState(pid), QStringLiteral("idle in transaction"));
    EXPECT_EQ(
        test::firstText(test::run(*workspace->session(),
                                  QStringLiteral("SELECT v FROM %1 WHERE id = 1").arg(table))),
        QStringLiteral("changed"));

    admin.reset();
    QTimer::singleShot(0, &app.mainWindow(), [&] { quitCommand(app)->trigger(); });
    EXPECT_EQ(runEventLoop(), 0) << "the quit after a cancelled one did not end the program";
    EXPECT_EQ(answerer.asked(), 2);
    EXPECT_TRUE(test::waitUntil([&] { return !backendState(pid); }));
    EXPECT_EQ(storedValue(), QStringLiteral("before"));
}

// An import runs on with its sheet closed, in a transaction of its own, its rows held back by a
// lock psql keeps on the table meanwhile: quitting asks once, naming the import. Cancel: the
// program and the import go on, and its rows arrive committed once the lock goes. Quit: the
// program ends and the server rolls the import back.
TEST_F(QuitTest, QuitAsksBeforeRollingBackARunningImport) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const QString rows = root.filePath(QStringLiteral("rows.csv"));
    {
        QFile csv(rows);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write("id,v\n");
        for (int id = 2; id <= 101; ++id)
            csv.write(QByteArray::number(id) + ",imported\n");
    }
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Quit")}) {
        SCOPED_TRACE(answer.toStdString());
        VornApp& app = makeApp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
        WorkspaceModel* workspace = connectWorkspace(app);
        ASSERT_TRUE(workspace);
        const qint64 pid = workspace->session()->backendPID().value_or(0);

        QProcess lock;
        test::startPsqlOn(lock, test::postgresTestConfig(), test::postgresTestPassword(), {});
        lock.write(QStringLiteral("BEGIN;\nLOCK TABLE %1 IN SHARE MODE;\n\\echo locked\n")
                       .arg(table)
                       .toUtf8());
        ASSERT_TRUE(test::waitUntil([&] {
            return lock.readAllStandardOutput().contains("locked");
        })) << lock.readAllStandardError().toStdString();

        workspace->select(workspace->relation(RelationID{QStringLiteral("public"), table})
                              .value_or(RelationInfo{}));
        DataBrowseModel* browse = DataBrowseModel::of(*workspace);
        ASSERT_TRUE(browse);
        ASSERT_TRUE(test::waitUntil([&] { return !browse->columns().isEmpty(); }));
        auto sheet = std::make_unique<ImportSheet>(*browse);
        sheet->model().openFile(rows);
        ASSERT_TRUE(test::waitUntil([&] { return sheet->model().canImport(); }));
        sheet->model().runImport();
        ASSERT_TRUE(test::waitUntil([&] {
            return test::firstText(test::run(
                       server(),
                       QStringLiteral("SELECT count(*) FROM pg_locks WHERE pid = $1::int AND "
                                      "NOT granted"),
                       {QString::number(pid)})) != QStringLiteral("0");
        })) << "the import did not wait for the lock";
        sheet.reset(); // the run goes on

        Answerer answerer(answer);
        admin.reset();
        QTimer::singleShot(0, &app.mainWindow(), [&] { quitCommand(app)->trigger(); });
        if (answer == QStringLiteral("Cancel")) {
            EXPECT_EQ(runEventLoopPastAnswer(answerer, std::chrono::milliseconds(1500)),
                      stillRunning);
            EXPECT_TRUE(app.mainWindow().isVisible());
            EXPECT_EQ(app.appModel().activeWorkspace(), workspace);
        } else {
            EXPECT_EQ(runEventLoop(), 0) << "the event loop did not end";
        }
        EXPECT_EQ(answerer.asked(), 1);
        EXPECT_EQ(answerer.questions().value(0).join(u'\n').toStdString(),
                  QStringLiteral("The import into %1 is running\n"
                                 "Quit will roll back the import into %1.")
                      .arg(table)
                      .toStdString());

        lock.write("COMMIT;\n");
        lock.closeWriteChannel();
        EXPECT_TRUE(test::waitUntil([&] { return lock.state() == QProcess::NotRunning; }));
        EXPECT_EQ(lock.exitCode(), 0) << lock.readAllStandardError().toStdString();
        const QString count = QStringLiteral("SELECT count(*) FROM %1").arg(table);
        if (answer == QStringLiteral("Cancel")) {
            EXPECT_TRUE(test::waitUntil(
                [&] { return test::firstText(test::run(server(), count)) == "101"; }));
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return !backendState(pid); }));
            EXPECT_EQ(test::firstText(test::run(server(), count)), QStringLiteral("1"));
        }
        vorn.reset();
        test::run(server(), QStringLiteral("DELETE FROM %1 WHERE id > 1").arg(table));
        admin.reset();
    }
}

// Quitting while a workspace still connects through an SSH server that has not answered (a peer
// that accepts the connection and never speaks) ends the program at once, and the tunnel has let
// go of the server before the event loop ended: nothing of the connect runs on past it.
TEST_F(QuitTest, QuitWhileConnectingThroughSSHEndsTheConnectFirst) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ConnectionConfig config = test::postgresTestConfig();
    config.ssh = test::sshConfig(SSHAuthMethod::password);
    config.ssh.host = QStringLiteral("127.0.0.1");
    config.ssh.port = silent.serverPort();
    VornApp& app = makeApp();
    app.appModel().openWorkspace(config, test::postgresTestPassword(), {},
                                 [](bool, std::optional<QString>) {});
    ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }, 30000));
    QTcpSocket* peer = silent.nextPendingConnection();
    ASSERT_TRUE(test::waitUntil([&] { return peer->bytesAvailable() > 0; })); // its greeting

    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, &app.mainWindow(), [&] { app.mainWindow().close(); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_LT(clock.elapsed(), MainWindow::closeBound.count());
    EXPECT_TRUE(
        test::waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 1000))
        << "the tunnel still holds the connection";
}

// Quitting while a statement runs ends the program within the quit's bound, and the server has
// been asked to stop the statement before the program ended: the backend does not run it on to
// its end (a long UPDATE would hold its locks that long).
TEST_F(QuitTest, QuitWhileAStatementRunsStopsItOnTheServer) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VornApp& app = makeApp();
    bool opened = false;
    app.appModel().openWorkspace(test::postgresTestConfig(), test::postgresTestPassword(), {},
                                 [&](bool connected, std::optional<QString>) {
                                     opened = true;
                                     EXPECT_TRUE(connected);
                                 });
    ASSERT_TRUE(test::waitUntil([&] { return opened; }));
    WorkspaceModel* workspace = app.appModel().activeWorkspace();
    ASSERT_TRUE(workspace);
    const qint64 pid = workspace->session()->backendPID().value_or(0);
    auto sleeping = workspace->session()->execute(QStringLiteral("SELECT pg_sleep(30)"));
    ASSERT_TRUE(test::waitUntil([&] { return backendState(pid) == QStringLiteral("active"); }));
    admin.reset();

    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, &app.mainWindow(), [&] {
        app.quitOnTerminationSignals();
        std::raise(SIGTERM);
    });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_LT(clock.elapsed(), MainWindow::closeBound.count());
    EXPECT_FALSE(test::await(std::move(sleeping)).ok());
    EXPECT_TRUE(test::waitUntil([&] { return !backendState(pid); }, 3000))
        << "the backend still runs the statement: " << qPrintable(backendState(pid).value_or(""));
}
