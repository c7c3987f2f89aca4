#include "app/widgets/ResultGridView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

ResultColumn column(const QString& name, PGTypeKind kind, quint32 oid, const QString& type) {
    return ResultColumn{name, oid, type, kind};
}

// What the host saw through the grid's callbacks.
struct Calls {
    QList<std::tuple<int, int, std::optional<QString>>> edits;
    QList<QSet<int>> selections;
    QList<std::pair<int, int>> opened;
    QList<QList<int>> deletes;
    QStringList sorts;
    int readOnlyAttempts = 0;
    int insertsBelow = 0;
};

// Collects the warnings Qt prints while one lives; they are still printed.
class QtWarnings {
public:
    QtWarnings() : previous_(qInstallMessageHandler(&QtWarnings::collect)) { active() = this; }
    ~QtWarnings() {
        active() = nullptr;
        qInstallMessageHandler(previous_);
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    QStringList lines;

private:
    static QtWarnings*& active() {
        static QtWarnings* listening = nullptr;
        return listening;
    }
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtWarnings* warnings = active();
        if (!warnings)
            return;
        if (type == QtWarningMsg)
            warnings->lines << text;
        if (warnings->previous_)
            warnings->previous_(type, context, text);
    }

    QtMessageHandler previous_;
};

class ResultGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        grid.resize(900, 400);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }

    // id integer (key), name text, flag boolean; three rows, one NULL name.
    ResultGridInput input(bool editable = false) {
        ResultGridInput in;
        in.columns = {column("id", PGTypeKind::integer, 23, "integer"),
                      column("name", PGTypeKind::text, 25, "text"),
                      column("flag", PGTypeKind::boolean, 16, "boolean")};
        in.rows = {
            ResultRow{{PGValue::integer(1), PGValue::string("ann"), PGValue::boolean(true)}},
            ResultRow{{PGValue::integer(2), PGValue::null(), PGValue::boolean(false)}},
            ResultRow{{PGValue::integer(3), PGValue::string("line1\nline2"), PGValue::null()}}};
        in.keyColumns = {"id"};
        in.isEditable = editable;
        if (editable) {
            in.editorSpecs = {CellEditorSpec::forColumn(PGTypeKind::integer, "integer", false),
                              CellEditorSpec::forColumn(PGTypeKind::text, "text", true),
                              CellEditorSpec::forColumn(PGTypeKind::boolean, "boolean", true)};
        }
        in.onEdit = [this](int r, int c, std::optional<QString> t) {
            calls.edits.append({r, c, t});
        };
        in.onSelectionChange = [this](const QSet<int>& rows) { calls.selections << rows; };
        in.onDoubleClickCell = [this](int r, int c) { calls.opened << std::pair{r, c}; };
        in.onDeleteRows = [this](const QList<int>& rows) { calls.deletes << rows; };
        in.onSortToggle = [this](const QString& name) { calls.sorts << name; };
        in.onInsertBelow = [this] { ++calls.insertsBelow; };
        return in;
    }

    QPoint cellCenter(int row, int col) {
        return grid.visualRect(grid.model()->index(row, col)).center();
    }
    void doubleClick(int row, int col) { doubleClickAt(cellCenter(row, col)); }
    void doubleClickAt(QPoint pos) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, pos);
    }
    // The open cell editor; closed editors are deleted later, so those are settled first.
    QLineEdit* editor() {
        settle();
        return grid.findChild<QLineEdit*>("cell-editor");
    }
    // Lets queued commits and deferred deletes run, as the event loop would between keystrokes.
    static void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void press(QWidget* widget, Qt::Key key) {
        QTest::keyClick(widget, key);
        settle();
    }
    QString shown(int row, int col) { return grid.model()->index(row, col).data().toString(); }
    void selectRows(std::initializer_list<int> rows) {
        grid.clearSelection();
        for (int r : rows)
            grid.selectionModel()->select(grid.model()->index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A secondary click at a cell, then the menu item with that title.
    void menuAt(QPoint pos, const QString& title) {
        grid.openContextMenu(pos, grid.viewport()->mapToGlobal(pos));
        QAction* action = findAction(grid.contextMenu(), title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
        grid.contextMenu()->hide();
    }
    static QAction* findAction(QMenu* menu, const QString& title) {
        for (QAction* action : menu->actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    ResultGridView grid;
    Calls calls;
};

} // namespace

TEST_F(ResultGridTest, SameColumnsKeepWidthsOrderAndSelectionOthersStartOver) {
    grid.setInput(input());
    QHeaderView* header = grid.horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 80);
    EXPECT_EQ(header->sectionSize(1), 140);
    EXPECT_GE(header->sectionSize(2), 60); // the title "flag" may need more than a boolean
    header->resizeSection(1, 300);
    header->moveSection(2, 0);
    selectRows({0, 2});
    ASSERT_EQ(calls.selections.last(), (QSet<int>{0, 2}));

    // Same names and types, fewer rows: widths and order stay, row 2 leaves the selection.
    ResultGridInput next = input();
    next.rows.removeLast();
    next.sortColumn = "name";
    grid.setInput(next);
    EXPECT_EQ(header->sectionSize(1), 300);
    EXPECT_EQ(header->visualIndex(2), 0);
    EXPECT_EQ(calls.selections.last(), (QSet<int>{0}));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    const qsizetype reported = calls.selections.size();
    grid.setInput(next); // nothing changed: nothing reported
    EXPECT_EQ(calls.selections.size(), reported);

    // A column's type changes: fresh columns at default widths, selection cleared and reported.
    ResultGridInput other = input();
    other.columns[1] = column("name", PGTypeKind::unknown, 1043, "varchar");
    grid.setInput(other);
    EXPECT_EQ(header->sectionSize(1), 140);
    EXPECT_EQ(header->visualIndex(2), 2);
    EXPECT_TRUE(grid.selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(calls.selections.last(), QSet<int>{});
}

// A host that holds the cursor's row moves it, in its column, and hears only of the user's moves.
TEST_F(ResultGridTest, TheHostsCurrentRowPlacesTheCursor) {
    QList<int> reported;
    ResultGridInput in = input();
    in.onCurrentRowChange = [&](int row) { reported << row; };
    grid.setInput(in);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCenter(2, 1));
    EXPECT_EQ(reported, QList<int>{2});

    // The rows come back in another order: the cursor goes where the host says.
    std::swap(in.rows[0], in.rows[2]);
    in.currentRow = 0;
    grid.setInput(in);
    EXPECT_EQ(grid.currentIndex(), grid.model()->index(0, 1));
    // Fewer rows, and the host's row is gone: no cursor rather than another row's.
    in.rows.removeFirst();
    in.currentRow = -1;
    grid.setInput(in);
    EXPECT_FALSE(grid.currentIndex().isValid());
    EXPECT_EQ(reported, QList<int>{2});
    // A row past the end cannot hold the cursor: the host hears where it stands instead.
    in.currentRow = 7;
    grid.setInput(in);
    EXPECT_FALSE(grid.currentIndex().isValid());
    EXPECT_EQ(reported, (QList<int>{2, -1}));

    QTest::keyClick(&grid, Qt::Key_Down);
    ASSERT_TRUE(grid.currentIndex().isValid());
    EXPECT_EQ(reported.size(), 3);
    EXPECT_EQ(reported.last(), grid.currentIndex().row());

    // Without a row from the host the cursor stays by its number.
    in.currentRow.reset();
    const QModelIndex before = grid.currentIndex();
    grid.setInput(in);
    EXPECT_EQ(grid.currentIndex(), before);
}

// A host may answer an edit before the grid hears back from it (its save and reload ended at
// once), so the new rows come in while the editor is still open. The cursor then stands where the
// host says, through the editor's closing and a later return of the focus, and the host hears of
// no move it did not make.
TEST_F(ResultGridTest, AnEditAnsweredAtOnceLeavesTheCursorWhereTheHostSays) {
    const ResultRow dan{{PGValue::integer(4), PGValue::string("dan"), PGValue::boolean(true)}};
    const auto replaced = [&](ResultGridInput& in) { // renamed past the page's end
        in.rows.removeFirst();
        in.rows.append(dan);
    };
    struct Case {
        const char* name;
        Qt::Key key;
        std::function<void(ResultGridInput&)> answer; // the host's rows after row 0's edit
        int row;                                      // the host's cursor row then
    };
    const QList<Case> cases = {
        {"off the page, another row in its place", Qt::Key_Return, replaced, -1},
        {"off the page, ended by Tab", Qt::Key_Tab, replaced, -1},
        {"off the page, fewer rows", Qt::Key_Return,
         [](ResultGridInput& in) { in.rows.removeFirst(); }, -1},
        {"moved down the page", Qt::Key_Return,
         [](ResultGridInput& in) {
             in.rows.move(0, 2);
             in.rows[2].values[1] = PGValue::string("zed");
         },
         2},
        {"new columns", Qt::Key_Return,
         [](ResultGridInput& in) {
             in.columns[1] = column("name", PGTypeKind::unknown, 1043, "varchar");
             in.rows.removeFirst();
         },
         -1},
    };
    const auto cursorRow = [&] {
        return grid.currentIndex().isValid() ? grid.currentIndex().row() : -1;
    };
    const QtWarnings warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultGridInput in = input(true);
        in.currentRow = 0;
        QList<int> reported;
        in.onCurrentRowChange = [&](int row) {
            reported << row;
            in.currentRow = row;
        };
        in.onEdit = [&](int, int, std::optional<QString>) {
            ResultGridInput next = in;
            c.answer(next);
            next.currentRow = c.row;
            in = next;
            grid.setInput(std::move(next));
        };
        grid.setInput(in);
        doubleClick(0, 1);
        QLineEdit* field = editor();
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, "zed");
        press(field, c.key);
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(cursorRow(), c.row);
        EXPECT_EQ(in.currentRow, c.row);

        // The focus leaves the grid and comes back, as when the user tabs into it.
        grid.clearFocus();
        grid.setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_TRUE(grid.hasFocus());
        EXPECT_EQ(cursorRow(), c.row);
        EXPECT_TRUE(reported.isEmpty()) << reported.size();
    }
    // The commit and close Qt queued behind the edit find the editor gone and leave it be.
    EXPECT_EQ(warnings.lines.filter("does not belong to this view"), QStringList())
        << warnings.lines.join('\n').toStdString();
}

// New rows may arrive while a cell editor is open (the host read its page again after an earlier
// save, a delete, another session's change). The editor belongs to the record it was opened on: a
// host that holds the cursor says where that record went, and the editor goes with it, typing,
// caret and rejection included; the text is never committed to the record that took its row.
TEST_F(ResultGridTest, AnOpenEditorFollowsItsRecordToTheHostsCursor) {
    // The edits the host received, with the id of the record the row named for it then.
    using HostEdit = std::tuple<int, int, std::optional<QString>, QString>;
    const auto reorder = [](ResultGridInput& in) { // id 2 to the top, id 1 below it
        in.rows.move(1, 0);
        in.currentRow = 0;
    };
    struct Case {
        const char* name;
        int column;
        const char* typed;
        std::function<void(ResultGridInput&)> reload;
        bool returnBeforeReload; // Return pressed, its commit still queued when the rows arrive
        QList<HostEdit> edits;   // after the reload and a Return
    };
    const QList<Case> cases = {
        {"reordered", 1, "bo", reorder, false, {{0, 1, QString("bo"), "2"}}},
        {"reordered after Return", 1, "bo", reorder, true, {{0, 1, QString("bo"), "2"}}},
        {"rejected text stays rejected", 0, "--5", reorder, false, {}},
        {"left the page",
         1,
         "bo",
         [](ResultGridInput& in) {
             in.rows.removeAt(1);
             in.rows.append(
                 ResultRow{{PGValue::integer(4), PGValue::string("dan"), PGValue::boolean(true)}});
             in.currentRow = -1;
         },
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultGridInput in = input(true);
        in.currentRow = 1;
        in.onCurrentRowChange = [&](int row) { in.currentRow = row; };
        QList<HostEdit> edits;
        in.onEdit = [&](int row, int column, std::optional<QString> text) {
            edits.append({row, column, text, in.rows.value(row).values.value(0).displayText()});
        };
        grid.setInput(in);
        doubleClick(1, c.column);
        QLineEdit* field = editor();
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        const bool rejected = c.column == 0;
        if (rejected) {
            press(field, Qt::Key_Return); // refused: the editor stays, red, its text selected
            ASSERT_EQ(editor(), field);
            ASSERT_FALSE(field->toolTip().isEmpty());
        } else {
            field->setSelection(2, -1); // "o" selected, the caret before it
        }
        const QString tooltip = field->toolTip();
        const QString selected = field->selectedText();
        const int caret = field->cursorPosition();

        if (c.returnBeforeReload)
            QTest::keyClick(field, Qt::Key_Return);
        c.reload(in);
        grid.setInput(in);
        EXPECT_TRUE(edits.isEmpty())
            << "committed to row " << std::get<0>(edits.value(0)) << ", the record with id "
            << std::get<3>(edits.value(0)).toStdString();
        if (c.returnBeforeReload) {
            settle(); // the queued commit reaches the record where it now stands
        } else if (*in.currentRow < 0) {
            EXPECT_EQ(editor(), nullptr);
        } else {
            QLineEdit* moved = editor();
            if (!moved) {
                ADD_FAILURE() << "the editor closed";
                continue;
            }
            EXPECT_EQ(grid.indexWidget(grid.model()->index(*in.currentRow, c.column)), moved);
            EXPECT_EQ(moved->text(), QString(c.typed));
            EXPECT_EQ(moved->selectedText(), selected);
            EXPECT_EQ(moved->cursorPosition(), caret);
            EXPECT_EQ(moved->toolTip(), tooltip);
            EXPECT_TRUE(moved->hasFocus());
            press(moved, rejected ? Qt::Key_Escape : Qt::Key_Return);
        }
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(edits, c.edits);
        EXPECT_EQ(grid.currentIndex().row(), *in.currentRow);
    }
}

// A host that does not hold the cursor cannot say where the editor's record went: an editor whose
// row now holds other values closes without committing; one whose row is unchanged stays.
TEST_F(ResultGridTest, AnOpenEditorWhoseRowChangedUnderItClosesWithoutCommitting) {
    ResultGridInput in = input(true);
    grid.setInput(in);
    const auto typeInto = [&](int row, int column) {
        doubleClick(row, column);
        QLineEdit* field = editor();
        if (field) {
            field->selectAll();
            QTest::keyClicks(field, "bo");
        }
        return field;
    };
    ASSERT_NE(typeInto(1, 1), nullptr);
    std::swap(in.rows[0], in.rows[1]);
    grid.setInput(in);
    if (QLineEdit* left = editor())
        press(left, Qt::Key_Return);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(calls.edits.isEmpty());

    QLineEdit* field = typeInto(1, 1);
    ASSERT_NE(field, nullptr);
    in.rows[2].values[1] = PGValue::string("changed elsewhere");
    grid.setInput(in);
    ASSERT_EQ(editor(), field);
    press(field, Qt::Key_Return);
    EXPECT_EQ(calls.edits,
              (QList<std::tuple<int, int, std::optional<QString>>>{{1, 1, QString("bo")}}));
}

TEST_F(ResultGridTest, NewColumnsFitTheirContentWithinBoundsAndCutCellsHaveTooltips) {
    const QString mail = QStringLiteral("grace.hopper@navy.example.mil");
    const QString longText = QString(600, u'w');
    ResultGridInput in;
    in.columns = {column("id", PGTypeKind::integer, 23, "integer"),
                  column("email", PGTypeKind::text, 25, "text"),
                  column("notes", PGTypeKind::text, 25, "text")};
    in.rows = {ResultRow{{PGValue::integer(1), PGValue::string(mail), PGValue::string(longText)}}};
    grid.setInput(in);
    QHeaderView* header = grid.horizontalHeader();
    const QFontMetrics metrics(grid.font());
    EXPECT_EQ(header->sectionSize(0), 80); // short content: the kind's width
    EXPECT_GE(header->sectionSize(1), metrics.horizontalAdvance(mail)); // not cut
    EXPECT_LE(header->sectionSize(1), 400);
    EXPECT_EQ(header->sectionSize(2), 400); // as wide as allowed, and cut

    // The whole value as a tooltip over a cut cell, none over a whole one.
    const auto tooltipAt = [&](int col) {
        QToolTip::hideText();
        const QPoint at = cellCenter(0, col);
        QHelpEvent help(QEvent::ToolTip, at, grid.viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tooltipAt(1), QString());
    EXPECT_EQ(tooltipAt(2), longText);
    QToolTip::hideText();
}

TEST_F(ResultGridTest, HeaderShowsKeysTypesAndOnlyTheHostsSortOrder) {
    ResultGridInput in = input();
    in.sortColumn = "missing";
    grid.setInput(in);
    QAbstractItemModel* model = grid.model();
    // The key mark is an icon: an emoji most fonts lack would draw as a box.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DecorationRole).typeId(), QMetaType::QIcon);
    EXPECT_FALSE(model->headerData(1, Qt::Horizontal, Qt::DecorationRole).isValid());
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "name");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), "text");
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorSection(), -1);

    // A header click asks the host; the indicator only moves when the host says so.
    QHeaderView* header = grid.horizontalHeader();
    const QPoint nameHeader(header->sectionViewportPosition(1) + 20, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameHeader);
    EXPECT_EQ(calls.sorts, QStringList{"name"});
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    in.sortColumn = "name";
    in.sortAscending = false;
    grid.setInput(in);
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ResultGridTest, CellsShowNullDimmedLineFeedsAsSymbolsAndCutLongValues) {
    ResultGridInput in = input();
    in.rows.append(ResultRow{
        {PGValue::integer(4), PGValue::string(QString(600, 'x')), PGValue::string("NULL")}});
    in.rows.append(ResultRow{{PGValue::integer(5)}}); // short row: empty cells
    grid.setInput(in);
    EXPECT_EQ(shown(1, 1), "NULL");
    EXPECT_TRUE(grid.model()->index(1, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(shown(3, 2), "NULL");
    EXPECT_FALSE(grid.model()->index(3, 2).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(shown(2, 1), QStringLiteral("line1\u21B5line2"));
    EXPECT_EQ(shown(3, 1), QString(500, 'x'));
    EXPECT_EQ(shown(4, 1), QString());
}

TEST(GridCellPresentation, InlineEditableRule) {
    const std::pair<PGValue, bool> cases[] = {
        {PGValue::string(QString(200, 'a')), true},
        {PGValue::string(QString(201, 'a')), false},
        {PGValue::null(), true},
        {PGValue::typedText(PGTypeKind::geometric, "(1,2)"), true},
        {PGValue::typedText(PGTypeKind::array, "{1,2}"), false},
        {PGValue::typedText(PGTypeKind::vector, "[1,2]"), false},
        {PGValue::json("{}"), false},
        {PGValue::bytea("ab"), false},
        {PGValue::string("two\nlines"), false},
        {PGValue::string("carriage\rreturn"), false},
    };
    for (const auto& [value, editable] : cases)
        EXPECT_EQ(GridCellPresentation::isInlineEditable(value), editable)
            << value.displayText().toStdString();
}

TEST_F(ResultGridTest, TypingIsFilteredAndAcceptedValuesReachTheHost) {
    grid.setInput(input(true));
    doubleClick(0, 0);
    QLineEdit* field = editor();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->selectedText(), "1");
    QTest::keyClicks(field, "12a3");
    EXPECT_EQ(field->text(), "123");

    // A paste arrives as one edit: the letter goes, the caret stays after the 3.
    field->clear();
    QApplication::clipboard()->setText("12a3");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "123");
    EXPECT_EQ(field->cursorPosition(), 3);

    press(field, Qt::Key_Return);
    ASSERT_EQ(calls.edits.size(), 1);
    EXPECT_EQ(calls.edits[0], std::make_tuple(0, 0, std::optional<QString>("123")));
    EXPECT_EQ(shown(0, 0), "1"); // the host answers with new rows; until then the old value
}

TEST_F(ResultGridTest, RejectedValueKeepsTheEditorAndEscapeRestores) {
    grid.setInput(input(true));
    doubleClick(1, 0);
    QLineEdit* field = editor();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "--5");
    press(field, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(editor(), field);
    EXPECT_EQ(field->text(), "--5");
    const auto rejected =
        CellEditorSpec::forColumn(PGTypeKind::integer, "integer", false).commitValue("--5");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(field->toolTip(), rejected.error().message());
    EXPECT_TRUE(calls.edits.isEmpty());

    press(field, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(shown(1, 0), "2");
    EXPECT_TRUE(grid.hasFocus());
    EXPECT_TRUE(calls.edits.isEmpty());
}

TEST_F(ResultGridTest, NullCellsAndUnchangedTextCommitNothing) {
    grid.setInput(input(true));
    doubleClick(1, 1); // NULL name
    QLineEdit* field = editor();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->placeholderText(), "NULL");
    press(field, Qt::Key_Return);
    doubleClick(0, 1);
    ASSERT_NE(editor(), nullptr);
    press(editor(), Qt::Key_Return); // "ann" unchanged
    EXPECT_TRUE(calls.edits.isEmpty());

    doubleClick(1, 1);
    QTest::keyClicks(editor(), "bo");
    press(editor(), Qt::Key_Return);
    EXPECT_EQ(calls.edits,
              (QList<std::tuple<int, int, std::optional<QString>>>{{1, 1, QString("bo")}}));
}

TEST_F(ResultGridTest, MultiLineValuesOpenInTheViewerNotInline) {
    grid.setInput(input(true));
    doubleClick(2, 1);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(calls.opened, (QList<std::pair<int, int>>{{2, 1}}));
    EXPECT_FALSE(grid.model()->flags(grid.model()->index(2, 1)) & Qt::ItemIsEditable);
}

TEST_F(ResultGridTest, ReadOnlyGridReportsEditAttemptsAndDeletes) {
    ResultGridInput in = input();
    in.onReadOnlyEditAttempt = [this] { ++calls.readOnlyAttempts; };
    grid.setInput(in);
    doubleClick(0, 1);
    EXPECT_EQ(calls.readOnlyAttempts, 1);
    EXPECT_EQ(editor(), nullptr);
    doubleClickAt(QPoint(10, grid.viewport()->height() - 5)); // below the last row
    EXPECT_EQ(calls.insertsBelow, 0);

    selectRows({2, 0});
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(calls.readOnlyAttempts, 2);
    QTest::keyClick(&grid, Qt::Key_Delete);
    EXPECT_EQ(calls.deletes, (QList<QList<int>>{{0, 2}}));
}

TEST_F(ResultGridTest, ReturnEditsTheClickedColumnOrTheFirstEditableOne) {
    grid.setInput(input(true));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCenter(0, 1));
    QTest::keyClick(&grid, Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "ann");
    press(editor(), Qt::Key_Escape);

    // Row 2's name holds a line break: Return starts in the first editable column instead.
    selectRows({2});
    grid.setCurrentIndex(grid.model()->index(2, 1));
    QTest::keyClick(&grid, Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "3");

    press(editor(), Qt::Key_Escape);
    doubleClickAt(QPoint(10, grid.viewport()->height() - 5));
    EXPECT_EQ(calls.insertsBelow, 1);
}

TEST_F(ResultGridTest, ChoiceMenuPicksFollowTheRowTheMenuWasOpenedOn) {
    ResultGridInput in = input(true);
    grid.setInput(in);
    doubleClick(1, 2); // flag false
    QMenu* menu = grid.choiceMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    QString checked;
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? QString("-") : action->text());
        if (action->isChecked())
            checked = action->text();
    }
    EXPECT_EQ(titles, (QStringList{"true", "false", "-", "NULL"}));
    EXPECT_EQ(checked, "false");

    // The rows come back in another order before the pick.
    std::swap(in.rows[0], in.rows[1]);
    grid.setInput(in);
    findAction(menu, "NULL")->trigger();
    EXPECT_EQ(calls.edits,
              (QList<std::tuple<int, int, std::optional<QString>>>{{0, 2, std::nullopt}}));
}

TEST_F(ResultGridTest, ContextMenuCopiesActionRowsInEveryForm) {
    ResultGridInput in = input();
    in.rows = {ResultRow{{PGValue::integer(1), PGValue::string("a\t\"b\""), PGValue::null()}},
               ResultRow{{PGValue::integer(2), PGValue::string(""), PGValue::boolean(true)}},
               ResultRow{{PGValue::integer(3), PGValue::string("it's"), PGValue::boolean(false)}}};
    grid.setInput(in);
    selectRows({0, 1});
    QClipboard* clipboard = QApplication::clipboard();

    const QPoint selected = cellCenter(1, 1);
    menuAt(selected, "Copy Row(s) as TSV");
    EXPECT_EQ(clipboard->text(), "id\tname\tflag\n1\ta\\t\"b\"\tNULL\n2\t\ttrue\n");
    menuAt(selected, "Copy Row(s) as CSV");
    EXPECT_EQ(clipboard->text(), "id,name,flag\r\n1,\"a\t\"\"b\"\"\",\r\n2,\"\",true\r\n");
    menuAt(selected, "Copy Row(s) as JSON");
    EXPECT_EQ(QString(clipboard->text()).remove(' ').remove('\n'),
              "[{\"flag\":null,\"id\":1,\"name\":\"a\\t\\\"b\\\"\"},"
              "{\"flag\":true,\"id\":2,\"name\":\"\"}]");

    // An unselected row is copied alone.
    const QPoint unselected = cellCenter(2, 0);
    menuAt(unselected, "Copy Row(s) as SQL INSERT");
    EXPECT_EQ(clipboard->text(),
              "INSERT INTO \"table\" (\"id\", \"name\", \"flag\") VALUES (3, 'it''s', FALSE);");
    menuAt(unselected, "Copy Row(s) as SQL UPDATE");
    EXPECT_EQ(clipboard->text(), "UPDATE \"table\" SET \"name\" = 'it''s', \"flag\" = FALSE "
                                 "WHERE \"id\" = 3;");
    menuAt(unselected, "Copy Cell");
    EXPECT_EQ(clipboard->text(), "3");
    menuAt(cellCenter(0, 2), "Copy Cell");
    EXPECT_EQ(clipboard->text(), "NULL");

    // Without keys the UPDATE copy says why; below the rows with nothing selected, nothing copies.
    in.keyColumns.clear();
    in.contextMenuActions = GridContextActions{QStringLiteral("\"s\".\"t\""), {}, {}, {}};
    grid.setInput(in);
    menuAt(unselected, "Copy Row(s) as SQL UPDATE");
    EXPECT_EQ(clipboard->text(), "-- no stable key: UPDATE generation unavailable");
    grid.clearSelection();
    const QPoint empty(10, grid.viewport()->height() - 5);
    menuAt(empty, "Copy Row(s) as CSV");
    menuAt(empty, "Copy Cell");
    EXPECT_EQ(clipboard->text(), "-- no stable key: UPDATE generation unavailable");
}

TEST_F(ResultGridTest, ContextMenuItemsFollowTheInputs) {
    ResultGridInput in = input();
    grid.setInput(in);
    const QPoint cell = cellCenter(1, 1);
    grid.openContextMenu(cell, grid.viewport()->mapToGlobal(cell));
    QMenu* menu = grid.contextMenu();
    for (const char* title :
         {"Set to NULL", "Duplicate Row", "Delete Row(s)\u2026", "Find Similar Rows"})
        EXPECT_FALSE(findAction(menu, title)->isVisible()) << title;
    menu->hide();

    QList<std::pair<int, QString>> similar;
    QList<int> duplicated;
    in.isEditable = true;
    in.columns.append(column("embedding", PGTypeKind::vector, 90000, "vector"));
    in.rows[0].values.append(PGValue::typedText(PGTypeKind::vector, "[1,2]"));
    in.rows[1].values.append(PGValue::null());
    in.contextMenuActions = GridContextActions{std::nullopt,
                                               [&](int row) { duplicated << row; },
                                               {"embedding"},
                                               [&](int row, const QString& c) {
                                                   similar.append({row, c});
                                               }};
    grid.setInput(in);
    grid.openContextMenu(cell, grid.viewport()->mapToGlobal(cell));
    QAction* find = findAction(menu, "Find Similar Rows");
    EXPECT_TRUE(find->isVisible());
    EXPECT_FALSE(find->isEnabled()); // row 1's vector is NULL
    findAction(menu, "Set to NULL")->trigger();
    findAction(menu, "Duplicate Row")->trigger();
    findAction(menu, "Delete Row(s)\u2026")->trigger();
    menu->hide();
    EXPECT_EQ(calls.edits,
              (QList<std::tuple<int, int, std::optional<QString>>>{{1, 1, std::nullopt}}));
    EXPECT_EQ(duplicated, QList<int>{1});
    EXPECT_EQ(calls.deletes, QList<QList<int>>{{1}});

    const QPoint first = cellCenter(0, 0);
    grid.openContextMenu(first, grid.viewport()->mapToGlobal(first));
    ASSERT_TRUE(find->isEnabled());
    find->trigger();
    menu->hide();
    EXPECT_EQ(similar, (QList<std::pair<int, QString>>{{0, "embedding"}}));
}
