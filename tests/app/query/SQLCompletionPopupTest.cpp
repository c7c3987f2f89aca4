/*
 * Tests the completion popup of the SQL editor. The tests drive real key and mouse events into the
 * editor's text edit and read the controller's state: when the popup opens, where the word starts,
 * how a choice is inserted, and how Escape suppresses a word. They also cover how the panel is
 * sized and placed, and when it hides. The fixture shows an editor on the shop schema and gives it
 * focus, since losing focus hides the popup. One test runs against a live server's catalog, and
 * the last saves a screenshot with the list painted over the editor.
 */
#include "app/query/SQLCompletionPopup.h"
#include "app/query/CompletionPanel.h"
#include "app/query/SQLEditorView.h"
#include "support/CompletionFixture.h"
#include "support/WorkspaceTestSupport.h"

#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

// Shared editor for the popup tests. Each test gets a fresh, exposed and focused view loaded with
// `shopSchema()`.
class CompletionPopup : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(600, 300);
        view.move(40, 40);
        view.setCompletionSchema(shopSchema());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        view.textEdit()->setFocus();
    }
    SQLCompletionPopupController& popup() { return *view.completion(); }
    void type(const QString& text) { QTest::keyClicks(view.textEdit(), text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view.textEdit(), key, modifiers);
    }
    int caret() const { return view.textEdit()->textCursor().position(); }
    // Returns the text that accepting would insert, or an empty string when no row is selected
    // (`selectedRow` is negative).
    QString selectedInsertText() {
        const int row = popup().selectedRow();
        return row < 0 ? QString() : popup().completions()[row].insertText;
    }

    SQLEditorView view;
};

} // namespace

// "select * from " is 14 characters, so the word "cu" starts at 14. After Return the same start is
// recorded as suppressed, so the finished word does not reopen the list. One undo removes the
// whole insertion.
TEST_F(CompletionPopup, TypingALetterOpensTheListAndReturnAcceptsIt) {
    type("s");
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().tokenStart(), 0);
    EXPECT_EQ(popup().selectedRow(), 0);
    EXPECT_EQ(popup().panel()->list()->objectName(), "completion-popup");
    type("elect * from cu");
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().tokenStart(), 14);
    EXPECT_EQ(popup().completions()[0].insertText, "customers");
    key(Qt::Key_Return);
    EXPECT_EQ(view.text(), "select * from customers"); // no line break
    EXPECT_EQ(caret(), view.text().size());
    EXPECT_FALSE(popup().isVisible());
    EXPECT_EQ(popup().suppressedTokenStart(), 14);
    view.textEdit()->undo();
    EXPECT_EQ(view.text(), "select * from cu");
}

// Digits, spaces and "$" never open the list. A full stop opens it on an empty word that starts at
// the caret, with columns ranked first.
TEST_F(CompletionPopup, OnlyLettersUnderscoresAndFullStopsOpenIt) {
    type("select 1");
    EXPECT_FALSE(popup().isVisible());
    type(" $");
    EXPECT_FALSE(popup().isVisible());
    type("1 ");
    EXPECT_FALSE(popup().isVisible());

    view.setText("select * from orders where orders");
    view.textEdit()->moveCursor(QTextCursor::End);
    type(".");
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().tokenStart(), caret()); // an empty word after the full stop
    EXPECT_EQ(popup().completions()[0].kind, Completion::Kind::column);

    // An edit that leaves the caret at the start of the text never opens it.
    view.setText("xs");
    QTextCursor cursor = view.textEdit()->textCursor();
    cursor.setPosition(1);
    view.textEdit()->setTextCursor(cursor);
    // The backspace leaves the caret at 0, which is an edit at the start of the text.
    key(Qt::Key_Backspace);
    EXPECT_EQ(view.text(), "s");
    EXPECT_FALSE(popup().isVisible());
}

// Moving left inside the word keeps the list open. Home, a shift-selection and a space each hide
// it.
TEST_F(CompletionPopup, CaretMovesAndSelectionsHideIt) {
    type("select * from ord");
    ASSERT_TRUE(popup().isVisible());
    key(Qt::Key_Left); // still inside the word
    EXPECT_TRUE(popup().isVisible());
    key(Qt::Key_Home);
    EXPECT_FALSE(popup().isVisible());

    view.textEdit()->moveCursor(QTextCursor::End);
    type("e");
    ASSERT_TRUE(popup().isVisible());
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_FALSE(popup().isVisible());
    type("e"); // typed over the selection: no selection is left, so the letter opens it
    EXPECT_TRUE(popup().isVisible());
    key(Qt::Key_Space);
    EXPECT_FALSE(popup().isVisible());
}

// Escape records the word start (14) as suppressed, so typing more of "orde" keeps the list shut.
// Ctrl+Space clears the suppression, reopens the list and inserts nothing.
TEST_F(CompletionPopup, EscapeSuppressesTheWordUntilCtrlSpace) {
    type("select * from or");
    ASSERT_TRUE(popup().isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(popup().isVisible());
    EXPECT_EQ(popup().suppressedTokenStart(), 14);
    type("de");
    EXPECT_FALSE(popup().isVisible());
    key(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(popup().isVisible());
    // The suppressed start evaluates false once cleared.
    EXPECT_FALSE(popup().suppressedTokenStart());
    EXPECT_EQ(view.text(), "select * from orde");
    // A new word is not suppressed.
    key(Qt::Key_Escape);
    type(" where o");
    EXPECT_TRUE(popup().isVisible());
}

// Up on row 0 stays at 0. Pressing Down three more times than there are rows stops at the last
// row.
TEST_F(CompletionPopup, KeysMoveClampedAndTabAccepts) {
    type("select * from orders where ");
    key(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(popup().isVisible());
    const int count = int(popup().completions().size());
    ASSERT_GT(count, 2);
    key(Qt::Key_Up);
    EXPECT_EQ(popup().selectedRow(), 0);
    for (int i = 0; i < count + 3; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(popup().selectedRow(), count - 1);
    key(Qt::Key_Up);
    EXPECT_EQ(popup().selectedRow(), count - 2);
    const QString chosen = selectedInsertText();
    key(Qt::Key_Tab);
    EXPECT_EQ(view.text(), "select * from orders where " + chosen);
    EXPECT_FALSE(popup().isVisible());
}

// The word start 14 includes the opening quote, so accepting replaces `"cu` whole with the chosen
// text.
TEST_F(CompletionPopup, AWordStartingWithAQuoteIsReplacedWithItsQuote) {
    type("select * from \"cu");
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().tokenStart(), 14);
    const QString chosen = selectedInsertText();
    key(Qt::Key_Return);
    EXPECT_EQ(view.text(), "select * from " + chosen);
    // `tokenStartIndex` walks back from the given position. In `x."ab` at 5, the word starts at
    // the quote (2). In `x.` at 2, the word is empty at 2. In `a $1é` with a combining mark at 6,
    // the walk passes the mark, letter, digit and "$" and stops at the space, giving 2.
    EXPECT_EQ(SQLCompletionPopupController::tokenStartIndex(u"x.\"ab", 5), 2);
    EXPECT_EQ(SQLCompletionPopupController::tokenStartIndex(u"x.", 2), 2);
    EXPECT_EQ(SQLCompletionPopupController::tokenStartIndex(u"a $1é\u0301", 6), 2);
}

// A click on row 1 inserts that row and hands focus back to the editor.
TEST_F(CompletionPopup, AClickOnARowInsertsIt) {
    type("select * from orders where ");
    key(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(popup().isVisible());
    QListView* list = popup().panel()->list();
    const QString second = popup().completions()[1].insertText;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(view.text(), "select * from orders where " + second);
    EXPECT_FALSE(popup().isVisible());
    EXPECT_TRUE(view.textEdit()->hasFocus());
}

// 120 tables, t000 to t119, all match "t", but the list holds at most 50. The panel height shows
// at most 10 rows of 20 plus 10: 10·20+10 = 210, and 3 rows give 3·20+10 = 70. Width is clamped
// between 240 and 560.
TEST_F(CompletionPopup, AtMostFiftyItemsInAPanelSizedByThem) {
    QList<CompletionSchema::Table> tables;
    for (int i = 0; i < 120; ++i)
        tables.append({"public", QStringLiteral("t%1").arg(i, 3, 10, QChar(u'0')), {}, {}});
    view.setCompletionSchema(CompletionSchema(tables));
    type("select * from t");
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().completions().size(), 50);
    EXPECT_EQ(popup().panel()->height(), 10 * 20 + 10);
    EXPECT_EQ(SQLCompletionPopupController::panelHeight(3), 70);
    // Below the word, 30 points left of it.
    const QRect word = view.textEdit()->cursorRect(QTextCursor(view.textEdit()->document()));
    const QPoint below = view.textEdit()->viewport()->mapToGlobal(word.bottomLeft());
    EXPECT_GT(popup().panel()->y(), below.y());

    const auto item = [](const QString& label) {
        return Completion{label, label, Completion::Kind::table, std::nullopt};
    };
    EXPECT_EQ(SQLCompletionPopupController::panelWidth({item("ab")}), 240);
    EXPECT_EQ(SQLCompletionPopupController::panelWidth({item(QString(200, u'x'))}), 560);
    const QFontMetrics label(SQLCompletionPopupController::labelFont());
    const QFontMetrics detail(SQLCompletionPopupController::detailFont());
    // Between the bounds the panel is as wide as its text needs: the label fits, and a type
    // detail gets room of its own beside it.
    const QString name(40, u'n');
    const int plain = SQLCompletionPopupController::panelWidth(
        {Completion{name, name, Completion::Kind::column, std::nullopt}});
    const int typed = SQLCompletionPopupController::panelWidth(
        {Completion{name, name, Completion::Kind::column, QString("int8")}});
    ASSERT_LT(typed, 560);
    EXPECT_GT(plain, label.horizontalAdvance(name));
    EXPECT_GE(typed, label.horizontalAdvance(name) + detail.horizontalAdvance("int8"));
    EXPECT_GT(typed, plain);
}

// Near the screen bottom, the panel's bottom edge sits 4 pixels above the top of the caret line.
// QRect's bottom() is inclusive, hence the +1.
TEST_F(CompletionPopup, NearTheScreenBottomThePanelOpensAboveTheLine) {
    const QRect screen = view.screen()->availableGeometry();
    view.move(screen.left() + 20, screen.bottom() - 120);
    // Gives the window move time to take effect before the panel position is computed.
    QTest::qWait(20);
    type("s");
    ASSERT_TRUE(popup().isVisible());
    const QRect line = view.textEdit()->cursorRect(QTextCursor(view.textEdit()->document()));
    const QPoint top = view.textEdit()->viewport()->mapToGlobal(line.topLeft());
    EXPECT_EQ(popup().panel()->geometry().bottom() + 1, top.y() - 4);
}

TEST_F(CompletionPopup, WithoutASchemaNoListOpens) {
    // Without a schema, neither typing nor Ctrl+Space opens a list.
    view.setCompletionSchema(std::nullopt);
    type("select * from o");
    EXPECT_FALSE(popup().isVisible());
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(popup().isVisible());
    EXPECT_EQ(view.text(), "select * from o"); // Ctrl+Space inserts nothing
}

TEST_F(CompletionPopup, LongTextsCompleteOnlyOnCtrlSpace) {
    const QString head = QStringLiteral("select * from orders;\n");
    // The head is 22 characters. 200000/22 = 9090, plus 1 gives 9091 copies, or 200002 characters
    // before the tail. That puts the text past `maxAutomaticLength`, so only Ctrl+Space completes.
    QString text = head.repeated(200000 / head.size() + 1) + QStringLiteral("select * from ");
    view.setText(text);
    view.textEdit()->moveCursor(QTextCursor::End);
    type("o");
    ASSERT_GT(view.text().size(), SQLCompletionPopupController::maxAutomaticLength);
    EXPECT_FALSE(popup().isVisible());
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(popup().isVisible());
}

// Losing focus hides the list. So does scrolling the caret line out of view.
TEST_F(CompletionPopup, FocusLeavingTheEditorHidesIt) {
    type("select * from o");
    ASSERT_TRUE(popup().isVisible());
    view.textEdit()->clearFocus();
    EXPECT_FALSE(popup().isVisible());

    // Scrolling the text away from the word hides it too.
    view.setText(QStringLiteral("select 1;\n").repeated(100));
    view.textEdit()->setFocus();
    view.textEdit()->moveCursor(QTextCursor::End);
    type("select * from o");
    ASSERT_TRUE(popup().isVisible());
    view.textEdit()->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(popup().isVisible());
}

// Completion against the schema the workspace builds from a live server.
class LiveCompletion : public WorkspaceTest {};

// Creates a schema with a unique name and a table with a quoted mixed-case column. It then checks
// completion of a qualified table, a plain column and a quoted identifier with its quotes, and
// drops the schema at the end.
TEST_F(LiveCompletion, TypingCompletesFromTheLiveCatalog) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto admin = adminSession();
    const QString schema = uniqueName(QStringLiteral("ed"));
    run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*admin, QStringLiteral("CREATE TABLE %1.invoice_lines (id int PRIMARY KEY, amount "
                               "numeric, \"Unit Price\" numeric)")
                    .arg(schema));
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    // The completion schema is only present some time after `connectAndLoad`, so the test polls
    // until it exists.
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }));

    SQLEditorView view;
    view.setCompletionSchema(ws->completionSchema());
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.textEdit()->setFocus();
    SQLCompletionPopupController& popup = *view.completion();

    QTest::keyClicks(view.textEdit(), "SELECT * FROM " + schema + ".invo");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.completions()[0].insertText, "invoice_lines");
    QTest::keyClick(view.textEdit(), Qt::Key_Return);
    EXPECT_EQ(view.text(), "SELECT * FROM " + schema + ".invoice_lines");

    QTest::keyClicks(view.textEdit(), " WHERE amo");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.completions()[0].insertText, "amount");
    QTest::keyClick(view.textEdit(), Qt::Key_Tab);
    QTest::keyClicks(view.textEdit(), " > 0 AND Uni");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.completions()[0].insertText, "\"Unit Price\""); // quoting included
    QTest::keyClick(view.textEdit(), Qt::Key_Return);
    EXPECT_EQ(view.text(),
              "SELECT * FROM " + schema + ".invoice_lines WHERE amount > 0 AND \"Unit Price\"");

    run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
}

// Writes docs/screenshots/sql-editor.png when VORN_SCREENSHOT_DIR names a folder: highlighted
// SQL with line numbers, an error mark and the completion list open.
TEST(SQLEditorView, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    SQLEditorView view;
    view.resize(720, 420);
    view.setCompletionSchema(shopSchema());
    view.setText("-- Paid orders of the last week, newest first\n"
                 "SELECT o.id, o.total, c.name AS \"Customer\"\n"
                 "FROM orders o\n"
                 "JOIN customers c ON c.id = o.customer_id\n"
                 "WHERE o.status = 'paid'\n"
                 "  AND o.total > 25.50 /* in euros */\n"
                 "  AND c.nmae ILIKE $1\n"
                 "ORDER BY o.total DESC\n"
                 "LIMIT 100;\n"
                 "\n"
                 "SELECT count(*) FROM orders o WHERE o");
    // Puts the error mark on the misspelled "c.nmae" reference.
    view.setErrorPosition(view.text().indexOf("c.nmae") + 1);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    view.textEdit()->setFocus();
    view.textEdit()->moveCursor(QTextCursor::End);
    // The full stop after "o" opens the column list, and Down moves the selection to the second
    // row.
    QTest::keyClick(view.textEdit(), Qt::Key_Period);
    ASSERT_TRUE(view.completion()->isVisible());
    QTest::keyClick(view.textEdit(), Qt::Key_Down);
    QTest::qWait(50);

    // The list is a window of its own: paint it over the editor where it stands on screen.
    CompletionPanel* panel = view.completion()->panel();
    // The panel is its own window, so its position is global. Subtracting the editor's global
    // origin gives a rect relative to the editor.
    const QPoint origin = view.mapToGlobal(QPoint(0, 0));
    const QRect panelRect(panel->pos() - origin, panel->size());
    // The canvas covers both the editor and the panel. Every draw is offset by the canvas's
    // top-left, so a panel above or left of the editor still lands inside the image.
    const QRect canvas = view.rect().united(panelRect);
    QPixmap shot(canvas.size());
    shot.fill(view.palette().color(QPalette::Window));
    QPainter painter(&shot);
    painter.drawPixmap(-canvas.topLeft(), view.grab());
    painter.drawPixmap(panelRect.topLeft() - canvas.topLeft(), panel->grab());
    painter.end();
    ASSERT_TRUE(shot.save(folder + "/sql-editor.png"));
}
