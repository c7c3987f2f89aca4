/*
 * Tests the command set behind the menus: which items are enabled as the active workspace, its
 * query tab, its selected screen and its transaction state change, and where a triggered item
 * lands. That can be the workspace model, the focused widget or the window's screen. CommandsTest
 * builds a bare QMainWindow whose central widget is a RecordingScreen holding a plain editor,
 * attaches VornCommands to that window and activates workspaces in the fixture's app model. Other
 * tests build whole VornApp instances to check menu layout, key bindings and per-window zoom, and
 * a plain test checks the diagnostic log export's filtering. Tests needing PostgreSQL skip unless
 * VORN_TEST_PG_PORT is set.
 */
#include "app/shell/VornCommands.h"
#include "app/activity/ActivityFeature.h"
#include "app/assistant/AIAssistantModel.h"
#include "app/assistant/AISettingsModel.h"
#include "app/diagram/ERDCanvas.h"
#include "app/diagram/ERDCanvasView.h"
#include "app/diagram/ERDDiagramView.h"
#include "app/query/QueryTabView.h"
#include "app/query/QueryView.h"
#include "app/query/SQLCompletionPopup.h"
#include "app/query/SQLEditorView.h"
#include "app/shell/DiagnosticExport.h"
#include "app/shell/RootWindowView.h"
#include "app/shell/VornApp.h"
#include "app/widgets/ResultGridView.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceView.h"
#include "core/LogBuffer.h"
#include "core/LogCategory.h"
#include "support/WorkspaceTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <array>

using namespace vorn;
using namespace vorn::test;
using Item = VornCommands::Item;

namespace {

// A screen that takes every screen command and keeps the list.
class RecordingScreen : public QWidget, public ScreenCommandTarget {
public:
    // Appends in arrival order and reports every command as taken, so a test can compare the exact
    // sequence of commands that reached the screen.
    bool perform(ScreenCommand command) override {
        performed.append(command);
        return true;
    }
    // Stays empty until a command reaches the screen; the toggle-comment and shortcut tests
    // compare it against an expected list, duplicates included.
    QList<ScreenCommand> performed;
};

// Each test gets a fresh window and command set over the app model that WorkspaceTest provides; no
// workspace is active until a test calls activate().
class CommandsTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        window = std::make_unique<QMainWindow>();
        screen = new RecordingScreen;
        // The editor lives inside the recording screen, so the focus the tests give it is within
        // the window's central screen.
        editor = new QPlainTextEdit(screen);
        (new QVBoxLayout(screen))->addWidget(editor);
        window->setCentralWidget(screen);
        // Parented to the window, so the commands are destroyed when the window is reset.
        commands = new VornCommands(*app, window.get());
        window->show();
        window->activateWindow();
        // An active window is needed before key presses can reach window shortcuts; failing here
        // aborts the test before any command is tried.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The shortcut test asserts this focus before pressing keys.
        editor->setFocus();
    }
    void TearDown() override {
        // The active workspace is disconnected and released before the window goes, so nothing is
        // left connected to the server after the test.
        if (WorkspaceModel* active = app->activeWorkspace()) {
            await(active->disconnect());
            app->setActiveWorkspace(nullptr);
            // The predicate never holds, so this only spins the event loop for 50 ms, letting
            // deferred deletions of the released workspace run.
            waitUntil([] { return false; }, 50); // lets the released workspace go
        }
        // The window, and with it the commands, goes before the base teardown runs.
        window.reset();
        WorkspaceTest::TearDown();
    }

    // A connected workspace made the active one; it opens with one query tab on its Data screen.
    WorkspaceModel* activate() {
        // Parented to the app model; EXPECT rather than ASSERT lets the caller still get the
        // workspace when the connect failed, with the error shown.
        auto* ws = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), app.get());
        await(ws->connectAndLoad());
        EXPECT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        app->setActiveWorkspace(ws);
        return ws;
    }

    // Items are looked up on every call, so a test always sees the action's current enabled state
    // and tooltip.
    QAction* act(Item item) const { return commands->action(item); }
    // Triggers whatever the enabled state is; several tests rely on a disabled item's trigger
    // doing nothing.
    void trigger(Item item) const { act(item)->trigger(); }

    // The titles of the enabled items, in menu order.
    QStringList enabledTitles() const {
        QStringList titles;
        for (const Item item : VornCommands::allItems())
            if (act(item)->isEnabled())
                titles << act(item)->text();
        for (const WorkspaceScreen& screen : app->extensions().orderedScreens())
            if (commands->screenAction(screen.id)->isEnabled())
                titles << commands->screenAction(screen.id)->text();
        // Sorting makes the comparison ignore order; sorted() brings the expected lists into the
        // same order.
        titles.sort();
        return titles;
    }

    // Takes its list by value so the shared constant lists stay unsorted.
    static QStringList sorted(QStringList titles) {
        titles.sort();
        return titles;
    }

    // Owned by the fixture and reset in TearDown; one test resets it early to use whole programs'
    // windows instead.
    std::unique_ptr<QMainWindow> window;
    RecordingScreen* screen = nullptr; // holds the editor
    QPlainTextEdit* editor = nullptr;
    VornCommands* commands = nullptr; // child of the window
};

// Items enabled with no workspace at all; every other expected set adds to these.
const QStringList always{"Save Diagnostic Logs…",
                         "About Vorn",
                         "Undo",
                         "Redo",
                         "Cut",
                         "Copy",
                         "Paste",
                         "Select All",
                         "Find…",
                         "Preferences…"};
// Enabled once a connected workspace is active, tab or not; includes the seven screen titles
// contributed by the screen actions.
const QStringList withWorkspace{"New Query Tab", "Open…",    "Cancel Query", "Begin Transaction",
                                "Structure",     "Data",     "Relations",    "Info",
                                "Query",         "Activity", "Diagram"};
// Needs an open query tab, on any screen.
const QStringList withTab{"Save",           "Save As…",
                          "Toggle Comment", "Execute Selection or Current Statement",
                          "Explain",        "Explain Analyze…"};
// Kept apart from withTab because it is disabled on the Activity screen.
const QStringList runAll{"Execute All"};
// Enabled only while the Diagram screen shows.
const QStringList zoom{"Zoom In", "Zoom Out", "Actual Size"};
// Both enabled inside a healthy transaction.
const QStringList commitAndRollback{"Commit", "Rollback"};
// A failed transaction can only be rolled back, so Commit drops out.
const QStringList rollbackOnly{"Rollback"};

} // namespace

// Walks one workspace through no tab, a tab, a transaction, a failed transaction, and the Activity
// and Diagram screens, checking the full enabled set at each step.
TEST_F(CommandsTest, EnablingFollowsTheWorkspaceTabScreenAndTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    EXPECT_EQ(enabledTitles(), sorted(always)) << "no workspace";

    WorkspaceModel* ws = activate();
    // Closing the tab the workspace opens with gives the workspace-without-tab state.
    ws->closeQueryTab(*ws->activeQueryTab());
    EXPECT_EQ(enabledTitles(), sorted(always + withWorkspace)) << "workspace without a tab";

    trigger(Item::newQueryTab);
    ASSERT_TRUE(ws->activeQueryTabModel());
    ws->setSelectedScreen(WorkspaceScreenID::query());
    EXPECT_EQ(enabledTitles(), sorted(always + withWorkspace + withTab + runAll)) << "query, idle";

    // The BEGIN runs asynchronously, so the state is polled rather than read at once.
    trigger(Item::beginTransaction);
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    EXPECT_EQ(enabledTitles(),
              sorted(always + withWorkspace + withTab + runAll + commitAndRollback))
        << "query, in transaction";

    // Division by zero fails inside the open transaction, leaving it failed on the server.
    EXPECT_FALSE(await(ws->session()->execute(QStringLiteral("SELECT 1/0"))).ok());
    // The failing statement went straight to the session, so the model's transaction state is
    // refreshed explicitly before it is checked.
    await(ws->refreshTransactionState());
    ASSERT_EQ(ws->transactionState(), TransactionState::failed);
    EXPECT_EQ(enabledTitles(), sorted(always + withWorkspace + withTab + runAll + rollbackOnly))
        << "query, failed transaction";

    trigger(Item::rollback);
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    // With the transaction rolled back to idle, Commit and Rollback drop out; the Activity screen
    // also removes Execute All.
    ws->setSelectedScreen(activityScreen());
    EXPECT_EQ(enabledTitles(), sorted(always + withWorkspace + withTab)) << "activity";

    ws->setSelectedScreen(WorkspaceScreenID::diagram());
    EXPECT_EQ(enabledTitles(), sorted(always + withWorkspace + withTab + runAll + zoom))
        << "diagram";

    // The assistant needs a configured provider as well as a tab, and says so while it has none;
    // then it shows the panel.
    EXPECT_FALSE(act(Item::assistant)->isEnabled());
    // Without a provider the item stays disabled and its tooltip tells the user where to set one.
    EXPECT_EQ(act(Item::assistant)->toolTip(),
              QStringLiteral("Set an AI provider in Preferences ▸ AI Assistant"));
    AISettingsModel::of(*app)->setKind(AISettingsModel::ProviderKind::ollama);
    AISettingsModel::of(*app)->setModel(QStringLiteral("llama"));
    EXPECT_TRUE(act(Item::assistant)->isEnabled());
    EXPECT_EQ(act(Item::assistant)->toolTip(), QStringLiteral("Assistant"));
    trigger(Item::assistant);
    EXPECT_TRUE(AIAssistantModel::of(*ws)->isShown());
    // Clearing the model alone disables the assistant again, even with the provider kind still
    // set.
    AISettingsModel::of(*app)->setModel(QString());
    EXPECT_FALSE(act(Item::assistant)->isEnabled());

    // Leaving the workspace disables everything again, and its later changes are not followed.
    await(ws->disconnect());
    // The QPointer shows whether the released workspace has been deleted yet, so the later calls
    // on it are only made while it still exists.
    QPointer<WorkspaceModel> released(ws);
    app->setActiveWorkspace(nullptr);
    EXPECT_EQ(enabledTitles(), sorted(always)) << "workspace left";
    ASSERT_TRUE(released); // deleted later
    // Changes on the released workspace must no longer reach the commands: the set stays at the
    // no-workspace items.
    released->setSelectedScreen(WorkspaceScreenID::diagram());
    released->newQueryTab();
    EXPECT_EQ(enabledTitles(), sorted(always));
}

// Execute All runs the selection when there is one, otherwise all of the text, and switches to the
// Query screen from screens where results would be out of sight.
TEST_F(CommandsTest, ExecuteAllShowsTheQueryScreenAndRunsTheSelectionOrEverything) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = activate();
    QueryTabModel* tab = ws->activeQueryTabModel();
    ASSERT_TRUE(tab);
    ASSERT_EQ(ws->selectedScreen(), WorkspaceScreenID::data());
    const QString sql = QStringLiteral("SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c");
    tab->setSql(sql);
    // The text is three 13-character statements joined by "; ", 43 characters, so "SELECT 2"
    // starts at 15 and the range {15, 28} covers the last two statements.
    const qint64 from = sql.indexOf(QLatin1String("SELECT 2"));
    tab->setSelectedRange({from, sql.size() - from});

    // The spy is made before the trigger so a run that finishes quickly is still counted.
    const auto runAndWait = [&] {
        QSignalSpy finished(tab, &QueryTabModel::runFinished);
        trigger(Item::executeAll);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    };
    // One entry per result set: its first column's name, or an empty string for a result without
    // columns.
    const auto columnNames = [&] {
        QStringList names;
        for (const QueryResult& result : tab->results())
            names << (result.columns.isEmpty() ? QString() : result.columns[0].name);
        return names;
    };

    // From the Data screen: the run's results would be out of sight, so the Query screen shows.
    runAndWait();
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::query());
    EXPECT_EQ(columnNames(), (QStringList{"b", "c"}));

    // An empty selection at the start means no selection, so the whole text runs: a, b and c.
    tab->setSelectedRange({0, 0});
    ws->setSelectedScreen(WorkspaceScreenID::diagram());
    runAndWait();
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::query());
    EXPECT_EQ(columnNames(), (QStringList{"a", "b", "c"}));

    // Disabled on the Activity screen: nothing runs, the screen stays.
    ws->setSelectedScreen(activityScreen());
    // An unchanged run generation shows that no run was started.
    const quint64 generation = tab->runGeneration();
    trigger(Item::executeAll);
    EXPECT_EQ(tab->runGeneration(), generation);
    EXPECT_EQ(ws->selectedScreen(), activityScreen());

    // The current statement only: the one under the cursor.
    ws->setSelectedScreen(WorkspaceScreenID::query());
    // "SELECT 3" starts at 30, so the cursor sits at 32, inside the third statement, and only
    // column c comes back.
    tab->setSelectedRange({sql.indexOf(QLatin1String("SELECT 3")) + 2, 0});
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    trigger(Item::executeCurrent);
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_EQ(columnNames(), (QStringList{"c"}));
}

// Each screen item selects its screen, and triggering the item of the screen already shown emits
// no further change.
TEST_F(CommandsTest, ScreenItemsSelectTheScreenOnce) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = activate();
    QSignalSpy changed(ws, &WorkspaceModel::selectedScreenChanged);
    for (const WorkspaceScreen& screen : app->extensions().orderedScreens()) {
        commands->screenAction(screen.id)->trigger();
        EXPECT_EQ(ws->selectedScreen(), screen.id) << qPrintable(screen.title);
    }
    // The loop leaves the last screen of the order selected, and the menu lists Diagram last, so
    // the next trigger re-selects the shown screen.
    const int changes = changed.count();
    commands->screenAction(WorkspaceScreenID::diagram())->trigger(); // already shown
    EXPECT_EQ(changed.count(), changes);
    // The fifth screen, Query, takes Ctrl+5, matching the Ctrl+1 to Ctrl+7 order checked in the
    // keys test.
    EXPECT_EQ(commands->screenAction(WorkspaceScreenID::query())->shortcut(),
              QKeySequence("Ctrl+5"));
}

// Command shortcuts fire while a plain text editor has the focus, and characters typed without
// Ctrl still reach the editor.
TEST_F(CommandsTest, ShortcutsReachTheCommandsWhileTheEditorHasTheFocus) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = activate();
    ASSERT_TRUE(editor->hasFocus());

    // Ctrl+/ toggles the comment, then Ctrl+7 shows Diagram, which enables the zoom keys pressed
    // next.
    QTest::keyClick(editor, Qt::Key_Slash, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_7, Qt::ControlModifier);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::diagram());
    // Ctrl+Plus and Ctrl+= both zoom in, so zoomIn appears twice in the recorded list.
    QTest::keyClick(editor, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(screen->performed,
              (QList<ScreenCommand>{ScreenCommand::toggleComment, ScreenCommand::zoomIn,
                                    ScreenCommand::zoomIn, ScreenCommand::zoomOut,
                                    ScreenCommand::actualSize}));
    EXPECT_EQ(editor->toPlainText(), QString()); // the keys were the commands', not text

    // Typing is untouched: the same characters without Ctrl go into the editor, and the editor
    // keeps its own editing keys.
    QTest::keyClicks(editor, QStringLiteral("select 1/2 + 0. - 7 = t"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("select 1/2 + 0. - 7 = t"));
    // Ctrl+A selects the editor's text; no screen command is recorded and the screen stays on
    // Diagram.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor->textCursor().selectedText(), editor->toPlainText());
    EXPECT_EQ(screen->performed.size(), 5);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::diagram());

    // Ctrl+T opens a tab from inside the editor too.
    const qsizetype tabs = ws->queryTabs().size();
    QTest::keyClick(editor, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(ws->queryTabs().size(), tabs + 1);
}

// Commit keeps a table created inside the transaction; Rollback discards one.
TEST_F(CommandsTest, CommitAndRollbackEndTheTransactionOnTheServer) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = activate();
    auto admin = adminSession();
    // Looks the name up through the admin session, a separate connection, so it only sees tables
    // that were committed.
    const auto exists = [&](const QString& table) {
        return firstText(run(*admin,
                             QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class "
                                            "WHERE relname = $1"),
                             {table})) == QLatin1String("1");
    };
    // The process id in the names keeps concurrent test runs from colliding on a table.
    const QString kept = QStringLiteral("vorn_cmd_kept_%1").arg(QCoreApplication::applicationPid());
    const QString dropped =
        QStringLiteral("vorn_cmd_dropped_%1").arg(QCoreApplication::applicationPid());

    trigger(Item::beginTransaction);
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    run(*ws->session(), QStringLiteral("CREATE TABLE %1 (id int)").arg(kept));
    // Commit is enabled only while the transaction is open; after it ends both items are disabled
    // again.
    ASSERT_TRUE(act(Item::commit)->isEnabled());
    trigger(Item::commit);
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_FALSE(act(Item::commit)->isEnabled());
    EXPECT_FALSE(act(Item::rollback)->isEnabled());
    EXPECT_TRUE(exists(kept));

    trigger(Item::beginTransaction);
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    run(*ws->session(), QStringLiteral("CREATE TABLE %1 (id int)").arg(dropped));
    trigger(Item::rollback);
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_FALSE(exists(dropped));
    EXPECT_FALSE(ws->lastError()) << qPrintable(*ws->lastError());
    // The committed table survives the test, so it is dropped through the admin session.
    run(*admin, QStringLiteral("DROP TABLE %1").arg(kept));
}

// Toggle Comment and the zoom items reach the screen only while enabled: without a workspace, and
// zoom off the Diagram screen, nothing is recorded.
TEST_F(CommandsTest, ToggleCommentAndZoomReachTheScreenOnlyWhenEnabled) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    trigger(Item::toggleComment); // no workspace
    WorkspaceModel* ws = activate();
    trigger(Item::zoomIn); // not the diagram
    EXPECT_TRUE(screen->performed.isEmpty());

    // Back on the Data screen a tab is open, so Toggle Comment is enabled and arrives first in the
    // list.
    trigger(Item::toggleComment);
    ws->setSelectedScreen(WorkspaceScreenID::diagram());
    trigger(Item::zoomIn);
    trigger(Item::zoomOut);
    trigger(Item::actualSize);
    EXPECT_EQ(screen->performed,
              (QList<ScreenCommand>{ScreenCommand::toggleComment, ScreenCommand::zoomIn,
                                    ScreenCommand::zoomOut, ScreenCommand::actualSize}));
}

// Two main windows, each showing its workspace's Diagram screen: a window's zoom commands change
// that window's canvas only, whichever window is active (offscreen, none may be).
TEST_F(CommandsTest, ZoomActsOnlyOnTheDiagramOfTheWindowItIsIssuedFor) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    window.reset(); // this test's windows are the programs' own
    struct Program {
        std::unique_ptr<VornApp> vorn;
        WorkspaceModel* workspace = nullptr;
        // Follows the root view to the workspace view and its current screen; any missing step, or
        // a screen that is not the diagram, gives null, so callers poll until the canvas exists.
        ERDCanvas* canvas() const {
            WorkspaceView* view = vorn->rootView().workspaceView();
            auto* diagram = view ? qobject_cast<ERDDiagramView*>(view->currentScreen()) : nullptr;
            return diagram ? diagram->canvasView()->canvas() : nullptr;
        }
        void trigger(Item item) const { vorn->commands().action(item)->trigger(); }
    };
    std::array<Program, 2> programs;
    for (size_t i = 0; i < programs.size(); ++i) {
        Program& p = programs[i];
        // Each program gets its own data directory under the test root and a unique identifier, so
        // the two applications share no settings or stores.
        p.vorn = std::make_unique<VornApp>(AppModel::Options{
            root.path() + QStringLiteral("/Vorn%1").arg(i),
            QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::Id128)});
        AppModel& model = p.vorn->appModel();
        p.workspace = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), &model);
        await(p.workspace->connectAndLoad());
        ASSERT_TRUE(p.workspace->status().isConnected());
        model.setActiveWorkspace(p.workspace);
        p.workspace->setSelectedScreen(WorkspaceScreenID::diagram());
        p.vorn->mainWindow().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.vorn->mainWindow()));
        ASSERT_TRUE(waitUntil([&] { return p.canvas() != nullptr; }));
        ASSERT_TRUE(p.vorn->commands().action(Item::zoomIn)->isEnabled());
    }
    const auto zooms = [&] {
        return std::pair{programs[0].canvas()->zoomScale(), programs[1].canvas()->zoomScale()};
    };
    // Both canvases start unzoomed; one step in from 1.0 gives 1.25 and one step out gives 0.8.
    ASSERT_EQ(zooms(), (std::pair{1.0, 1.0}));

    programs[0].trigger(Item::zoomIn);
    EXPECT_EQ(zooms(), (std::pair{1.25, 1.0}));
    programs[1].trigger(Item::zoomOut);
    EXPECT_EQ(zooms(), (std::pair{1.25, 0.8}));
    // The second window made active changes nothing for the first window's commands.
    programs[1].vorn->mainWindow().activateWindow();
    // Actual Size issued for the first program resets only the first canvas, even with the second
    // window active.
    programs[0].trigger(Item::actualSize);
    EXPECT_EQ(zooms(), (std::pair{1.0, 0.8}));

    // Disconnects and releases both workspaces so no connection outlives the test.
    for (Program& p : programs) {
        await(p.workspace->disconnect());
        p.vorn->appModel().setActiveWorkspace(nullptr);
    }
    waitUntil([] { return false; }, 50); // lets the released workspaces go
}

// The export drops ssh and keychain lines whole, replaces a postgres connection URL with a
// redacted marker, ends each kept line with a newline and, with nothing left, prints one line
// naming the subsystem.
TEST(DiagnosticExportTest, LeavesOutSecretsAndSaysWhenNothingIsLeft) {
    const QString none = QStringLiteral("No diagnostic log entries for ") + VornLog::subsystem() +
                         QStringLiteral(".\n");
    // An empty input and an input whose lines are all dropped give the same no-entries text.
    EXPECT_EQ(DiagnosticExport::logText({}), none);
    EXPECT_EQ(DiagnosticExport::logText({"2026-01-02T03:04:05Z [ssh] auth ok",
                                         "2026-01-02T03:04:05Z [keychain] read item"}),
              none);
    // Of three lines the keychain one goes, the postgres URL, password included, becomes the
    // redacted marker and the ui line passes unchanged.
    EXPECT_EQ(DiagnosticExport::logText(
                  {"2026-01-02T03:04:05Z [postgres] connect postgres://vorn:hunter2@db/app",
                   "2026-01-02T03:04:06Z [keychain] read item",
                   "2026-01-02T03:04:07Z [ui] feature opened feature=erd"}),
              "2026-01-02T03:04:05Z [postgres] connect <redacted>\n"
              "2026-01-02T03:04:07Z [ui] feature opened feature=erd\n");
}

TEST_F(CommandsTest, SaveDiagnosticLogsWritesTheRedactedLogWhereTheUserChose) {
    // Capture is installed before logging so the two entries below land in the buffer.
    LogBuffer::installCapture();
    // The buffer may hold entries from earlier tests, so a timestamp marker picks out this test's
    // lines.
    const QString marker = QStringLiteral("marker-%1").arg(QDateTime::currentMSecsSinceEpoch());
    qCInfo(VornLog::logger(LogCategory::ssh)).noquote() << "host key accepted" << marker;
    qCInfo(VornLog::logger(LogCategory::postgres)).noquote()
        << "connect postgres://vorn:hunter2@db/app" << marker;
    QAction* save = act(Item::saveDiagnosticLogs);
    ASSERT_TRUE(save->isEnabled()); // also without a workspace

    // Answers the save panel once it shows: records what it offered, picks `path`, then saves
    // or cancels.
    QString title;
    QString suggested;
    // The save panel is modal and blocks inside the trigger; the zero-delay timer queued
    // beforehand runs inside the panel's own loop and answers it. Path and flag are copied because
    // the timer outlives this call.
    const auto answerPanel = [&](const QString& path, bool confirm) {
        QTimer::singleShot(0, [&, path, confirm] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(panel);
            title = panel->windowTitle();
            suggested = QFileInfo(panel->selectedFiles().value(0)).fileName();
            panel->selectFile(path);
            if (confirm)
                static_cast<QDialog*>(panel)->accept(); // QFileDialog's own, as its button does
            else
                panel->reject();
        });
    };

    const QString cancelled = root.filePath(QStringLiteral("cancelled.txt"));
    answerPanel(cancelled, false);
    save->trigger();
    // Gives the cancelled save time to finish; no file may appear at the chosen path.
    QTest::qWait(100);
    EXPECT_EQ(title, QStringLiteral("Save Diagnostic Logs"));
    EXPECT_EQ(suggested, QStringLiteral("vorn-diagnostics.txt"));
    EXPECT_FALSE(QFile::exists(cancelled));

    const QString path = root.filePath(QStringLiteral("diagnostics.txt"));
    answerPanel(path, true);
    save->trigger();
    // The file is polled for rather than read at once after the trigger returns.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    // The ssh entry is dropped entirely, and the postgres password never reaches the file.
    EXPECT_FALSE(text.contains(QLatin1String("host key accepted")));
    EXPECT_FALSE(text.contains(QLatin1String("hunter2")));
    QString line;
    // Keeps the last line ending in this test's marker, which must be the redacted postgres entry.
    for (const QString& l : text.split(QLatin1Char('\n')))
        if (l.endsWith(marker))
            line = l;
    EXPECT_TRUE(line.contains(QLatin1String("[postgres] connect <redacted>"))) << qPrintable(text);
}

// The real main window's menu bar: menu order, each menu's items with separators, and two
// shortcuts.
TEST(VornAppMenus, CommandsSitAroundQuitAndTheWindowMenu) {
    QTemporaryDir root;
    // Settings and data files go into the temporary directory so the test neither reads nor
    // changes the user's own.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    VornApp vornApp;
    // Separators show as "-" so separator positions are checked alongside the titles.
    const auto titles = [](const QList<QAction*>& actions) {
        QStringList out;
        for (const QAction* action : actions)
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    };
    const QList<QAction*> menus = vornApp.mainWindow().menuBar()->actions();
    EXPECT_EQ(titles(menus),
              (QStringList{"&File", "&Edit", "&View", "&Query", "&Window", "&Help"}));
    EXPECT_EQ(titles(menus[0]->menu()->actions()),
              (QStringList{"New Query Tab", "Open…", "-", "Save", "Save As…", "-", "&Quit"}));
    EXPECT_EQ(titles(menus[2]->menu()->actions()),
              (QStringList{"Structure", "Data", "Relations", "Info", "Query", "Activity", "Diagram",
                           "-", "Zoom In", "Zoom Out", "Actual Size"}));
    EXPECT_EQ(titles(menus[3]->menu()->actions()),
              (QStringList{"Execute All", "Execute Selection or Current Statement", "Cancel Query",
                           "-", "Explain", "Explain Analyze…", "-", "Assistant", "-",
                           "Begin Transaction", "Commit", "Rollback"}));
    EXPECT_EQ(titles(menus[1]->menu()->actions()),
              (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All", "-", "Find…",
                           "Toggle Comment", "-", "Preferences…"}));
    EXPECT_EQ(titles(menus[5]->menu()->actions()),
              (QStringList{"Save Diagnostic Logs…", "Check for Updates…", "-", "About Vorn"}));
    EXPECT_EQ(vornApp.commands().action(Item::executeCurrent)->shortcut(),
              QKeySequence("Ctrl+Alt+R"));
    EXPECT_EQ(vornApp.commands().action(Item::saveAs)->shortcut(), QKeySequence("Ctrl+Shift+S"));
}

// The menu's keys, the Query screen's own (Ctrl+W, Ctrl+Tab) and the SQL editor's, in the real
// main window with the editor focused: a key claimed twice would be ambiguous and do nothing.
TEST(VornAppKeys, MenuQueryScreenAndEditorKeysEachDoTheirOneThing) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    VornApp vornApp;
    AppModel& app = vornApp.appModel();
    auto* ws = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), &app);
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
    app.setActiveWorkspace(ws);
    MainWindow& window = vornApp.mainWindow();
    window.resize(1000, 700);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The first visible query view's editor, or null while the Query screen has not been built or
    // shown.
    const auto editorView = [&]() -> SQLEditorView* {
        for (QueryView* query : window.findChildren<QueryView*>())
            if (query->isVisible())
                return query->tabView()->editor();
        return nullptr;
    };
    // Switches to the Query screen, lets events run so its views exist, then focuses the editor
    // and waits up to two seconds for the focus.
    const auto focusEditor = [&]() -> QPlainTextEdit* {
        ws->setSelectedScreen(WorkspaceScreenID::query());
        QCoreApplication::processEvents();
        SQLEditorView* view = editorView();
        if (!view)
            return nullptr;
        view->textEdit()->setFocus();
        waitUntil([&] { return view->textEdit()->hasFocus(); }, 2000);
        return view->textEdit();
    };
    // Sends the key to whatever has the focus now, then runs pending events so the effect is
    // visible at once.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QCoreApplication::processEvents();
    };

    // Ctrl+1 to Ctrl+7 choose the screens.
    const QList<WorkspaceScreen> screens = app.extensions().orderedScreens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QPlainTextEdit* edit = focusEditor();
        ASSERT_TRUE(edit && edit->hasFocus());
        // Qt's digit key codes are consecutive, so Key_1 + i is Ctrl+1 for the first screen
        // through Ctrl+7 for the seventh.
        press(Qt::Key(Qt::Key_1 + i));
        EXPECT_EQ(ws->selectedScreen(), screens[i].id) << qPrintable(screens[i].title);
    }

    // Ctrl+T opens a tab, Ctrl+Tab and Ctrl+Shift+Tab cycle, Ctrl+W closes the shown one.
    QPlainTextEdit* edit = focusEditor();
    ASSERT_TRUE(edit && edit->hasFocus());
    ASSERT_EQ(ws->queryTabs().size(), 1);
    const QUuid first = ws->queryTabs().first();
    press(Qt::Key_T);
    ASSERT_EQ(ws->queryTabs().size(), 2);
    const QUuid second = ws->queryTabs().last();
    EXPECT_EQ(ws->activeQueryTabID(), second);
    // From the second of two tabs, Ctrl+Tab wraps to the first and Ctrl+Shift+Tab goes back to the
    // second.
    press(Qt::Key_Tab);
    EXPECT_EQ(ws->activeQueryTabID(), first);
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ws->activeQueryTabID(), second);
    // Ctrl+Tab moves to the first tab again, so Ctrl+W closes it and only the second remains.
    press(Qt::Key_Tab);
    press(Qt::Key_W);
    EXPECT_EQ(ws->queryTabs(), QList<QUuid>{second});
    EXPECT_EQ(edit->toPlainText(), QString()); // none of the keys typed anything

    // Ctrl+R runs the text typed into the editor.
    edit = focusEditor();
    ASSERT_TRUE(edit);
    QueryTabModel* tab = ws->activeQueryTabModel();
    ASSERT_TRUE(tab);
    QTest::keyClicks(edit, QStringLiteral("SELECT 42 AS answer"));
    press(Qt::Key_Escape, Qt::NoModifier); // closes a completion list, if one showed
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    press(Qt::Key_R);
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    ASSERT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->results()[0].columns.value(0).name, QStringLiteral("answer"));
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 42 AS answer"));

    // Ctrl+Alt+R runs the statement under the caret; Ctrl+. cancels a running one.
    QTest::keyClicks(edit, QStringLiteral("; SELECT pg_sleep(30) AS slept"));
    press(Qt::Key_Escape, Qt::NoModifier);
    finished.clear();
    press(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return tab->isRunning(); }));
    press(Qt::Key_Period);
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 10000));
    ASSERT_TRUE(tab->lastServerError());
    // 57014 is PostgreSQL's SQLSTATE for a cancelled statement.
    EXPECT_EQ(tab->lastServerError()->sqlState, QStringLiteral("57014")); // query_canceled
    // No result means the earlier SELECT 42 was not run again with the current statement.
    EXPECT_TRUE(tab->results().isEmpty()); // the first statement did not run again
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 42 AS answer; SELECT pg_sleep(30) AS slept"));

    // While the completion list shows, Ctrl+Tab still cycles the tabs and types nothing.
    press(Qt::Key_T);
    ASSERT_EQ(ws->queryTabs().size(), 2);
    edit = focusEditor();
    ASSERT_TRUE(edit);
    // The completion schema must be loaded before typing "s" can bring up the completion list.
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }));
    QTest::keyClicks(edit, QStringLiteral("s"));
    ASSERT_TRUE(editorView()->completion()->isVisible());
    const QUuid shown = *ws->activeQueryTabID();
    press(Qt::Key_Tab);
    EXPECT_NE(ws->activeQueryTabID(), shown);
    // The typed "s" stayed in the tab that was shown, and the list closed with the switch.
    EXPECT_EQ(ws->queryTab(shown)->sql(), QStringLiteral("s"));
    EXPECT_FALSE(editorView()->completion()->isVisible()); // it belonged to the other text

    await(ws->disconnect());
    app.setActiveWorkspace(nullptr);
    waitUntil([] { return false; }, 50); // lets the released workspace go
}

// The Edit menu's standard items act on whatever has the focus: a text field, the SQL editor
// (Find opens its find bar) and the result grid (Copy takes the selected rows whole).
TEST(VornAppMenus, StandardEditItemsReachTheFocusedWidget) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    VornApp vornApp;
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* field = new QLineEdit(QStringLiteral("hello"), central);
    auto* editor = new SQLEditorView(central);
    auto* grid = new ResultGridView(central);
    layout->addWidget(field);
    layout->addWidget(editor);
    layout->addWidget(grid);
    window.setCentralWidget(central);
    VornCommands commands(vornApp.appModel(), &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto trigger = [&](Item item) { commands.action(item)->trigger(); };

    field->setFocus();
    trigger(Item::selectAll);
    EXPECT_EQ(field->selectedText(), "hello");
    trigger(Item::cut);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    // Cut left the field empty, so two pastes give "hellohello"; Undo takes back one paste and
    // Redo restores it.
    trigger(Item::paste);
    trigger(Item::paste);
    EXPECT_EQ(field->text(), "hellohello");
    trigger(Item::undo);
    EXPECT_EQ(field->text(), "hello");
    trigger(Item::redo);
    EXPECT_EQ(field->text(), "hellohello");

    editor->setText(QStringLiteral("select 1;"));
    editor->textEdit()->setFocus();
    trigger(Item::selectAll);
    trigger(Item::copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "select 1;");
    trigger(Item::find);
    // The find bar is found by its object name inside the editor view and must be visible after
    // Find.
    QWidget* findBar = editor->findChild<QWidget*>(QStringLiteral("editor-find-bar"));
    ASSERT_TRUE(findBar);
    EXPECT_TRUE(findBar->isVisible());

    // One long text value with an embedded newline and one null row; only the first row is
    // selected.
    ResultGridInput input;
    input.columns = {ResultColumn{"note", 25, "text", PGTypeKind::text}};
    input.rows = {ResultRow{{PGValue::string(QString(600, u'x') + "\nend")}},
                  ResultRow{{PGValue::null()}}};
    grid->setInput(input);
    grid->setFocus();
    grid->selectRow(0);
    trigger(Item::copy);
    // Copy gives the column header line, then the full 600-character value with its newline
    // written as the two characters "\n", not the shortened text the grid displays.
    EXPECT_EQ(QApplication::clipboard()->text(),
              "note\n" + QString(600, u'x') + "\\nend\n"); // the whole value, not the cut one
}
