/*
 * Tests the Query screen's widgets over a workspace. Without a server it covers the tab strip
 * chips, the close prompt, and the tab-cycling and closing shortcuts. It also covers the per-tab
 * editor view: text and selection sync, undo isolation, run bar enabled states, the font setting,
 * splitter limits and the file conflict bar. Against a server it covers runs of a selection, error
 * marks, closing a running tab and cancelling. QueryViewTest builds a 900x700 QueryView over an
 * unconnected workspace on its Query screen. QueryTabViewTest adds accessors for the shown tab
 * view, and QueryTabRunViewTest connects before its runs.
 */
#include "app/query/QueryView.h"

#include "app/query/HistorySheet.h"
#include "app/query/QueryTabView.h"
#include "app/query/ResultsPane.h"
#include "app/query/SQLCompletionPopup.h"
#include "app/query/SQLEditorView.h"
#include "app/workspace/QueryTabModel.h"

#include "support/BackendWait.h"
#include "support/CompletionFixture.h"
#include "support/WorkspaceTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace vorn {
namespace {

using test::waitUntil;

// ASSERT inside a void helper only leaves the helper; the check covers the whole byte count being
// written.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as an empty array.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// isVisibleTo(root) holds when the widget would show whenever root does, so hidden chips and
// buttons are filtered even before the view is on screen. An empty name matches any object name.
template <class T> QList<T*> shown(const QWidget& root, const QString& name = QString()) {
    QList<T*> widgets;
    for (T* widget : root.findChildren<T*>(name))
        if (widget->isVisibleTo(&root))
            widgets.append(widget);
    return widgets;
}

// A Query screen over a workspace that has not connected: enough for the tab strip, the close
// prompt and the shortcuts, which need no server.
class QueryViewTest : public test::WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Never connected: the tests here need no server.
        ws = workspace(test::postgresTestConfig());
        ws->setSelectedScreen(WorkspaceScreenID::query());
        view = std::make_unique<QueryView>(*ws);
        view->resize(900, 700);
    }
    void TearDown() override {
        // The view refers to the workspace, so it goes before the base class tears the workspace
        // down.
        view.reset();
        WorkspaceTest::TearDown();
    }

    QList<QueryTabChip*> chips() const { return shown<QueryTabChip>(*view); }
    QStringList chipTitles() const {
        QStringList titles;
        for (const QueryTabChip* chip : chips())
            titles.append(chip->shownTitle());
        return titles;
    }
    QToolButton* closeButton(const QString& title) const {
        const auto buttons = shown<QToolButton>(*view, QStringLiteral("close-tab-") + title);
        return buttons.isEmpty() ? nullptr : buttons.first();
    }
    // value(index) yields a default id past the end instead of failing on the index.
    QueryTabModel* tab(int index) const { return ws->queryTab(ws->queryTabs().value(index)); }
    // A tab bound to a file whose text was then edited.
    QueryTabModel* dirtyFileTab(const QString& path) {
        writeFile(path, "SELECT 1;\n");
        QueryTabModel* tab = test::await(ws->openQueryFile(path));
        EXPECT_TRUE(tab);
        tab->setSql(QStringLiteral("SELECT 2;\n"));
        EXPECT_TRUE(tab->hasUnsavedChanges());
        return tab;
    }
    // Shortcuts act only in the active window, so this waits until the window manager has
    // activated it.
    void showActive() {
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // Keys go to the focused widget, as a real key press would. processEvents then lets queued
    // reactions, such as closing a tab, finish before the test checks.
    void press(int key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }

    // Temporary folder for the test's files, removed with the fixture.
    QTemporaryDir files;
    WorkspaceModel* ws = nullptr;
    std::unique_ptr<QueryView> view;
};

TEST_F(QueryViewTest, WithoutTabsTheStripHoldsOnlyTheNewTabButton) {
    auto* body = view->findChild<QStackedWidget*>();
    ASSERT_TRUE(body);
    EXPECT_TRUE(chips().isEmpty());
    EXPECT_EQ(body->currentWidget()->objectName(), "no-query-tab");
    EXPECT_TRUE(view->findChild<QLabel*>() != nullptr);

    auto* history = view->findChild<QToolButton*>("history-button");
    auto* vector = view->findChild<QToolButton*>("vector-builder-button");
    ASSERT_TRUE(history && vector);
    EXPECT_TRUE(history->isEnabled());
    // An unconnected workspace knows no capabilities, so the vector builder stays off and its
    // tooltip says why.
    EXPECT_FALSE(vector->isEnabled()); // no capabilities known
    EXPECT_EQ(vector->toolTip(), QStringLiteral("This database has no vector extension"));

    view->findChild<QToolButton*>("new-query-tab")->click();
    EXPECT_EQ(ws->queryTabs().size(), 1);
    EXPECT_EQ(body->currentWidget(), view->tabView());
    EXPECT_EQ(view->tabView()->tab(), ws->activeQueryTabModel());
}

TEST_F(QueryViewTest, ChipsShowTitlesDirtyMarksAndActivateOnClick) {
    ws->newQueryTab();
    // Each new tab becomes active, so the second chip is the active one.
    ws->newQueryTab();
    EXPECT_EQ(chipTitles(), QStringList({"Query", "Query"}));
    // Both untitled tabs carry the same close identifier.
    EXPECT_EQ(shown<QToolButton>(*view, "close-tab-Query").size(), 2);
    ASSERT_EQ(chips().size(), 2);
    EXPECT_FALSE(chips()[0]->isActive());
    EXPECT_TRUE(chips()[1]->isActive());

    // An untitled tab with text is dirty: its saved text is empty.
    tab(0)->setSql(QStringLiteral("SELECT 1"));
    EXPECT_EQ(chipTitles(), QStringList({"Query •", "Query"}));

    // A click on the chip's padding, away from the title, activates its tab.
    view->show();
    // Point (2, 2) lies in the chip's padding, away from its title and close button.
    QTest::mouseClick(chips()[0], Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(ws->activeQueryTabID(), ws->queryTabs()[0]);
    EXPECT_TRUE(chips()[0]->isActive());
    EXPECT_EQ(view->tabView()->tab(), tab(0));
    EXPECT_EQ(view->tabView()->editor()->text(), "SELECT 1");

    // Unbound and dirty: closes without a prompt.
    QTest::mouseClick(shown<QToolButton>(*view, "close-tab-Query")[0], Qt::LeftButton);
    EXPECT_FALSE(view->closePrompt());
    EXPECT_EQ(ws->queryTabs().size(), 1);
    EXPECT_EQ(chips().size(), 1);

    const QString path = files.filePath("report.sql");
    QueryTabModel* file = dirtyFileTab(path);
    EXPECT_EQ(chipTitles(), QStringList({"Query", "report.sql •"}));
    ASSERT_TRUE(closeButton("report.sql"));
    // Back to the saved text, the dirty mark goes away: dirtiness compares with the saved text
    // rather than counting edits.
    file->setSql(QStringLiteral("SELECT 1;\n"));
    EXPECT_EQ(chipTitles(), QStringList({"Query", "report.sql"}));
    // A file-bound tab without unsaved changes closes at once.
    closeButton("report.sql")->click();
    EXPECT_FALSE(view->closePrompt());
    EXPECT_EQ(ws->queryTabs().size(), 1);
}

TEST_F(QueryViewTest, ClosePromptAnswers) {
    enum class Answer { save, dontSave, cancel, failedSave };
    const struct {
        Answer answer;
        const char* button;
        bool closes;
        QByteArray onDisk;
    } cases[] = {
        {Answer::save, "close-prompt-save", true, "SELECT 2;\n"},
        {Answer::dontSave, "close-prompt-discard", true, "SELECT 1;\n"},
        {Answer::cancel, "close-prompt-cancel", false, "SELECT 1;\n"},
        {Answer::failedSave, "close-prompt-save", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Each case gets its own file, report-0.sql to report-3.sql by the answer's value, so
        // earlier cases leave nothing behind for later ones.
        const QString path = files.filePath(QStringLiteral("report-%1.sql").arg(int(c.answer)));
        QueryTabModel* target = nullptr;
        if (c.answer == Answer::failedSave) {
            // Bound to a file in a folder that does not exist: saving it fails.
            ws->newQueryTab();
            target = ws->activeQueryTabModel();
            // The tab is bound to a path inside a missing folder, with saved text "SELECT 1;\n",
            // then edited so that it is dirty.
            target->bindFile(files.filePath("gone/report-3.sql"), QStringLiteral("SELECT 1;\n"));
            target->setSql(QStringLiteral("SELECT 2;\n"));
        } else {
            target = dirtyFileTab(path);
        }
        ASSERT_TRUE(target);
        const QUuid id = target->id();
        // Captured before the prompt opens, to build the expected question text.
        const QString title = QueryView::tabTitle(*target);

        view->requestClose(target);
        QMessageBox* prompt = view->closePrompt();
        ASSERT_TRUE(prompt);
        EXPECT_EQ(view->pendingClose(), target);
        EXPECT_EQ(prompt->text(), QStringLiteral("Save changes to “") + title + "”?");
        EXPECT_EQ(prompt->textFormat(), Qt::PlainText); // a name like "<b>.sql" shows as it is
        QStringList labels;
        for (QAbstractButton* button : prompt->buttons())
            labels.append(button->text());
        // Sorted, so the platform's button order does not matter.
        labels.sort();
        EXPECT_EQ(labels, QStringList({"Cancel", "Don’t Save", "Save"}));

        prompt->findChild<QPushButton*>(c.button)->click();
        // The pending close is cleared on every answer, a failed save included.
        EXPECT_FALSE(view->pendingClose());
        if (c.answer == Answer::failedSave) {
            // A failed save keeps the tab and reports "Could not save" in its messages.
            ASSERT_TRUE(waitUntil([&] {
                return ws->queryTab(id)->messages().join("\n").contains("Could not save");
            }));
        } else if (c.closes) {
            ASSERT_TRUE(waitUntil([&] { return !ws->queryTabs().contains(id); }));
        }
        EXPECT_EQ(ws->queryTabs().contains(id), !c.closes);
        EXPECT_TRUE(waitUntil([&] { return !view->closePrompt(); }));
        if (c.answer == Answer::failedSave) {
            // Cleanup so the next case starts without this tab; a cancelled tab is closed the same
            // way below.
            ws->closeQueryTab(id);
        } else {
            EXPECT_EQ(readFile(path), c.onDisk);
            if (ws->queryTab(id))
                ws->closeQueryTab(id);
        }
    }
}

// Three tabs with the last one active. Ctrl+Tab wraps from the last to the first, and
// Ctrl+Shift+Backtab wraps from the first back to the last and then moves to the middle one.
TEST_F(QueryViewTest, ShortcutsCloseAndCycleOnlyWhileTheScreenIsShown) {
    ws->newQueryTab();
    ws->newQueryTab();
    ws->newQueryTab();
    const QList<QUuid> ids = ws->queryTabs();
    showActive();
    view->tabView()->editor()->textEdit()->setFocus();

    press(Qt::Key_Tab, Qt::ControlModifier); // from the last to the first
    EXPECT_EQ(ws->activeQueryTabID(), ids[0]);
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ws->activeQueryTabID(), ids[2]);
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ws->activeQueryTabID(), ids[1]);

    // Ctrl+W closes the active tab, ids[1].
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(ws->queryTabs(), QList<QUuid>({ids[0], ids[2]}));

    // Another screen of the workspace: the keys do nothing.
    ws->setSelectedScreen(WorkspaceScreenID::data());
    const auto active = ws->activeQueryTabID();
    press(Qt::Key_Tab, Qt::ControlModifier);
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(ws->queryTabs().size(), 2);
    EXPECT_EQ(ws->activeQueryTabID(), active);

    // The screen hidden inside a shown window: nothing either.
    ws->setSelectedScreen(WorkspaceScreenID::query());
    QWidget window;
    // The view goes inside a shown, active window so it can be hidden while its window stays
    // active.
    view->setParent(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->hide();
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(ws->queryTabs().size(), 2);
    view->show();
    // Focus is set again because hiding the view moved it away.
    view->tabView()->editor()->textEdit()->setFocus();
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(ws->queryTabs().size(), 1);
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(ws->queryTabs().isEmpty());
    press(Qt::Key_W, Qt::ControlModifier); // no tab: nothing, and no crash
    // Unparented before the stack window is destroyed, which would otherwise delete the view that
    // the unique_ptr also owns.
    view->setParent(nullptr);
}

TEST_F(QueryViewTest, ShortcutsActWhileTheCompletionListIsOpen) {
    ws->newQueryTab();
    ws->newQueryTab();
    ws->newQueryTab();
    const QList<QUuid> ids = ws->queryTabs();
    showActive();
    SQLEditorView* editor = view->tabView()->editor();
    // Clears the active tab, gives the editor a schema and types "s" so that the completion list
    // opens.
    const auto openList = [&] {
        ws->activeQueryTabModel()->setSql(QString());
        editor->setCompletionSchema(shopSchema());
        editor->textEdit()->setFocus();
        QTest::keyClicks(editor->textEdit(), "s");
        ASSERT_TRUE(editor->completion()->isVisible());
    };

    openList();
    press(Qt::Key_Tab, Qt::ControlModifier); // from the last to the first
    EXPECT_EQ(ws->activeQueryTabID(), ids[0]);
    EXPECT_FALSE(editor->completion()->isVisible());
    // The list took no key: Ctrl+Tab neither accepted a completion nor inserted a tab into the tab
    // left behind.
    EXPECT_EQ(ws->queryTab(ids[2])->sql(), "s"); // nothing accepted, nothing typed

    openList();
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ws->activeQueryTabID(), ids[2]);
    EXPECT_EQ(ws->queryTab(ids[0])->sql(), "s");

    openList();
    press(Qt::Key_W, Qt::ControlModifier);
    // ids[2] was active after Backtab, so it is the one closed.
    EXPECT_EQ(ws->queryTabs(), QList<QUuid>({ids[0], ids[1]}));
    EXPECT_FALSE(editor->completion()->isVisible());
}

TEST_F(QueryViewTest, CtrlWAsksBeforeClosingADirtyFile) {
    dirtyFileTab(files.filePath("report.sql"));
    showActive();
    view->tabView()->editor()->textEdit()->setFocus();
    press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(view->closePrompt());
    EXPECT_EQ(view->closePrompt()->text(), "Save changes to “report.sql”?");
    // Escape on the prompt cancels: the prompt closes and the tab stays.
    QTest::keyClick(view->closePrompt(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !view->closePrompt(); }));
    EXPECT_EQ(ws->queryTabs().size(), 1);
}

TEST_F(QueryViewTest, HistoryButtonOpensTheSheet) {
    view->show();
    view->findChild<QToolButton*>("history-button")->click();
    ASSERT_TRUE(view->historySheet());
    EXPECT_TRUE(view->historySheet()->isVisible());
    view->historySheet()->findChild<QPushButton*>("history-close")->click();
    EXPECT_TRUE(waitUntil([&] { return !view->historySheet(); }));
}

// ---- The tab view ----

class QueryTabViewTest : public QueryViewTest {
protected:
    QueryTabView* tabView() const { return view->tabView(); }
    QPushButton* button(const char* name) const { return tabView()->findChild<QPushButton*>(name); }
    QPlainTextEdit* edit() const { return tabView()->editor()->textEdit(); }
};

// Ranges are {start, length}: after typing 8 characters the cursor sits at 8 with length 0, and
// Shift+Left selects one character from 7.
TEST_F(QueryTabViewTest, TypingReachesTheTabAndEachTabKeepsItsText) {
    ws->newQueryTab();
    QueryTabModel* first = ws->activeQueryTabModel();
    showActive();
    edit()->setFocus();
    QTest::keyClicks(edit(), "SELECT 1");
    EXPECT_EQ(first->sql(), "SELECT 1");
    EXPECT_EQ(first->selectedRange(), (QueryTabModel::TextRange{8, 0}));
    QTest::keyClick(edit(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(first->selectedRange(), (QueryTabModel::TextRange{7, 1}));

    ws->newQueryTab();
    QueryTabModel* second = ws->activeQueryTabModel();
    EXPECT_EQ(tabView()->tab(), second);
    EXPECT_EQ(tabView()->editor()->text(), "");
    QTest::keyClicks(edit(), "VALUES (2)");
    EXPECT_EQ(second->sql(), "VALUES (2)");
    EXPECT_EQ(first->sql(), "SELECT 1");

    // Back to the first tab: its text, and its selection where it was left.
    ws->setActiveQueryTabID(first->id());
    EXPECT_EQ(tabView()->editor()->text(), "SELECT 1");
    EXPECT_EQ(edit()->textCursor().selectedText(), "1");
    // Each tab keeps its own selection, which comes back when the tab is shown again.
    EXPECT_EQ(first->selectedRange(), (QueryTabModel::TextRange{7, 1}));

    // A change made in the model reaches the editor; the tab's selection follows the editor's
    // cursor, never pointing into the text that was replaced.
    first->setSql(QStringLiteral("SELECT 1\n\nSELECT 2"));
    EXPECT_EQ(tabView()->editor()->text(), "SELECT 1\n\nSELECT 2");
    const QTextCursor cursor = edit()->textCursor();
    EXPECT_EQ(first->selectedRange(),
              (QueryTabModel::TextRange{cursor.selectionStart(),
                                        cursor.selectionEnd() - cursor.selectionStart()}));
}

// The first tab types "s" and the second already holds "s", so the editor text does not change on
// the switch. Ctrl+Z leaving "s" shows the undo history did not carry over.
TEST_F(QueryTabViewTest, AnotherTabGetsNeitherTheUndoHistoryNorTheListOfTheLast) {
    // Two tabs with the same text, so that showing the second replaces no text.
    ws->newQueryTab();
    QueryTabModel* first = ws->activeQueryTabModel();
    ws->newQueryTab();
    QueryTabModel* second = ws->activeQueryTabModel();
    second->setSql(QStringLiteral("s"));
    ws->setActiveQueryTabID(first->id());
    showActive();
    tabView()->editor()->setCompletionSchema(shopSchema());
    edit()->setFocus();
    QTest::keyClicks(edit(), "s");
    ASSERT_TRUE(tabView()->editor()->completion()->isVisible());

    ws->setActiveQueryTabID(second->id());
    EXPECT_EQ(tabView()->tab(), second);
    EXPECT_FALSE(tabView()->editor()->completion()->isVisible());
    QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(second->sql(), "s"); // the first tab's typing is not undone in the second
    EXPECT_EQ(first->sql(), "s");
}

TEST_F(QueryTabViewTest, AViewOutlivingItsTabShowsNoTab) {
    auto tab = std::make_unique<QueryTabModel>(ws);
    tab->setSql(QStringLiteral("SELECT 1"));
    // The view is given a tab owned by the test, so the test can delete that tab while the view
    // lives.
    QueryTabView tabView(tab.get());
    ASSERT_TRUE(tabView.findChild<QPushButton*>("run-query")->isEnabled());
    tab.reset();
    EXPECT_FALSE(tabView.tab());
    EXPECT_EQ(tabView.editor()->text(), "");
    EXPECT_FALSE(tabView.findChild<QPushButton*>("run-query")->isEnabled());
    QTest::keyClicks(tabView.editor()->textEdit(), "x"); // typing reaches no tab, and no crash
}

TEST_F(QueryTabViewTest, RunBarEnabledStatesFollowTheText) {
    ws->newQueryTab();
    QueryTabModel* tab = ws->activeQueryTabModel();
    auto* explain = tabView()->findChild<QToolButton*>("explain-menu");
    ASSERT_TRUE(button("run-query") && button("run-current") && explain);
    const struct {
        QString text;
        bool enabled;
    } cases[] = {{"", false}, {"   \n", true}, {"SELECT 1", true}, {"", false}};
    for (const auto& c : cases) {
        tab->setSql(c.text);
        EXPECT_EQ(button("run-query")->isEnabled(), c.enabled) << qPrintable(c.text);
        EXPECT_EQ(button("run-current")->isEnabled(), c.enabled) << qPrintable(c.text);
        EXPECT_EQ(explain->isEnabled(), c.enabled) << qPrintable(c.text);
    }
    // Blanks only: "Run" starts nothing.
    tab->setSql(QStringLiteral("  "));
    const quint64 generation = tab->runGeneration();
    button("run-query")->click();
    // An unchanged generation shows that whitespace-only text starts no run, and the cancel button
    // and timing stay hidden.
    EXPECT_EQ(tab->runGeneration(), generation);
    EXPECT_FALSE(tabView()->findChild<QWidget*>("cancel-query")->isVisibleTo(tabView()));
    EXPECT_FALSE(tabView()->findChild<QLabel*>("run-duration")->isVisibleTo(tabView()));
}

TEST_F(QueryTabViewTest, EditorFontSizeComesFromTheSetting) {
    // The setting is read as a number or as a numeric string; "13.5" becomes 13.5, and without a
    // setting the size is 13.
    QSettings().setValue("editorFontSize", 17);
    QueryTabView view17(nullptr);
    EXPECT_EQ(view17.editor()->textEdit()->font().pointSizeF(), 17);
    QSettings().setValue("editorFontSize", QStringLiteral("13.5")); // as a settings file holds it
    QueryTabView view135(nullptr);
    EXPECT_EQ(view135.editor()->textEdit()->font().pointSizeF(), 13.5);
    QSettings().remove("editorFontSize");
    QueryTabView view13(nullptr);
    EXPECT_EQ(view13.editor()->textEdit()->font().pointSizeF(), 13);
}

TEST_F(QueryTabViewTest, SplitKeepsItsLimits) {
    QueryTabView tabView(nullptr);
    QSplitter* splitter = tabView.splitter();
    tabView.resize(800, 700);
    tabView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabView));
    // At 700 tall the editor takes its wanted 240.
    EXPECT_EQ(splitter->sizes()[0], 240);

    // Too small for the wanted height: shown smaller, wanted height kept.
    tabView.resize(800, 300);
    QCoreApplication::processEvents();
    // At 300 tall only 160 is shown, but the wanted 240 is kept and shown again once there is
    // room.
    EXPECT_EQ(splitter->sizes()[0], 160);
    EXPECT_EQ(tabView.editorHeight(), 240);
    tabView.resize(800, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(splitter->sizes()[0], 240);

    // Dragging the handle: up stops at 120, down at 160 above the bottom.
    QSplitterHandle* handle = splitter->handle(1);
    QPoint start;
    // Press, two moves at half and full distance, then release, all at global points mapped into
    // the handle, so the splitter sees a drag.
    const auto send = [&](QEvent::Type type, int dy, Qt::MouseButtons buttons) {
        const QPoint global = start + QPoint(0, dy);
        QMouseEvent event(type, handle->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    const struct {
        int dy;
        int height;
    } drags[] = {{-500, 120}, {1000, 540}, {-100, 440}};
    for (const auto& drag : drags) {
        // Recomputed before each drag because the handle moved with the previous one.
        start = handle->mapToGlobal(QPoint(20, 4));
        send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
        send(QEvent::MouseMove, drag.dy / 2, Qt::LeftButton);
        send(QEvent::MouseMove, drag.dy, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, drag.dy, Qt::NoButton);
        EXPECT_EQ(splitter->sizes()[0], drag.height) << drag.dy;
        EXPECT_EQ(tabView.editorHeight(), drag.height) << drag.dy;
    }
    // With the wanted height now 440, a 300 tall view shows 160, while a 1000 tall view has room
    // for all 440.
    EXPECT_EQ(tabView.shownEditorHeight(300), 160);
    EXPECT_EQ(tabView.shownEditorHeight(1000), 440);
}

TEST_F(QueryTabViewTest, ConflictBarNamesTheFileAndKeepMineEndsIt) {
    const QString path = files.filePath("report.sql");
    QueryTabModel* tab = dirtyFileTab(path);
    view->show();
    auto* bar = tabView()->findChild<QWidget*>("file-conflict-bar");
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisibleTo(tabView()));
    // Changing the file on disk behind the tab raises a conflict, since the tab holds unsaved
    // text.
    writeFile(path, "SELECT 3;\n");
    ASSERT_TRUE(waitUntil([&] { return tab->diskConflictText().has_value(); }));
    EXPECT_TRUE(bar->isVisibleTo(tabView()));
    EXPECT_EQ(bar->findChild<QLabel*>("file-conflict-label")->text(),
              "“report.sql” changed on disk.");
    bar->findChild<QPushButton*>("file-conflict-keep")->click();
    EXPECT_FALSE(bar->isVisibleTo(tabView()));
    // Keep Mine hides the bar and leaves the edited text as it was.
    EXPECT_EQ(tab->sql(), "SELECT 2;\n");
}

// ---- Runs on the server ----

class QueryTabRunViewTest : public QueryTabViewTest {
protected:
    void connect() {
        test::await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        ASSERT_TRUE(ws->activeQueryTabModel());
        view->show();
    }
    // The spy is made before the click so a quick finish is still counted.
    void clickAndWait(QPushButton* start, QueryTabModel* tab) {
        QSignalSpy finished(tab, &QueryTabModel::runFinished);
        start->click();
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    }
};

TEST_F(QueryTabRunViewTest, RunTakesTheSelectionWithOffsetsFromTheWholeText) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    connect();
    QueryTabModel* tab = ws->activeQueryTabModel();
    QString text = QStringLiteral("SELECT 1;");
    // Spaces pad the first statement to 100 units, so the failing statement starts at offset 100.
    text += QString(100 - text.size(), u' ');
    text += QStringLiteral("SELECT nope_column;");
    tab->setSql(text);
    QTextCursor cursor = edit()->textCursor();
    cursor.setPosition(100);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
    ASSERT_EQ(tab->selectedRange(), (QueryTabModel::TextRange{100, text.size() - 100}));

    clickAndWait(button("run-query"), tab);
    // Only the selection ran, and the error mark counts from the start of the whole text:
    // "nope_column" is the 8th unit of the statement.
    EXPECT_EQ(tab->lastErrorPosition(), 108);
    EXPECT_TRUE(tab->results().isEmpty());
    ASSERT_FALSE(app->queryHistory().isEmpty());
    // Only the selection was sent; the first statement is missing from the history.
    EXPECT_FALSE(app->queryHistory().last().sql.contains("SELECT 1"));

    // The whole text when nothing is selected: the first statement succeeds, the second fails.
    cursor.setPosition(0);
    edit()->setTextCursor(cursor);
    clickAndWait(button("run-query"), tab);
    EXPECT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->lastErrorPosition(), 108);
    auto* timing = tabView()->findChild<QLabel*>("run-duration");
    EXPECT_TRUE(timing->isVisibleTo(tabView()));
    EXPECT_TRUE(timing->text().endsWith(" ms"));
}

TEST_F(QueryTabRunViewTest, ErrorMarkFollowsTheShownTab) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    connect();
    // Reads the editor's first extra selection, the error mark, as {start, length}.
    const auto marked = [&]() -> std::optional<std::pair<int, int>> {
        const auto selections = edit()->extraSelections();
        if (selections.isEmpty())
            return std::nullopt;
        const QTextCursor& c = selections[0].cursor;
        return std::pair{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    };
    // Two failures at the same position of different texts.
    QueryTabModel* first = ws->activeQueryTabModel();
    first->setSql(QStringLiteral("SELECT nope_a;"));
    clickAndWait(button("run-query"), first);
    ws->newQueryTab();
    QueryTabModel* second = ws->activeQueryTabModel();
    second->setSql(QStringLiteral("SELECT nope_bbbbbbbb;"));
    clickAndWait(button("run-query"), second);
    ASSERT_EQ(first->lastErrorPosition(), 8);
    ASSERT_EQ(second->lastErrorPosition(), 8);
    // Position 8 becomes start 7, and the mark covers the whole bad name: 13 units for
    // nope_bbbbbbbb, 6 for nope_a.
    EXPECT_EQ(marked(), (std::pair{7, 13}));

    ws->setActiveQueryTabID(first->id());
    EXPECT_EQ(marked(), (std::pair{7, 6}));
    ws->setActiveQueryTabID(second->id());
    EXPECT_EQ(marked(), (std::pair{7, 13}));
}

TEST_F(QueryTabRunViewTest, ClosingATabWhileItRuns) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    connect();
    QueryTabModel* running = ws->activeQueryTabModel();
    // The QPointer turns null once the model is deleted, which the wait below relies on.
    QPointer<QueryTabModel> gone(running);
    // Sleeps long enough to still be running when the tab is closed.
    running->setSql(QStringLiteral("SELECT pg_sleep(0.3)"));
    button("run-query")->click();
    ASSERT_TRUE(running->isRunning());
    ws->newQueryTab();
    QueryTabModel* other = ws->activeQueryTabModel();
    ws->setActiveQueryTabID(running->id());
    ASSERT_TRUE(button("cancel-query")->isVisibleTo(tabView()));

    // The first chip is the running tab.
    shown<QToolButton>(*view, "close-tab-Query")[0]->click();
    EXPECT_EQ(ws->queryTabs(), QList<QUuid>({other->id()}));
    EXPECT_EQ(tabView()->tab(), other);
    EXPECT_FALSE(button("cancel-query")->isVisibleTo(tabView()));
    // The running model is freed after its tab closes.
    ASSERT_TRUE(waitUntil([&] { return !gone; }));

    // The session finishes the closed tab's statement, then runs the next one.
    other->setSql(QStringLiteral("SELECT 1"));
    clickAndWait(button("run-query"), other);
    EXPECT_EQ(other->results().size(), 1);
}

TEST_F(QueryTabRunViewTest, CancelStopsARunningStatement) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    connect();
    QueryTabModel* tab = ws->activeQueryTabModel();
    // Long enough that only the cancel can end it within the wait.
    tab->setSql(QStringLiteral("SELECT pg_sleep(30)"));
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    button("run-query")->click();
    ASSERT_TRUE(tab->isRunning());
    auto* cancel = button("cancel-query");
    EXPECT_TRUE(cancel->isVisibleTo(tabView()));
    EXPECT_TRUE(tabView()->findChild<QProgressBar*>("query-spinner")->isVisibleTo(tabView()));
    EXPECT_FALSE(button("run-query")->isEnabled());
    EXPECT_FALSE(button("run-current")->isEnabled());
    // Let the statement reach the server before cancelling it.
    auto admin = test::adminSession();
    ASSERT_TRUE(ws->session()->backendPID());
    // Waits until the server is executing the statement, so the cancel hits a running statement.
    ASSERT_TRUE(test::waitUntilBackendRunsStatement(*admin, *ws->session()->backendPID()));
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_FALSE(cancel->isVisibleTo(tabView()));
    EXPECT_TRUE(button("run-query")->isEnabled());
    EXPECT_TRUE(tab->messages().join("\n").contains("cancel"))
        << qPrintable(tab->messages().join("\n"));
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Writes docs/screenshots/query-screen.png when VORN_SCREENSHOT_DIR names a folder.
TEST_F(QueryTabRunViewTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    connect();
    // A dirty file tab beside the active one puts a dirty mark in the picture.
    dirtyFileTab(files.filePath("report.sql"));
    ws->newQueryTab();
    QueryTabModel* tab = ws->activeQueryTabModel();
    tab->setSql(QStringLiteral("SELECT n AS id,\n       'user' || n || '@example.com' AS email,\n"
                               "       n % 2 = 0 AS active\nFROM generate_series(1, 8) AS n;"));
    view->resize(960, 620);
    clickAndWait(button("run-query"), tab);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::qWait(100); // the layout follows the run's last changes
    ASSERT_TRUE(view->grab().save(folder + "/query-screen.png"));

    // A script that fails after two results: its error is the last selector, its statement
    // marked.
    tab->setSql(QStringLiteral("SELECT count(*) FROM generate_series(1, 8);\n"
                               "SELECT n % 4 AS k, count(*) FROM generate_series(1, 8) AS n "
                               "GROUP BY k;\nSELECT 1/0;\nSELECT 'after';"));
    clickAndWait(button("run-query"), tab);
    QTest::qWait(100);
    ASSERT_TRUE(view->grab().save(folder + "/query-script-error.png"));
}

} // namespace
} // namespace vorn
