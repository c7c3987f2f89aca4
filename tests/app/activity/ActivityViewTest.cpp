#include "app/activity/ActivityView.h"
#include "ActivityTestSupport.h"
#include "app/activity/ActivityModel.h"
#include "app/widgets/ResultGridView.h"
#include "support/BackendWait.h"
#include "support/WorkspaceTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

class ActivityViewTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            GTEST_SKIP() << "no test server";
        ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad()); // the monitor opens its side session only when connected
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        admin = adminSession();
        sleeper = adminSession();
        sleeping.emplace(sleeper->execute(QStringLiteral("SELECT pg_sleep(60)"), {}, 10));
        ASSERT_TRUE(
            waitUntilBackendRunsStatement(*admin, pidOf(*sleeper), QStringLiteral("pg_sleep")));
        view = std::make_unique<ActivityView>(*ws);
        view->resize(900, 400);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return rowOf(view->model(), pidOf(*sleeper)).has_value(); }))
            << qPrintable(view->model().message().value_or(QString()));
    }
    void TearDown() override {
        view.reset();
        if (sleeper) {
            run(*admin, QStringLiteral("SELECT pg_cancel_backend($1::int)"),
                {QString::number(pidOf(*sleeper))});
            if (sleeping)
                (void)await(std::move(*sleeping));
            await(sleeper->disconnect());
        }
        WorkspaceTest::TearDown();
    }

    QPushButton* button(const char* name) const {
        return view->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void selectSleeper() {
        view->grid()->selectRow(*rowOf(view->model(), pidOf(*sleeper)));
        view->grid()->setFocus();
    }
    bool sleeperRuns() {
        return waitUntilBackendRunsStatement(*admin, pidOf(*sleeper), QStringLiteral("pg_sleep"),
                                             100);
    }

    WorkspaceModel* ws = nullptr;
    std::unique_ptr<PostgresSession> admin;
    std::unique_ptr<PostgresSession> sleeper;
    std::optional<QCoro::Task<SessionResult<QueryResult>>> sleeping;
    std::unique_ptr<ActivityView> view;
};

TEST_F(ActivityViewTest, ButtonsFollowTheSelectionAndDeleteKeysCancel) {
    EXPECT_FALSE(button("activity-cancel-query")->isEnabled());
    EXPECT_FALSE(button("activity-terminate")->isEnabled());
    // Nothing selected: the delete keys send nothing.
    QTest::keyClick(view->grid(), Qt::Key_Delete);
    EXPECT_TRUE(sleeperRuns());

    selectSleeper();
    EXPECT_TRUE(button("activity-cancel-query")->isEnabled());
    EXPECT_TRUE(button("activity-terminate")->isEnabled());
    EXPECT_EQ(view->model().selectedPids(), QList<qint64>{pidOf(*sleeper)});

    for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        SCOPED_TRACE(key);
        QTest::keyClick(view->grid(), key);
        const auto result = await(std::move(*sleeping));
        EXPECT_FALSE(result.ok()) << "the query was cancelled";
        sleeping.emplace(sleeper->execute(QStringLiteral("SELECT pg_sleep(60)"), {}, 10));
        ASSERT_TRUE(
            waitUntilBackendRunsStatement(*admin, pidOf(*sleeper), QStringLiteral("pg_sleep")));
        await(view->model().finishTasks());
        selectSleeper();
    }
}

TEST_F(ActivityViewTest, TerminateAsksFirstNamingPidAndUser) {
    const qint64 pid = pidOf(*sleeper);
    selectSleeper();
    button("activity-terminate")->click();
    QMessageBox* dialog = view->terminateDialog();
    ASSERT_TRUE(dialog);
    const QString title = QStringLiteral("Terminate pid %1 (%2)?")
                              .arg(pidOf(*sleeper))
                              .arg(postgresTestConfig().username);
    EXPECT_EQ(dialog->windowTitle(), title);
    EXPECT_EQ(dialog->text(), title);
    // Wide enough for the title in a bold title-bar font beside the window's buttons: a window
    // manager cuts a longer title in the middle, where the pid is.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_GE(dialog->width(), QFontMetrics(titleFont).horizontalAdvance(title) + 120);
    // Cancel sends nothing.
    for (QAbstractButton* b : dialog->buttons())
        if (b->text() == QStringLiteral("Cancel"))
            b->click();
    EXPECT_TRUE(waitUntil([&] { return !view->terminateDialog(); }));
    await(view->model().finishTasks());
    EXPECT_TRUE(sleeperRuns());

    button("activity-terminate")->click();
    ASSERT_TRUE(view->terminateDialog());
    view->terminateDialog()
        ->findChild<QPushButton*>(QStringLiteral("activity-terminate-confirm"))
        ->click();
    EXPECT_FALSE(await(std::move(*sleeping)).ok());
    sleeping.reset();
    EXPECT_TRUE(waitUntil([&] { return !rowOf(view->model(), pid); }));
    EXPECT_FALSE(button("activity-cancel-query")->isEnabled()) << "the ended session left the "
                                                                  "selection";
    sleeper.reset();
}

TEST_F(ActivityViewTest, CtrlRRefreshesWhilePaused) {
    view->findChild<QCheckBox*>(QStringLiteral("activity-pause"))->click();
    EXPECT_TRUE(view->model().isPaused());
    auto newcomer = adminSession();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(
        waitUntil([&] { return rowOf(view->model(), pidOf(*newcomer)).has_value(); }, 2000));
    const QString count =
        view->findChild<QLabel*>(QStringLiteral("activity-session-count"))->text();
    EXPECT_EQ(count, QStringLiteral("%1 sessions").arg(view->model().rows().size()));
    await(newcomer->disconnect());
}

// Writes docs/screenshots/activity.png when VORN_SCREENSHOT_DIR names a folder: a session that
// waits on a lock held by another, selected, with the sentence naming its blocker.
TEST_F(ActivityViewTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    const QString table = uniqueName(QStringLiteral("accounts"));
    run(*admin, QStringLiteral("CREATE TABLE %1 (id int, balance int)").arg(table));
    auto holder = adminSession();
    auto waiter = adminSession();
    run(*holder, QStringLiteral("BEGIN"));
    run(*holder, QStringLiteral("UPDATE %1 SET balance = 0").arg(table));
    run(*holder, QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table));
    auto blocked =
        waiter->execute(QStringLiteral("SELECT sum(balance) FROM %1").arg(table), {}, 10);
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, pidOf(*waiter), table));
    view->resize(1100, 420);
    ASSERT_TRUE(waitUntil([&] {
        await(view->model().refresh());
        const std::optional<int> row = rowOf(view->model(), pidOf(*waiter));
        return row && view->model().blockingSentence(*row).has_value();
    }));
    view->grid()->selectRow(*rowOf(view->model(), pidOf(*waiter)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::qWait(100);
    ASSERT_TRUE(view->grab().save(folder + "/activity.png"));
    run(*holder, QStringLiteral("ROLLBACK"));
    (void)await(std::move(blocked));
    run(*admin, QStringLiteral("DROP TABLE %1").arg(table));
}
