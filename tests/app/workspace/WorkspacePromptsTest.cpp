/*
 * Tests how the workspace and its query tabs ask the user before losing work or touching files.
 * The app gets a ScriptedPrompts that records each question and gives preset answers. Its public
 * fields are the script: proceed answers the yes/no questions, file answers the file choosers, and
 * hold keeps a file answer back until release(). Each test sets these fields before the call it
 * drives. It then checks the recorded questions in asked, together with the workspace's tabs,
 * files and state.
 */
#include "app/workspace/WorkspacePrompts.h"
#include "app/workspace/QueryTabModel.h"

#include "support/WorkspaceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

namespace vorn {
namespace {

using test::await;
using test::waitUntil;

// Answers the models' questions as the test says and notes each question. A held file answer is
// given only on release(), so a test can act while the user is still choosing.
class ScriptedPrompts : public WorkspacePrompts {
public:
    // Answer to both yes/no questions; false by default, so an unscripted question declines.
    bool proceed = false;
    // An empty optional is how a cancelled file dialog is answered.
    std::optional<QString> file;
    bool hold = false;
    // One entry per question, in order, as kind plus detail, e.g. "discard:Quit" or
    // "save:query.sql".
    QStringList asked;
    // Only the warning from the latest confirmDiscard; each call overwrites it.
    std::optional<DiscardWarning> warning;

    void release() { hold = false; }

    QCoro::Task<bool> confirmDiscard(QString action, DiscardWarning shown) override {
        asked << QStringLiteral("discard:") + action;
        warning = shown;
        co_return proceed;
    }
    QCoro::Task<bool> confirmExplainAnalyze(QString shown) override {
        asked << QStringLiteral("explain-analyze:") + shown;
        co_return proceed;
    }
    // Not a coroutine itself: the question is recorded at call time, before any held wait in
    // answer() starts.
    QCoro::Task<std::optional<QString>> chooseQueryFileToOpen() override {
        asked << QStringLiteral("open");
        return answer();
    }
    QCoro::Task<std::optional<QString>> chooseQueryFileToSave(QString proposed) override {
        asked << QStringLiteral("save:") + proposed;
        return answer();
    }

private:
    QCoro::Task<std::optional<QString>> answer() {
        // The answer is copied before the wait, so changing file while held does not change what
        // is returned; only hold is read in the loop.
        const std::optional<QString> chosen = file;
        // Polled: QTimer::timeout's private-signal argument is not for a signal awaiter.
        while (hold)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return chosen;
    }
};

class WorkspacePromptsTest : public test::WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // The prompts go in before the workspace is made, so every question the workspace asks
        // reaches them.
        app->setPrompts(prompts);
        // A workspace for a default ConnectionConfig; it is not connected, and these tests need no
        // server.
        ws = workspace(ConnectionConfig());
    }

    // Writes bytes under the test's temporary folder and returns the full path; a failed open is
    // only reported, and the path is still returned.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // Shared with the app, so the test reads the same answers and records that the workspace uses.
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    WorkspaceModel* ws = nullptr;
    QTemporaryDir dir;
};

TEST_F(WorkspacePromptsTest, UnsavedFilesAreDiscardedOnlyWhenTheUserSaysSo) {
    // Nothing to lose: no question.
    EXPECT_TRUE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Quit"))));
    EXPECT_TRUE(prompts->asked.isEmpty());

    // Opening by a given path asks nothing, so asked stays empty until the discard question below.
    QueryTabModel* tab = await(ws->openQueryFile(writeFile("report.sql", "SELECT 1;")));
    ASSERT_TRUE(tab);
    tab->setSql(QStringLiteral("SELECT 2;"));
    // The edit leaves report.sql unsaved, and proceed is still false, so the question is refused.
    EXPECT_FALSE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Quit"))));
    ASSERT_TRUE(prompts->warning);
    EXPECT_EQ(prompts->warning->message, QStringLiteral("Unsaved changes in report.sql"));
    EXPECT_EQ(prompts->warning->informative,
              QStringLiteral("Quit will discard the unsaved edits in these files."));
    prompts->proceed = true;
    EXPECT_TRUE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Disconnect"))));
    // Both discard questions are recorded and nothing else is: the open by path added no entry.
    EXPECT_EQ(prompts->asked, (QStringList{"discard:Quit", "discard:Disconnect"}));

    // A refused switch starts nothing.
    prompts->proceed = false;
    // Not awaited; the scripted answer is ready at once, so the refusal has taken effect when the
    // next lines check.
    ws->switchDatabase(QStringLiteral("other"));
    EXPECT_EQ(prompts->asked.last(), QStringLiteral("discard:Switch Database"));
    EXPECT_FALSE(ws->isSwitchingDatabase());

    // With no one to ask, nothing is thrown away.
    app->setPrompts(nullptr);
    EXPECT_FALSE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Quit"))));
}

// Work a feature noted as running (an import in a transaction of its own) is asked about, by
// name, before each action that would close the workspace, while its handle is kept.
TEST_F(WorkspacePromptsTest, RunningWorkIsAskedAboutWhileItRuns) {
    // The returned pointer is the handle: the work stays listed while any copy of it lives.
    std::shared_ptr<const QString> orders =
        ws->noteRunningWork(QStringLiteral("the import into orders"));
    {
        // This handle dies at the end of the block, which takes its entry off the list.
        const auto items = ws->noteRunningWork(QStringLiteral("the import into items"));
        EXPECT_EQ(ws->runningWork(),
                  (QStringList{"the import into orders", "the import into items"}));
    }
    EXPECT_EQ(ws->runningWork(), QStringList{"the import into orders"});

    // No file is unsaved, yet running work still asks, and proceed is false, so each action is
    // refused.
    EXPECT_FALSE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Quit"))));
    EXPECT_FALSE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Disconnect"))));
    ws->switchDatabase(QStringLiteral("other"));
    EXPECT_FALSE(ws->isSwitchingDatabase());
    EXPECT_EQ(prompts->asked,
              (QStringList{"discard:Quit", "discard:Disconnect", "discard:Switch Database"}));
    ASSERT_TRUE(prompts->warning);
    // The warning is the one from the last question, so it names Switch Database.
    EXPECT_EQ(*prompts->warning,
              (DiscardWarning{"The import into orders is running",
                              "Switch Database will roll back the import into orders."}));

    // Dropping the last handle ends the running work.
    orders.reset();
    EXPECT_TRUE(ws->runningWork().isEmpty());
    EXPECT_TRUE(await(ws->confirmDiscardUnsavedWork(QStringLiteral("Quit"))));
    // Still three questions: with nothing running and nothing unsaved, Quit is allowed without
    // asking.
    EXPECT_EQ(prompts->asked.size(), 3);
}

TEST_F(WorkspacePromptsTest, OpenAsksForTheFileAndACancelOpensNothing) {
    // file is unset, so the chooser answers as cancelled and no tab opens.
    ws->openQueryFile();
    EXPECT_EQ(prompts->asked, QStringList{"open"});
    EXPECT_TRUE(ws->queryTabs().isEmpty());

    prompts->file = writeFile("q.sql", "SELECT 'opened';");
    ws->openQueryFile();
    // Opening is asynchronous here, so the test polls for the tab.
    ASSERT_TRUE(waitUntil([&] { return ws->queryTabs().size() == 1; }));
    EXPECT_EQ(ws->activeQueryTabModel()->sql(), QStringLiteral("SELECT 'opened';"));
    // An opened file brings the Query screen forward.
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::query());
}

TEST_F(WorkspacePromptsTest, SaveAsWritesWhereTheUserChose) {
    ws->newQueryTab();
    QueryTabModel* tab = ws->activeQueryTabModel();
    tab->setSql(QStringLiteral("SELECT 'saved';"));

    // file is unset, so the save dialog is cancelled: false, and the tab stays unbound.
    EXPECT_FALSE(await(tab->saveFileAs())); // cancelled
    EXPECT_FALSE(tab->isFileBacked());
    const QString path = dir.filePath("saved.sql");
    prompts->file = path;
    EXPECT_TRUE(await(tab->saveFileAs()));
    // An unbound tab proposes "query.sql" each time.
    EXPECT_EQ(prompts->asked, (QStringList{"save:query.sql", "save:query.sql"}));
    EXPECT_EQ(tab->filePath(), path);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("SELECT 'saved';"));

    // A bound tab proposes its own file.
    EXPECT_TRUE(await(tab->saveFileAs()));
    EXPECT_EQ(prompts->asked.last(), QStringLiteral("save:") + path);
}

TEST_F(WorkspacePromptsTest, ATabClosedWhileTheUserChoosesIsNotWritten) {
    ws->newQueryTab();
    QPointer<QueryTabModel> tab = ws->activeQueryTabModel();
    tab->setSql(QStringLiteral("SELECT 'gone';"));
    const QString path = dir.filePath("late.sql");
    prompts->file = path;
    // The save dialog's answer is held until release(), leaving the test time to close the tab.
    prompts->hold = true;

    std::optional<bool> saved;
    // The QPointer and the result pointer are coroutine parameters, so they live in the coroutine
    // frame; captures of this temporary lambda would dangle after it is destroyed.
    auto saving = [](QPointer<QueryTabModel> model,
                     std::optional<bool>* result) -> QCoro::Task<void> {
        *result = co_await model->saveFileAs();
    }(tab, &saved);
    // Closing the tab while its save dialog is open.
    ws->closeQueryTab(tab->id());
    ASSERT_TRUE(waitUntil([&] { return !tab; })); // the model is deleted

    // Lets the held answer through to a saveFileAs whose model is gone.
    prompts->release();
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
    // Neither a true result nor a file: the late answer writes nothing.
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
} // namespace vorn
