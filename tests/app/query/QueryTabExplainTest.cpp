/*
 * Tests the Explain and Explain Analyze path of a query tab, from the warning text and the
 * confirmation question to live runs against a PostgreSQL server. It checks that an analyze of an
 * update leaves the rows unchanged, and that plans, raw JSON, verdicts, history entries and the
 * plan viewer all match the run. It also checks that failures leave one message and no plan. The
 * fixture installs scripted prompts, connects an active workspace, builds the menu commands and
 * the Query screen, and creates a uniquely named 50-row table. TearDown drops that table after
 * releasing the view and disconnecting. Tests that need the server are gated on VORN_TEST_PG_PORT.
 */
#include "app/query/PlanNodeDetail.h"
#include "app/query/PlanView.h"
#include "app/query/QueryTabView.h"
#include "app/query/QueryView.h"
#include "app/query/ResultsPane.h"
#include "app/shell/DialogPrompts.h"
#include "app/shell/VornCommands.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspacePrompts.h"
#include "data/plan/ExplainTextRendering.h"

#include "support/WorkspaceTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace vorn {
namespace {

using test::adminSession;
using test::await;
using test::firstText;
using test::waitUntil;

// Answers the Explain Analyze question as the test says and notes each warning shown.
class AnsweringPrompts : public WorkspacePrompts {
public:
    // Answer returned to every Explain Analyze question; false until a test sets it, so an analyze
    // is declined by default.
    bool proceed = false;
    // Each warning passed to the question, in order, so a test can check it was asked exactly once
    // and with which text.
    QStringList warnings;

    // Discarding and the file choosers always answer no or nothing, so those paths never go ahead
    // during these tests.
    QCoro::Task<bool> confirmDiscard(QString, DiscardWarning) override { co_return false; }
    // Records the warning before answering, so a declined question is still seen by the test.
    QCoro::Task<bool> confirmExplainAnalyze(QString warning) override {
        warnings << warning;
        co_return proceed;
    }
    QCoro::Task<std::optional<QString>> chooseQueryFileToOpen() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseQueryFileToSave(QString) override {
        co_return std::nullopt;
    }
};

// Expected text for a data-modifying statement; compared exactly with what the tab model returns.
const QString modifyingWarning = QStringLiteral(
    "EXPLAIN ANALYZE executes this data-modifying statement. VornDB wraps it in BEGIN…ROLLBACK "
    "so row changes are rolled back — but sequence advancement, NOTIFY, locks, and WAL are not.");
const QString plainWarning =
    QStringLiteral("EXPLAIN ANALYZE executes the statement for real to measure it.");

// UPDATE, a DELETE behind a leading WITH, and INSERT count as modifying, while SELECT, SET and
// empty text get the plain warning. The WITH case shows the check looks past a CTE to the
// statement it wraps.
TEST(ExplainWarning, NamesTheDataModifyingCase) {
    QueryTabModel tab(nullptr);
    const struct {
        QString sql;
        bool modifying;
    } cases[] = {{"UPDATE t SET a = 1", true},       {"WITH x AS (SELECT 1) DELETE FROM t", true},
                 {"INSERT INTO t VALUES (1)", true}, {"SELECT 1", false},
                 {"SET work_mem = '1MB'", false},    {"", false}};
    // Only the tab's text changes between cases, so the warning is chosen from the text alone.
    for (const auto& c : cases) {
        tab.setSql(c.sql);
        EXPECT_EQ(tab.explainAnalyzeWarning(), c.modifying ? modifyingWarning : plainWarning)
            << qPrintable(c.sql);
    }
}

// The main window's question: only its confirm button says yes.
TEST(ExplainWarning, DialogClosedAnyOtherWayRunsNothing) {
    // With a null parent the question's message box is a top-level widget, which is why the close
    // lambda searches QApplication::topLevelWidgets.
    DialogPrompts prompts(nullptr);
    // The close is queued on a zero-delay timer before awaiting. The timer then fires inside the
    // event loop that await runs while the box is open. Called directly, it would find no box and
    // the await would never return.
    const auto answer = [&](std::function<void(QMessageBox*)> close) {
        QTimer::singleShot(0, [close] {
            // Matching on object name and visibility skips any other top-level window left from
            // earlier work.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->objectName() == "explain-analyze-confirmation" && box->isVisible())
                    close(box);
        });
        return await(prompts.confirmExplainAnalyze(plainWarning));
    };
    // Ampersands are stripped before comparing because button labels may carry mnemonic markers:
    // "&Cancel" matches "Cancel".
    const auto clickButton = [](const QString& text) {
        return [text](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons())
                if (button->text().remove(u'&') == text)
                    button->click();
        };
    };
    EXPECT_TRUE(answer(clickButton("Run Explain Analyze")));
    EXPECT_FALSE(answer(clickButton("Cancel")));
    EXPECT_FALSE(answer([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }));
    // Closing the box without a button counts as no, like Escape and Cancel.
    EXPECT_FALSE(answer([](QMessageBox* box) { box->close(); }));
    EXPECT_FALSE(answer([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }))
        << "Return takes the default button, Cancel";
}

class QueryTabExplainTest : public test::WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Installed before any test triggers an analyze, so the question reaches AnsweringPrompts
        // and no real dialog opens.
        app->setPrompts(prompts);
    }
    // Order matters: the view and window go first because they refer to the workspace, then the
    // workspace is disconnected and cleared, and the table is dropped last over the separate admin
    // session.
    void TearDown() override {
        view.reset();
        window.reset();
        if (WorkspaceModel* active = app->activeWorkspace()) {
            await(active->disconnect());
            app->setActiveWorkspace(nullptr);
            // A predicate that never holds keeps the event loop running for the whole timeout,
            // giving deferred deletions a chance to run.
            waitUntil([] { return false; }, 50); // lets the released workspace go
        }
        // Both are set only by connect, so tests that skipped before connecting drop nothing.
        if (admin && !table.isEmpty())
            test::run(*admin, QStringLiteral("DROP TABLE IF EXISTS ") + table);
        WorkspaceTest::TearDown();
    }

    // A connected active workspace on its Query screen, with the menu commands and the screen.
    QueryTabModel* connect() {
        // Parented to the app, so the app owns and later frees it.
        auto* created =
            new WorkspaceModel(test::postgresTestConfig(), test::postgresTestPassword(), app.get());
        await(created->connectAndLoad());
        // EXPECT rather than ASSERT, because this helper returns a value; callers then assert on
        // the returned tab.
        EXPECT_TRUE(created->status().isConnected())
            << qPrintable(created->lastError().value_or(""));
        app->setActiveWorkspace(created);
        ws = created;
        ws->setSelectedScreen(WorkspaceScreenID::query());
        window = std::make_unique<QMainWindow>();
        // The window owns the commands, so window.reset in TearDown frees them.
        commands = new VornCommands(*app, window.get());
        view = std::make_unique<QueryView>(*ws);
        view->resize(1000, 800);
        view->show();
        admin = adminSession();
        // The Id128 form is hex digits without braces or dashes, so the name is a valid unquoted
        // identifier and differs for each run.
        table = QStringLiteral("explain_tab_") + QUuid::createUuid().toString(QUuid::Id128);
        test::run(*admin, QStringLiteral("CREATE TABLE ") + table +
                              QStringLiteral(" (id int PRIMARY KEY, v int)"));
        // Rows 1..50 with v equal to id, so sumOfV starts at 1275, and any unrolled UPDATE of v
        // would change it.
        test::run(*admin, QStringLiteral("INSERT INTO ") + table +
                              QStringLiteral(" SELECT g, g FROM generate_series(1, 50) g"));
        return ws->activeQueryTabModel();
    }

    // The spy is made before the call so a quick finish is still counted. A rise of exactly one in
    // the generation proves a run started, since a declined or empty request leaves it unchanged.
    static void explainAndWait(QueryTabModel* tab, bool analyze) {
        QSignalSpy finished(tab, &QueryTabModel::runFinished);
        const quint64 generation = tab->runGeneration();
        tab->explainCurrent(analyze);
        ASSERT_EQ(tab->runGeneration(), generation + 1);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    }
    // Read over the admin session, not the workspace's, so it sees only committed data.
    QString sumOfV() const {
        return firstText(test::run(*admin, QStringLiteral("SELECT sum(v) FROM ") + table));
    }
    PlanView* planView() const { return view->tabView()->resultsPane()->planView(); }
    // True only when the pane's current page contains the plan view; the plan view existing is not
    // enough.
    bool planShown() const {
        ResultsPane* pane = view->tabView()->resultsPane();
        return pane->currentPage() && pane->currentPage()->isAncestorOf(pane->planView());
    }

    // Shared with the app through setPrompts, so tests can flip proceed and read warnings while
    // the app asks.
    std::shared_ptr<AnsweringPrompts> prompts = std::make_shared<AnsweringPrompts>();
    WorkspaceModel* ws = nullptr;
    std::unique_ptr<QMainWindow> window;
    VornCommands* commands = nullptr; // child of the window
    std::unique_ptr<QueryView> view;
    std::unique_ptr<PostgresSession> admin;
    QString table;
};

TEST_F(QueryTabExplainTest, AnalyzeOfAnUpdateChangesNoRowAndShowsAllSixColumns) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connect();
    ASSERT_TRUE(tab);
    const QString update = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET v = v + 1");
    // "SELECT 1;\n" is 10 units, so offset 12 lies inside the UPDATE. That makes the UPDATE the
    // current statement rather than SELECT 1.
    tab->setSql(QStringLiteral("SELECT 1;\n") + update);
    tab->setSelectedRange({12, 0});
    const QString before = sumOfV();

    explainAndWait(tab, true);
    // An unchanged sum shows the UPDATE's row changes were rolled back.
    EXPECT_EQ(sumOfV(), before);
    EXPECT_EQ(tab->messages(), QStringList{QueryTabModel::rollbackNote()});
    ASSERT_TRUE(tab->explainPlan());
    // actualTotalTime is filled only when the statement was executed, which separates analyze from
    // plain plans.
    EXPECT_TRUE(tab->explainPlan()->root.actualTotalTime);
    EXPECT_EQ(tab->explainedStatement(), update);
    ASSERT_TRUE(tab->explainRawJSON());
    EXPECT_TRUE(ExplainPlan::parse(tab->explainRawJSON()->toUtf8()).ok());
    EXPECT_TRUE(tab->explainVerdict());
    // Idle afterwards: the wrapping transaction is not left open.
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);

    ASSERT_FALSE(app->queryHistory().isEmpty());
    const QueryHistoryEntry& entry = app->queryHistory().last();
    EXPECT_TRUE(entry.succeeded);
    // History keeps the EXPLAIN text actually sent, with its full option list, not the bare
    // statement.
    EXPECT_TRUE(entry.sql.startsWith(QStringLiteral("EXPLAIN (ANALYZE, BUFFERS, VERBOSE, SETTINGS, "
                                                    "WAL, FORMAT JSON) UPDATE")))
        << qPrintable(entry.sql);
    // The history duration is at least the tab's shown run time.
    EXPECT_GE(entry.durationSeconds, tab->runDuration());

    // The plan viewer shows the executed plan, and the note below it.
    ASSERT_TRUE(planShown());
    // Analyzed plans get six columns; the plain-explain test expects three.
    EXPECT_EQ(planView()->table()->columnTitles(),
              (QStringList{"Node", "Time", "Rows", "Est", "Loops", "Buffers"}));
    EXPECT_TRUE(view->tabView()->findChild<QWidget*>("plan-footer")->isVisible());

    // A run afterwards replaces the plan.
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    // Any later run clears the stored plan and takes the plan page away.
    tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_FALSE(tab->explainPlan());
    EXPECT_FALSE(planShown());
}

TEST_F(QueryTabExplainTest, PlainExplainShowsTheEstimateAndCopiesWhatTheServerSent) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connect();
    ASSERT_TRUE(tab);
    tab->setSql(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE id = 3"));

    // Goes through the menu command rather than the model, so the action's wiring to
    // explainCurrent is covered.
    commands->action(VornCommands::Item::explain)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !tab->isRunning() && tab->explainPlan(); }));
    EXPECT_TRUE(tab->messages().isEmpty()); // nothing was wrapped
    EXPECT_FALSE(tab->explainPlan()->root.actualTotalTime);
    ASSERT_TRUE(waitUntil([&] { return planShown(); }));
    EXPECT_EQ(planView()->table()->columnTitles(), (QStringList{"Node", "Cost", "Plan Rows"}));
    // The server reports zero buffer counts for a node that never ran; the detail leaves them out.
    QStringList titles;
    for (const PlanNodeDetail::Group& group : PlanNodeDetail::groups(tab->explainPlan()->root))
        titles << group.title;
    EXPECT_EQ(titles, QStringList{QStringLiteral("General")});

    // The text copy must equal the renderer's output for the parsed plan, while the JSON copy must
    // equal the server's raw text.
    view->tabView()->findChild<QPushButton*>("plan-copy-text")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), ExplainTextRendering::render(*tab->explainPlan()));
    view->tabView()->findChild<QPushButton*>("plan-copy-json")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), *tab->explainRawJSON());
}

TEST_F(QueryTabExplainTest, FailuresLeaveOneLineAndNoPlan) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connect();
    ASSERT_TRUE(tab);

    // Nothing under the cursor: nothing happens, no history.
    tab->setSql(QString());
    const qsizetype history = app->queryHistory().size();
    const quint64 generation = tab->runGeneration();
    // Empty text: no run starts, so the generation and history size stay unchanged.
    tab->explainCurrent(false);
    EXPECT_EQ(tab->runGeneration(), generation);
    EXPECT_EQ(app->queryHistory().size(), history);

    // A statement without a plan is never sent; its own text goes to the history.
    tab->setSql(QStringLiteral("SET work_mem = '8MB'"));
    // A run is still counted and finishes, though nothing reaches the server; the history holds
    // the plain statement marked failed.
    explainAndWait(tab, false);
    EXPECT_EQ(tab->messages(),
              QStringList{"This statement has no plan. EXPLAIN covers SELECT, VALUES, TABLE, "
                          "INSERT, UPDATE, DELETE, and MERGE."});
    EXPECT_FALSE(tab->explainPlan());
    EXPECT_EQ(app->queryHistory().last().sql, "SET work_mem = '8MB'");
    EXPECT_FALSE(app->queryHistory().last().succeeded);

    // A server error marks the statement's own text, the EXPLAIN prefix taken off.
    const QString text = QStringLiteral("SELECT 1;\nSELECT nope_column FROM ") + table;
    tab->setSql(text);
    // Cursor at the end selects the second statement.
    tab->setSelectedRange({text.size(), 0});
    explainAndWait(tab, true);
    ASSERT_EQ(tab->messages().size(), 1);
    EXPECT_TRUE(tab->messages().first().contains("nope_column")) << qPrintable(tab->messages()[0]);
    // "SELECT 1;\n" is 10 units and "nope_column" starts at the 8th unit of its statement, giving
    // 18. The EXPLAIN prefix is discounted while the statement's offset in the whole text is
    // added.
    EXPECT_EQ(tab->lastErrorPosition(), 10 + 8);
    // The failure is shown through messages and the error position; lastServerError stays unset.
    EXPECT_FALSE(tab->lastServerError());
    EXPECT_FALSE(tab->explainPlan());
    EXPECT_FALSE(app->queryHistory().last().succeeded);
    // History still keeps the EXPLAIN text sent, though the mark uses the statement's own offsets.
    EXPECT_TRUE(app->queryHistory().last().sql.startsWith("EXPLAIN (ANALYZE"));
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);
}

TEST_F(QueryTabExplainTest, AnalyzeAsksFirstFromTheMenuAndFromTheRunBar) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connect();
    ASSERT_TRUE(tab);
    tab->setSql(QStringLiteral("DELETE FROM ") + table);
    const QString before = sumOfV();
    // The run bar's item lives in the explain button's drop-down menu and is found there by object
    // name.
    auto* runBarItem =
        view->tabView()->explainButton()->menu()->findChild<QAction*>("explain-analyze");
    ASSERT_TRUE(runBarItem);

    // Declined from either place: asked once, nothing runs, the flag goes back.
    const quint64 generation = tab->runGeneration();
    // Each source raises the pending-question flag at once and lowers it after the decline; one
    // warning per trigger shows the question was asked exactly once.
    for (QAction* item : {commands->action(VornCommands::Item::explainAnalyze), runBarItem}) {
        prompts->warnings.clear();
        item->trigger();
        EXPECT_TRUE(tab->confirmExplainAnalyze());
        ASSERT_TRUE(waitUntil([&] { return !tab->confirmExplainAnalyze(); }));
        EXPECT_EQ(prompts->warnings, QStringList{modifyingWarning});
    }
    // A short wait gives a wrongly started run time to show up before the generation is checked.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(tab->runGeneration(), generation);
    EXPECT_FALSE(tab->explainPlan());

    // Confirmed: the analyze runs and changes nothing.
    prompts->proceed = true;
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    // Confirmed through the run bar item this time, with proceed now true.
    runBarItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    ASSERT_TRUE(tab->explainPlan());
    EXPECT_TRUE(tab->explainPlan()->root.actualTotalTime);
    EXPECT_EQ(sumOfV(), before);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Writes docs/screenshots/plan-viewer.png when VORN_SCREENSHOT_DIR names a folder: a live
// EXPLAIN ANALYZE whose plan has findings, with the first finding's node selected.
TEST_F(QueryTabExplainTest, Screenshot) {
    // Skipped unless a screenshot folder is given.
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connect();
    ASSERT_TRUE(tab);
    // Rows 51..300000 make the plan large enough to produce findings. ANALYZE then refreshes the
    // statistics the estimates use.
    test::run(*admin, QStringLiteral("INSERT INTO ") + table +
                          QStringLiteral(" SELECT g, g FROM generate_series(51, 300000) g"));
    test::run(*admin, QStringLiteral("ANALYZE ") + table);
    // Set on the workspace's own session, the one that runs the explain, so the sort in the query
    // gets a small memory budget.
    ASSERT_TRUE(await(ws->session()->execute(QStringLiteral("SET work_mem = '64kB'"))).ok());
    tab->setSql(QStringLiteral("SELECT id, v, md5(v::text) AS digest\n  FROM ") + table +
                QStringLiteral("\n WHERE v % 7 = 0\n ORDER BY digest DESC"));
    view->resize(1200, 760);
    explainAndWait(tab, true);
    ASSERT_TRUE(tab->explainVerdict());
    ASSERT_FALSE(tab->explainVerdict()->findings.empty())
        << qPrintable(tab->explainVerdict()->headline);
    // The first finding's button; clicking it selects that finding's node, and the short wait lets
    // the layout settle before the grab.
    auto* first = planView()->findChild<QAbstractButton*>("plan-finding-0");
    ASSERT_TRUE(first);
    first->click();
    QTest::qWait(100);
    ASSERT_TRUE(view->grab().save(folder + "/plan-viewer.png"));
}

} // namespace
} // namespace vorn
