#include "app/browse/DataBrowseView.h"
#include "app/browse/EditPreviewSheet.h"
#include "app/browse/InsertRowSheet.h"
#include "app/vector/DistanceHistogramSheet.h"
#include "app/vector/RecallLabSheet.h"
#include "app/widgets/CellViewerSheet.h"
#include "app/widgets/SheetKeyGuard.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/StatusBar.h"
#include "support/WorkspaceTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <numeric>

using namespace vorn;
using namespace vorn::test;

namespace {

// A connected workspace over a schema of its own: big (1200 rows), keyless (no key), flags
// (a boolean first column), filled (every column has a default or is nullable), docs (json and a
// text with a line break), needy (a NOT NULL integer without default), even (exactly two pages).
class DataViewFixture : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            GTEST_SKIP() << "no test server";
        QSettings().setValue(AppSettings::defaultPageSizeKey, 500);
        admin = adminSession();
        schema = uniqueName(QStringLiteral("dataview"));
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE TABLE %1.big (id int PRIMARY KEY, name text)"),
                 QStringLiteral("INSERT INTO %1.big SELECT n, 'row ' || n "
                                "FROM generate_series(1, 1200) n"),
                 QStringLiteral("CREATE TABLE %1.keyless (a int, b text)"),
                 QStringLiteral("INSERT INTO %1.keyless VALUES (1, 'x'), (2, 'y')"),
                 QStringLiteral("CREATE TABLE %1.flags (flag boolean, note text, "
                                "id int PRIMARY KEY)"),
                 QStringLiteral("INSERT INTO %1.flags VALUES (true, 'on', 1)"),
                 QStringLiteral("CREATE TABLE %1.filled (id serial PRIMARY KEY, note text, "
                                "at timestamptz DEFAULT now())"),
                 QStringLiteral("CREATE TABLE %1.docs (id int PRIMARY KEY, body json, "
                                "memo text)"),
                 QStringLiteral("INSERT INTO %1.docs VALUES (1, '{\"b\": 12345678901234567890, "
                                "\"a\": [1.10, true], \"b\": null}', E'first\\nsecond')"),
                 QStringLiteral("CREATE TABLE %1.needy (id int PRIMARY KEY, qty int NOT NULL)"),
                 QStringLiteral("CREATE TABLE %1.even (id int PRIMARY KEY)"),
                 QStringLiteral("INSERT INTO %1.even SELECT generate_series(1, 1000)"),
                 QStringLiteral("CREATE TABLE %1.orders (id int PRIMARY KEY, status text)"),
                 QStringLiteral("INSERT INTO %1.orders SELECT n, (ARRAY['new', 'paid', "
                                "'sent'])[n % 3 + 1] FROM generate_series(1, 1500) n"),
             })
            run(*admin, sql.arg(schema));
        ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        ws->setSelectedScreen(WorkspaceScreenID::data());
    }
    void TearDown() override {
        view.reset();
        if (admin)
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
        WorkspaceTest::TearDown();
    }

    // Selects the table, builds its screen and waits for the first page.
    DataBrowseModel* open(const QString& table) {
        for (const RelationInfo& relation : ws->relationsBySchema().value(schema))
            if (relation.name == table)
                ws->select(relation);
        DataBrowseModel* model = DataBrowseModel::of(*ws);
        EXPECT_TRUE(model && model->relation().name == table);
        if (!model)
            return nullptr;
        EXPECT_TRUE(waitUntil([&] { return !model->isLoading() && !model->columns().isEmpty(); }));
        view = std::make_unique<DataBrowseView>(*model);
        view->resize(900, 600);
        return model;
    }
    template <typename T> T* child(const char* name) const {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString rangeText() const { return child<QLabel>("page-range")->text(); }
    void waitIdle(DataBrowseModel* model) {
        EXPECT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    }
    void doubleClickCell(int row, int column) {
        ResultGridView* grid = view->grid();
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    qsizetype logged() const { return ws->sessionLog().entries().size(); }
    QString lastLogged() const { return ws->sessionLog().entries().last().statement; }
    QString value(const QString& sql) { return firstText(run(*admin, sql.arg(schema))); }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    WorkspaceModel* ws = nullptr;
    std::unique_ptr<DataBrowseView> view;
};

TEST_F(DataViewFixture, PagesMoveAndThePageSizeStartsOver) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    StatusBar status(*ws);
    EXPECT_EQ(view->grid()->model()->rowCount(), 500);
    EXPECT_EQ(rangeText(), QStringLiteral("1–500"));
    const QString line = status.findChild<QLabel*>("data-status")->text();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Rows 1–500 "))) << qPrintable(line);
    EXPECT_FALSE(child<QToolButton>("prev-page")->isEnabled());

    child<QToolButton>("next-page")->click();
    waitIdle(model);
    child<QPushButton>("count-rows")->click();
    ASSERT_TRUE(waitUntil([&] { return model->exactCount().has_value(); }));
    EXPECT_EQ(rangeText(), QStringLiteral("501–1000"));
    EXPECT_TRUE(model->statusText().startsWith("Rows 501–1000 of 1200"))
        << qPrintable(model->statusText());
    EXPECT_EQ(view->grid()->model()->index(0, 0).data().toString(), QStringLiteral("501"));
    EXPECT_TRUE(child<QToolButton>("prev-page")->isEnabled());

    auto* sizes = child<QComboBox>("page-size");
    sizes->setCurrentIndex(sizes->findData(qint64(100)));
    emit sizes->activated(sizes->currentIndex());
    waitIdle(model);
    EXPECT_EQ(model->offset(), 0);
    EXPECT_EQ(rangeText(), QStringLiteral("1–100"));
    EXPECT_EQ(AppSettings::defaultPageSize(), 500); // the setting is not changed
}

// Sorted on a column full of ties, the pages still show every row once.
TEST_F(DataViewFixture, SortedPagesShowEveryRowOnce) {
    DataBrowseModel* model = open(QStringLiteral("orders"));
    model->toggleSort(QStringLiteral("status"));
    waitIdle(model);
    QSet<QString> seen;
    qsizetype shown = 0;
    for (int page = 0; page < 3; ++page) {
        if (page > 0) {
            child<QToolButton>("next-page")->click();
            waitIdle(model);
        }
        ASSERT_EQ(model->offset(), page * 500);
        for (const ResultRow& row : model->rows())
            seen.insert(row.values[0].displayText());
        shown += model->rows().size();
    }
    EXPECT_EQ(shown, 1500);
    EXPECT_EQ(seen.size(), 1500);
}

TEST_F(DataViewFixture, RefreshShortcutReloadsTheFirstPage) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    await(model->nextPage());
    waitIdle(model);
    ASSERT_EQ(model->offset(), 500);
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->grid()->setFocus();
    QTest::keyClick(view->grid(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    waitIdle(model);
    EXPECT_EQ(model->offset(), 0);
    EXPECT_EQ(rangeText(), QStringLiteral("1–500"));
}

TEST_F(DataViewFixture, AKeylessTableExplainsWhyItIsReadOnly) {
    open(QStringLiteral("keyless"));
    EXPECT_FALSE(child<QToolButton>("insert-row")->isEnabled());
    EXPECT_EQ(child<QToolButton>("insert-row")->toolTip(),
              QStringLiteral("Table has no stable key — read-only"));
    EXPECT_FALSE(child<QToolButton>("delete-rows")->isEnabled());
    view->show();
    doubleClickCell(0, 1);
    ASSERT_TRUE(view->readOnlyAlert());
    EXPECT_EQ(view->readOnlyAlert()->windowTitle(), QStringLiteral("This table is read-only"));
    EXPECT_FALSE(view->cellViewer());
}

TEST_F(DataViewFixture, AMovedRuleTakesTheNewColumnsOperators) {
    DataBrowseModel* model = open(QStringLiteral("flags"));
    view->addFilterRule();
    EXPECT_TRUE(model->filtersEnabled());
    ASSERT_EQ(view->ruleRows().size(), 1);
    FilterRuleRow* row = view->ruleRows().first();
    EXPECT_EQ(row->operatorPicker()->currentText(), QStringLiteral("is true"));
    EXPECT_TRUE(row->valueField()->isHidden());

    row->columnPicker()->setCurrentText(QStringLiteral("note"));
    emit row->columnPicker()->activated(row->columnPicker()->currentIndex());
    const FilterRule rule = model->filterRules().first();
    EXPECT_EQ(rule.column, QStringLiteral("note"));
    EXPECT_EQ(rule.columnKind, PGTypeKind::text);
    EXPECT_EQ(rule.op, operatorsFor(PGTypeKind::text).first());
    row = view->ruleRows().first();
    EXPECT_GE(row->operatorPicker()->findText(QStringLiteral("contains")), 0);
    EXPECT_FALSE(row->valueField()->isHidden());

    // The rule filters on its new column.
    row->operatorPicker()->setCurrentText(QStringLiteral("contains"));
    emit row->operatorPicker()->activated(row->operatorPicker()->currentIndex());
    row->valueField()->setText(QStringLiteral("zz"));
    emit row->valueField()->textEdited(QStringLiteral("zz"));
    emit row->valueField()->returnPressed();
    waitIdle(model);
    EXPECT_FALSE(model->error()) << qPrintable(model->error().value_or(""));
    EXPECT_TRUE(model->rows().isEmpty());
}

TEST_F(DataViewFixture, DeleteAsksFirstAndRemovesTheSelectedRows) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    auto* remove = child<QToolButton>("delete-rows");
    EXPECT_FALSE(remove->isEnabled());
    model->setSelectedRowIndices({6, 1});
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_TRUE(view->deleteConfirmation());
    EXPECT_EQ(view->deleteConfirmation()->text(), QStringLiteral("Delete 2 row(s)?"));
    view->deleteConfirmation()->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.big")), QStringLiteral("1200"));

    remove->click();
    ASSERT_TRUE(view->deleteConfirmation());
    view->deleteConfirmation()->findChild<QPushButton*>("delete-confirm")->click();
    ASSERT_TRUE(waitUntil([&] {
        return value(QStringLiteral("SELECT count(*) FROM %1.big")) == QStringLiteral("1198");
    }));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.big WHERE id IN (2, 7)")),
              QStringLiteral("0"));
    waitIdle(model);
}

// After a delete or an edit that moves rows, the selection names the rows the user picked or
// none: never the row that took a deleted one's place.
TEST_F(DataViewFixture, ASelectionNeverOutlivesItsRows) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    auto* remove = child<QToolButton>("delete-rows");
    view->grid()->selectRow(0); // id 1
    ASSERT_EQ(model->selectedRowIndices(), QSet<int>{0});
    remove->click();
    ASSERT_TRUE(view->deleteConfirmation());
    view->deleteConfirmation()->findChild<QPushButton*>("delete-confirm")->click();
    ASSERT_TRUE(waitUntil([&] {
        return value(QStringLiteral("SELECT count(*) FROM %1.big WHERE id = 1")) ==
               QStringLiteral("0");
    }));
    // The row is gone from the table before the page that no longer shows it arrives.
    const auto idAt = [&](int row) { return model->rows()[row].values[0].displayText(); };
    ASSERT_TRUE(waitUntil(
        [&] { return !model->isLoading() && !model->rows().isEmpty() && idAt(0) == "2"; }));
    EXPECT_TRUE(model->selectedRowIndices().isEmpty());
    EXPECT_TRUE(view->grid()->selectedRowIndexes().isEmpty());
    EXPECT_FALSE(remove->isEnabled());
    remove->click(); // what a second Delete would have removed
    EXPECT_FALSE(view->deleteConfirmation() && view->deleteConfirmation()->isVisible());
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.big WHERE id = 2")),
              QStringLiteral("1"));

    // Sorted by name, an edit moves rows: the selection follows the edited row by its key.
    QSettings().setValue(AppSettings::showEditPreviewKey, false);
    model->toggleSort(QStringLiteral("name"));
    waitIdle(model);
    const int row100 = [&] {
        for (int i = 0; i < model->rows().size(); ++i)
            if (idAt(i) == QStringLiteral("100"))
                return i;
        return -1;
    }();
    ASSERT_GE(row100, 0);
    view->grid()->selectRow(row100);
    view->grid()->input().onEdit(row100, 1, QStringLiteral("row 0")); // sorts first now
    ASSERT_TRUE(waitUntil([&] {
        return value(QStringLiteral("SELECT name FROM %1.big WHERE id = 100")) ==
               QStringLiteral("row 0");
    }));
    waitIdle(model);
    ASSERT_TRUE(waitUntil([&] { return !model->rows().isEmpty() && idAt(0) == "100"; }));
    EXPECT_EQ(model->selectedRowIndices(), QSet<int>{0});
    EXPECT_EQ(view->grid()->selectedRowIndexes(), QList<int>{0});
}

// An edit typed into the grid leaves the cursor on the edited row: where an unsorted page keeps
// it, where a sort moves it on the page, and where a new key moves it; a row the edit takes off
// the page leaves the cursor on no row rather than on the one that took its place.
TEST_F(DataViewFixture, TheCursorStaysOnTheEditedRow) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    QSettings().setValue(AppSettings::showEditPreviewKey, false);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ResultGridView* grid = view->grid();
    const auto idAt = [&](int row) { return model->rows().value(row).values.value(0); };
    const auto rowOf = [&](qint64 id) {
        for (int i = 0; i < model->rows().size(); ++i)
            if (idAt(i) == PGValue::integer(id))
                return i;
        return -1;
    };
    // Types the text into the cell as the user does and waits for the page read after the edit.
    const auto type = [&](int row, int column, const QString& text, const QString& check) {
        grid->scrollTo(grid->model()->index(row, column));
        const QPoint cell = grid->visualRect(grid->model()->index(row, column)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QApplication::processEvents();
        auto* field = grid->findChild<QLineEdit*>(QStringLiteral("cell-editor"));
        if (!field)
            return false;
        field->selectAll();
        QTest::keyClicks(field, text);
        const qsizetype before = logged();
        QTest::keyClick(field, Qt::Key_Return);
        return waitUntil(
                   [&] { return logged() > before && value(check) == QStringLiteral("1"); }) &&
               waitUntil([&] { return !model->isLoading(); });
    };
    const auto cursorID = [&] { // the id of the cursor's row
        const QModelIndex current = grid->currentIndex();
        EXPECT_EQ(current.row(), model->currentRow());
        return current.isValid() ? idAt(current.row()).displayText() : QStringLiteral("none");
    };

    // Unsorted: the page keeps the key's order, the cursor its row and column.
    ASSERT_TRUE(
        type(2, 1, QStringLiteral("renamed"),
             QStringLiteral("SELECT count(*) FROM %1.big WHERE id = 3 AND name = 'renamed'")));
    EXPECT_EQ(rowOf(3), 2);
    EXPECT_EQ(cursorID(), QStringLiteral("3"));
    EXPECT_EQ(grid->currentIndex().column(), 1);

    // A new key moves the row to the top: it is found by the key it now has.
    ASSERT_TRUE(type(2, 0, QStringLiteral("0"),
                     QStringLiteral("SELECT count(*) FROM %1.big WHERE id = 0")));
    EXPECT_EQ(rowOf(0), 0);
    EXPECT_EQ(cursorID(), QStringLiteral("0"));
    EXPECT_EQ(grid->currentIndex().column(), 0);

    // Sorted by name, the edit moves the row to the top: the cursor goes with it.
    model->toggleSort(QStringLiteral("name"));
    waitIdle(model);
    const PGValue moved = idAt(300);
    ASSERT_TRUE(moved.toInt());
    ASSERT_TRUE(type(300, 1, QStringLiteral("a first"),
                     QStringLiteral("SELECT count(*) FROM %1.big WHERE id = ") +
                         moved.displayText() + QStringLiteral(" AND name = 'a first'")));
    EXPECT_EQ(idAt(0), moved);
    EXPECT_EQ(cursorID(), moved.displayText());
    EXPECT_EQ(grid->currentIndex().column(), 1);

    // Renamed past the page's end: no cursor, not the row that took its place.
    ASSERT_TRUE(type(0, 1, QStringLiteral("zzz"),
                     QStringLiteral("SELECT count(*) FROM %1.big WHERE name = 'zzz'")));
    EXPECT_EQ(rowOf(*moved.toInt()), -1);
    EXPECT_EQ(cursorID(), QStringLiteral("none"));
}

// The user saves one cell and at once types into another row's cell; the save's page read then
// sorts the first row to the top, moving every row above it down by one. What was typed is saved
// to the row it was typed into, not to the one that took its place on the screen.
TEST_F(DataViewFixture, TypingWhileAnEarlierEditReloadsStaysWithItsRow) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    QSettings().setValue(AppSettings::showEditPreviewKey, false);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ResultGridView* grid = view->grid();
    model->toggleSort(QStringLiteral("name"));
    waitIdle(model);
    const auto idAt = [&](int row) { return model->rows().value(row).values.value(0); };
    const auto openEditorAt = [&](int row) -> QLineEdit* {
        const QModelIndex index = grid->model()->index(row, 1);
        grid->scrollTo(index);
        const QPoint cell = grid->visualRect(index).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        auto* field = qobject_cast<QLineEdit*>(grid->indexWidget(index));
        if (field)
            field->selectAll();
        return field;
    };
    const PGValue first = idAt(300);
    const PGValue typedInto = idAt(100);
    ASSERT_TRUE(first.toInt() && typedInto.toInt());

    // The first save waits on a lock held here until the second cell is typed into: a save and
    // page read answered at once would have the user type into the page already reordered.
    run(*admin, QStringLiteral("BEGIN"));
    run(*admin, QStringLiteral("SELECT 1 FROM %1.big WHERE id = %2 FOR UPDATE")
                    .arg(schema, first.displayText()));
    QLineEdit* field = openEditorAt(300);
    if (field) {
        QTest::keyClicks(field, QStringLiteral("a first"));
        QTest::keyClick(field, Qt::Key_Return);
        QApplication::processEvents(); // the save is sent
        field = openEditorAt(100);
    }
    if (field)
        QTest::keyClicks(field, QStringLiteral("typed here"));
    run(*admin, QStringLiteral("ROLLBACK"));
    ASSERT_NE(field, nullptr);

    ASSERT_TRUE(waitUntil([&] { return idAt(0) == first && !model->isLoading(); }))
        << qPrintable(model->error().value_or(QString()));
    EXPECT_EQ(idAt(101).displayText(), typedInto.displayText());
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.big WHERE name = 'typed here'")),
              QStringLiteral("0"));
    // The editor went with its row; Return saves what it holds there.
    auto* moved = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(101, 1)));
    EXPECT_NE(moved, nullptr);
    if (moved) {
        EXPECT_EQ(moved->text(), QStringLiteral("typed here"));
        QTest::keyClick(moved, Qt::Key_Return);
    }
    ASSERT_TRUE(waitUntil([&] {
        return value(QStringLiteral("SELECT count(*) FROM %1.big WHERE name = 'typed here'")) ==
                   QStringLiteral("1") &&
               !model->isLoading();
    }));
    EXPECT_EQ(value(QStringLiteral("SELECT id FROM %1.big WHERE name = 'typed here'")),
              typedInto.displayText());
    EXPECT_EQ(value(QStringLiteral("SELECT id FROM %1.big WHERE name = 'a first'")),
              first.displayText());
}

// A Data screen closed while a cell is being typed into (its workspace going away) leaves at
// once: the typed text, never confirmed, is not saved, and nothing runs on for the closed screen.
TEST_F(DataViewFixture, AScreenClosedWhileACellIsTypedIntoSavesNothing) {
    DataBrowseModel* model = open(QStringLiteral("big"));
    QSettings().setValue(AppSettings::showEditPreviewKey, false);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ResultGridView* grid = view->grid();
    const QModelIndex index = grid->model()->index(3, 1);
    const QPoint cell = grid->visualRect(index).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
    auto* field = qobject_cast<QLineEdit*>(grid->indexWidget(index));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("never confirmed"));
    ASSERT_TRUE(field->hasFocus());
    view.reset();
    waitIdle(model);
    (void)await(ws->session()->execute(QStringLiteral("SELECT 1"))); // after any UPDATE sent
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.big WHERE name = 'never confirmed'")),
              QStringLiteral("0"));
}

TEST_F(DataViewFixture, InsertSheetSendsOneRowAndKeepsErrors) {
    DataBrowseModel* model = open(QStringLiteral("filled"));
    child<QToolButton>("insert-row")->click();
    ASSERT_TRUE(view->insertSheet());
    InsertRowSheet* sheet = view->insertSheet();
    QPointer<InsertRowSheet> gone(sheet);
    for (const QString& column :
         {QStringLiteral("id"), QStringLiteral("note"), QStringLiteral("at")})
        EXPECT_EQ(sheet->mode(column), InsertRowSheet::FieldMode::useDefault) << qPrintable(column);
    sheet->findChild<QPushButton*>("insert-confirm")->click();
    ASSERT_TRUE(waitUntil([&] { return !gone; }));
    EXPECT_TRUE(lastLogged().endsWith(QStringLiteral("DEFAULT VALUES")))
        << qPrintable(lastLogged());
    waitIdle(model);

    // Two Returns while the first insert runs add one row.
    child<QToolButton>("insert-row")->click();
    sheet = view->insertSheet();
    gone = sheet;
    auto* note = sheet->findChild<QLineEdit*>("insert-field-note");
    note->setText(QStringLiteral("twice"));
    emit note->textEdited(QStringLiteral("twice"));
    EXPECT_EQ(sheet->mode(QStringLiteral("note")), InsertRowSheet::FieldMode::value);
    emit note->returnPressed();
    EXPECT_FALSE(sheet->findChild<QPushButton*>("insert-confirm")->isEnabled());
    emit note->returnPressed();
    // On failure, what the workspace sent says which step went wrong.
    const auto sent = [&] {
        QStringList lines;
        for (const auto& entry : ws->sessionLog().entries())
            lines << entry.statement;
        return lines.join(QLatin1Char('\n')).toStdString();
    };
    ASSERT_TRUE(waitUntil([&] { return !gone; })) << sent();
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.filled WHERE note = 'twice'")),
              QStringLiteral("1"))
        << sent();

    // A Return that arrives while the sheet closes after its insert (as when the insert finished
    // before the second key was handled) adds nothing either.
    waitIdle(model);
    child<QToolButton>("insert-row")->click();
    sheet = view->insertSheet();
    gone = sheet;
    note = sheet->findChild<QLineEdit*>("insert-field-note");
    sheet->setText(QStringLiteral("note"), QStringLiteral("late"));
    QObject::connect(sheet, &QDialog::accepted, note, [note] { emit note->returnPressed(); });
    emit note->returnPressed();
    ASSERT_TRUE(waitUntil([&] { return !gone; })) << sent();
    waitIdle(model);
    (void)await(ws->session()->execute(QStringLiteral("SELECT 1"))); // after any INSERT sent before
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.filled WHERE note = 'late'")),
              QStringLiteral("1"))
        << sent();
}

// Tab in a value field goes to the next row's value field, so what is typed after it lands
// there, not in the mode box between; Shift+Tab reaches the mode box, a NULL row's field is
// passed over, and Return sends the row.
TEST_F(DataViewFixture, TabInTheInsertSheetGoesFromValueToValue) {
    open(QStringLiteral("filled"));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    child<QToolButton>("insert-row")->click();
    InsertRowSheet* sheet = view->insertSheet();
    ASSERT_TRUE(sheet);
    QPointer<InsertRowSheet> gone(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    const auto field = [&](const char* column) {
        return sheet->findChild<QLineEdit*>(QStringLiteral("insert-field-") + column);
    };
    const auto modeBox = [&](const char* column) {
        return sheet->findChild<QComboBox*>(QStringLiteral("insert-mode-") + column);
    };
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field("id"); }));
    // Keys go where the focus is, as the user's do.
    const auto type = [](const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };

    type(QStringLiteral("7"));
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field("note"));
    type(QStringLiteral("nine"));
    EXPECT_EQ(field("note")->text(), QStringLiteral("nine"));
    EXPECT_EQ(sheet->mode(QStringLiteral("note")), InsertRowSheet::FieldMode::value);
    EXPECT_EQ(modeBox("note")->currentText(), QStringLiteral("Value"));

    // Back to the mode box: choosing NULL there takes the row's field out of the Tab order.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), modeBox("note"));
    press(Qt::Key_Up); // Value → NULL
    EXPECT_EQ(sheet->mode(QStringLiteral("note")), InsertRowSheet::FieldMode::null);
    EXPECT_FALSE(field("note")->isEnabled());
    EXPECT_EQ(field("note")->text(), QStringLiteral("nine")) << "kept for a later Value";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), field("id"));
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field("at"));
    type(QStringLiteral("2024-01-02 03:04:05+00"));
    EXPECT_EQ(sheet->mode(QStringLiteral("at")), InsertRowSheet::FieldMode::value);
    // Past the last field, Tab leaves the rows as before.
    press(Qt::Key_Tab);
    EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    EXPECT_FALSE(qobject_cast<QComboBox*>(QApplication::focusWidget()));

    // Choosing Value again gives the row its text back; Tab goes on to the row's field.
    modeBox("note")->setFocus();
    press(Qt::Key_Down); // NULL → Value
    EXPECT_EQ(sheet->mode(QStringLiteral("note")), InsertRowSheet::FieldMode::value);
    EXPECT_TRUE(field("note")->isEnabled());
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), field("note"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !gone; })) << qPrintable(sheet->error().value_or(""));
    EXPECT_EQ(
        value(QStringLiteral("SELECT concat_ws(' | ', id, note, extract(epoch FROM at)::bigint) "
                             "FROM %1.filled")),
        QStringLiteral("7 | nine | 1704164645"));
}

// The Return that comes as the insert sheet closes (the second of two quick ones) belongs to the
// sheet: it never opens an editor on the grid's selected row. A Return after a pause does.
TEST_F(DataViewFixture, AClosingSheetKeepsItsKeysFromTheGrid) {
    DataBrowseModel* model = open(QStringLiteral("docs"));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ResultGridView* grid = view->grid();
    const auto editing = [grid] { // an editor is open on some cell
        const QAbstractItemModel* cells = grid->model();
        for (int row = 0; row < cells->rowCount(); ++row)
            for (int column = 0; column < cells->columnCount(); ++column)
                if (grid->indexWidget(cells->index(row, column)))
                    return true;
        return false;
    };
    grid->selectRow(0);
    ASSERT_EQ(model->selectedRowIndices(), QSet<int>{0});

    child<QToolButton>("insert-row")->click();
    InsertRowSheet* sheet = view->insertSheet();
    ASSERT_TRUE(sheet);
    QPointer<InsertRowSheet> gone(sheet);
    auto* id = sheet->findChild<QLineEdit*>("insert-field-id");
    QTest::keyClicks(id, QStringLiteral("2"));
    QObject::connect(sheet, &QDialog::finished, grid, [grid] {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
    });
    QTest::keyClick(id, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !gone; }));
    EXPECT_FALSE(editing());
    waitIdle(model);
    EXPECT_EQ(value(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM %1.docs")),
              QStringLiteral("1,2"));

    QPointer<QObject> guard = view->findChild<QObject*>(SheetKeyGuard::objectNameValue);
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    grid->selectRow(0);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_TRUE(editing());
}

// A table of exactly two full pages: the second is the last one, and no page past the last row
// is ever shown, also when the rows under the page are deleted.
TEST_F(DataViewFixture, NoPageIsShownPastTheLastRow) {
    DataBrowseModel* model = open(QStringLiteral("even"));
    auto* next = child<QToolButton>("next-page");
    EXPECT_EQ(rangeText(), QStringLiteral("1–500"));
    ASSERT_TRUE(next->isEnabled());
    next->click();
    waitIdle(model);
    EXPECT_EQ(rangeText(), QStringLiteral("501–1000"));
    EXPECT_FALSE(next->isEnabled());
    await(model->nextPage());
    EXPECT_EQ(model->offset(), 500);
    EXPECT_EQ(rangeText(), QStringLiteral("501–1000"));

    // The whole last page deleted from the screen: it shows the page before instead.
    QList<int> all(500);
    std::iota(all.begin(), all.end(), 0);
    await(model->deleteRows(model->keySnapshots(all)));
    waitIdle(model);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.even")), QStringLiteral("500"));
    EXPECT_EQ(model->offset(), 0);
    EXPECT_EQ(rangeText(), QStringLiteral("1–500"));
    EXPECT_FALSE(next->isEnabled());

    // Everything deleted elsewhere: no rows, no range of them, no page to move to.
    run(*admin, QStringLiteral("DELETE FROM %1.even").arg(schema));
    await(model->load());
    EXPECT_EQ(rangeText(), QStringLiteral("0–0"));
    EXPECT_TRUE(model->statusText().startsWith(QStringLiteral("Rows 0–0")))
        << qPrintable(model->statusText());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(child<QToolButton>("prev-page")->isEnabled());
}

TEST_F(DataViewFixture, InsertFailuresStayInTheSheet) {
    open(QStringLiteral("needy"));
    child<QToolButton>("insert-row")->click();
    InsertRowSheet* sheet = view->insertSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->initialFocus(), QStringLiteral("id"));
    sheet->setText(QStringLiteral("id"), QStringLiteral("1"));
    sheet->insert(); // qty '' is not an integer
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    EXPECT_TRUE(sheet->error()->contains(QStringLiteral("integer"))) << qPrintable(*sheet->error());
    EXPECT_TRUE(sheet->findChild<QLabel*>("insert-error")->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->findChild<QPushButton*>("insert-confirm")->isEnabled());

    // Without a session the sheet stays open with the error too.
    await(ws->disconnect());
    sheet->setText(QStringLiteral("qty"), QStringLiteral("3"));
    sheet->insert();
    ASSERT_TRUE(waitUntil([&] { return sheet->error() == QStringLiteral("Not connected."); }))
        << qPrintable(sheet->error().value_or(""));
    EXPECT_TRUE(view->insertSheet());
}

TEST_F(DataViewFixture, CellViewerIndentsJSONAndSavesOnlyChanges) {
    DataBrowseModel* model = open(QStringLiteral("docs"));
    view->show();
    doubleClickCell(0, 2); // a text with a line break is not edited in place
    ASSERT_TRUE(view->cellViewer());
    EXPECT_EQ(view->cellViewer()->text(), QStringLiteral("first\nsecond"));
    view->cellViewer()->close();

    view->openCellViewer(0, 1);
    CellViewerSheet* viewer = view->cellViewer();
    ASSERT_TRUE(viewer);
    // Keys sorted, the duplicate "b" kept in its place among equals, numbers as stored.
    EXPECT_EQ(viewer->text(), QStringLiteral("{\n  \"a\": [\n    1.10,\n    true\n  ],\n"
                                             "  \"b\": 12345678901234567890,\n  \"b\": null\n}"));
    const qsizetype before = logged();
    viewer->findChild<QPushButton*>("cell-save")->click();
    EXPECT_FALSE(view->editPreview());
    waitIdle(model);
    EXPECT_EQ(logged(), before);

    // A change goes through the preview as an UPDATE of exactly the typed text.
    view->openCellViewer(0, 1);
    view->cellViewer()->setText(QStringLiteral("{ \"n\": 1.10 }"));
    view->cellViewer()->save();
    ASSERT_TRUE(view->editPreview());
    view->editPreview()->executeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return logged() == before + 1; }));
    waitIdle(model);
    EXPECT_EQ(value(QStringLiteral("SELECT body::text FROM %1.docs")),
              QStringLiteral("{ \"n\": 1.10 }"));
}

TEST_F(DataViewFixture, DontAskAgainCommitsLaterEditsAtOnce) {
    DataBrowseModel* model = open(QStringLiteral("docs"));
    const qsizetype before = logged();
    view->grid()->input().onEdit(0, 2, QStringLiteral("one"));
    ASSERT_TRUE(view->editPreview());
    EditPreviewSheet* preview = view->editPreview();
    EXPECT_FALSE(preview->dontAskAgain()->isChecked());
    EXPECT_TRUE(preview->findChild<QPlainTextEdit*>("edit-preview-statement")
                    ->toPlainText()
                    .contains(QStringLiteral("'one'")));
    preview->dontAskAgain()->setChecked(true);
    EXPECT_FALSE(QSettings().value(AppSettings::showEditPreviewKey).toBool());
    preview->cancelButton()->click();
    EXPECT_EQ(logged(), before); // the cancelled edit is not run

    view->grid()->input().onEdit(0, 2, QStringLiteral("two"));
    EXPECT_FALSE(view->editPreview()); // no sheet, not even the closed one
    ASSERT_TRUE(waitUntil([&] { return logged() == before + 1; }));
    waitIdle(model);
    EXPECT_EQ(value(QStringLiteral("SELECT memo FROM %1.docs")), QStringLiteral("two"));
}

} // namespace

TEST(CellViewerSheet, IndentsJSONWithSortedKeysKeepingEveryToken) {
    const struct {
        const char* text;
        std::optional<QString> indented;
    } cases[] = {
        {"42", QStringLiteral("42")},
        {" \"a\\u00e9\" ", QStringLiteral("\"a\\u00e9\"")},
        {"[]", QStringLiteral("[]")},
        {"{\"z\":1,\"a\":{}}", QStringLiteral("{\n  \"a\": {},\n  \"z\": 1\n}")},
        // nested objects sorted too; numbers and strings exactly as written
        {"{\"b\":[{\"y\":1.10,\"x\":12345678901234567890}],\"a\":\"\\u00e9\"}",
         QStringLiteral("{\n  \"a\": \"\\u00e9\",\n  \"b\": [\n    {\n      \"x\": "
                        "12345678901234567890,\n      \"y\": 1.10\n    }\n  ]\n}")},
        // duplicate keys stay, in their order among equals
        {"{\"k\":2,\"a\":0,\"k\":1}", QStringLiteral("{\n  \"a\": 0,\n  \"k\": 2,\n  \"k\": 1\n}")},
        // an escaped key sorts by the text it stands for: \u0062 is b
        {"{\"c\":1,\"\\u0062\":2,\"a\":3}",
         QStringLiteral("{\n  \"a\": 3,\n  \"\\u0062\": 2,\n  \"c\": 1\n}")},
        // case matters: upper-case letters sort before lower-case ones
        {"{\"b\":1,\"B\":2}", QStringLiteral("{\n  \"B\": 2,\n  \"b\": 1\n}")},
        {"[-0.5e+3, 1E2]", QStringLiteral("[\n  -0.5e+3,\n  1E2\n]")},
        {"{", std::nullopt},
        {"[1,]", std::nullopt},
        {"01", std::nullopt},
        {"{\"a\" 1}", std::nullopt},
        {"\"tab\there\"", std::nullopt},
        {"nul", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellViewerSheet::indentedJSON(QString::fromUtf8(c.text)), c.indented) << c.text;
}

TEST(CellViewerSheet, ReadOnlyWithoutAModel) {
    CellViewerSheet sheet(
        CellViewerContext::readOnly(PGValue::string(QStringLiteral("SELECT 1")), std::nullopt),
        [](std::optional<QString>) { ADD_FAILURE() << "saved"; });
    EXPECT_FALSE(sheet.isEditable());
    EXPECT_FALSE(sheet.findChild<QPushButton*>("cell-save"));
    EXPECT_FALSE(sheet.findChild<QCheckBox*>("cell-set-null"));
    EXPECT_EQ(sheet.findChild<QLabel*>("cell-column")->text(), QStringLiteral("Cell"));
    EXPECT_EQ(sheet.text(), QStringLiteral("SELECT 1"));
    sheet.save();
}

TEST(CellViewerSheet, ExpectedDimensionsComeFromTheTypeName) {
    EXPECT_EQ(CellViewerSheet::expectedDimensions(QStringLiteral("vector(1536)")), 1536);
    EXPECT_EQ(CellViewerSheet::expectedDimensions(QStringLiteral("vector")), std::nullopt);
    EXPECT_EQ(CellViewerSheet::expectedDimensions(QStringLiteral("vector()")), std::nullopt);
    EXPECT_EQ(CellViewerSheet::expectedDimensions(QStringLiteral("x)3(")), std::nullopt);
}

// The "Vector" menu of a table with vector columns. The test server has no pgvector: a domain
// named vector gives the columns the type name the menu looks for, and the histogram's distance
// operator then fails on the server.
TEST_F(DataViewFixture, VectorMenuOpensTheToolsOfEachVectorColumn) {
    run(*admin, QStringLiteral("DO $$ BEGIN CREATE DOMAIN public.vector AS real[]; "
                               "EXCEPTION WHEN duplicate_object THEN NULL; END $$"));
    run(*admin, QStringLiteral("CREATE TABLE %1.vecs (id int PRIMARY KEY, embedding vector, "
                               "note text, summary_vec vector)")
                    .arg(schema));
    run(*admin,
        QStringLiteral("INSERT INTO %1.vecs VALUES (1, '{1,2,3}', 'a', '{1,0,0}')").arg(schema));
    run(*admin, QStringLiteral("CREATE INDEX vecs_embedding ON %1.vecs (embedding)").arg(schema));
    ASSERT_EQ(await(ws->reloadSidebar()), std::nullopt);
    ASSERT_TRUE(open(QStringLiteral("vecs")));
    QToolButton* button = child<QToolButton>("vector-tools");
    EXPECT_FALSE(button->isHidden());
    QStringList items;
    for (const QAction* action : button->menu()->actions()) {
        items << action->text();
        // Finding similar rows waits for a selected row; the tools need none.
        if (!action->isSeparator()) {
            EXPECT_EQ(action->isEnabled(), !action->text().startsWith("Find Similar Rows"))
                << qPrintable(action->text());
        }
    }
    ASSERT_EQ(items,
              QStringList({"Recall lab — embedding…", "Distance histogram — embedding…",
                           "Recall lab — summary_vec…", "Distance histogram — summary_vec…", "",
                           "Find Similar Rows — embedding…", "Find Similar Rows — summary_vec…"}));

    button->menu()->actions()[0]->trigger();
    ASSERT_TRUE(waitUntil([&] { return view->toolSheet<RecallLabSheet>() != nullptr; }));
    RecallLabModel& lab = view->toolSheet<RecallLabSheet>()->model();
    EXPECT_EQ(lab.vectorColumn().name, "embedding");
    ASSERT_EQ(lab.indexes().size(), 2); // read from the catalog: the key and the btree
    EXPECT_EQ(lab.indexInfo(), std::nullopt);
    EXPECT_FALSE(
        view->toolSheet<RecallLabSheet>()->findChild<QPushButton*>("recall-lab-run")->isEnabled());
    view->toolSheet<RecallLabSheet>()->close();

    button->menu()->actions()[3]->trigger();
    ASSERT_TRUE(waitUntil([&] { return view->toolSheet<DistanceHistogramSheet>() != nullptr; }));
    DistanceHistogramModel& histogram = view->toolSheet<DistanceHistogramSheet>()->model();
    EXPECT_EQ(histogram.vectorColumn().name, "summary_vec");
    // Shown, it measures at once, on a connection of its own.
    ASSERT_TRUE(waitUntil([&] { return histogram.error().has_value() && !histogram.isLoading(); }));
    EXPECT_TRUE(histogram.error()->contains("operator does not exist"))
        << qPrintable(*histogram.error());
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);
    view->toolSheet<DistanceHistogramSheet>()->close();
}

namespace {

// Writes data-screen.png, edit-preview.png and cell-viewer-json.png into VORN_SCREENSHOT_DIR.
TEST_F(DataViewFixture, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    useBundledIconThemeFallback();
    DataBrowseModel* model = open(QStringLiteral("big"));
    view->resize(960, 560);
    view->addFilterRule();
    FilterRuleRow* row = view->ruleRows().first();
    row->chooseColumn(QStringLiteral("name"));
    view->ruleRows().first()->chooseOperator(FilterOperator::endsWith);
    QList<FilterRule> rules = model->filterRules();
    rules.first().value = QStringLiteral("7");
    model->setFilterRules(rules);
    view->reload();
    waitIdle(model);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::qWait(100);
    ASSERT_TRUE(view->grab().save(folder + "/data-screen.png"));

    view->grid()->input().onEdit(0, 1, QStringLiteral("row 7, renamed"));
    ASSERT_TRUE(view->editPreview());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->editPreview()));
    QTest::qWait(100);
    ASSERT_TRUE(view->editPreview()->grab().save(folder + "/edit-preview.png"));
    view->editPreview()->close();

    DataBrowseModel* docs = open(QStringLiteral("docs"));
    ASSERT_TRUE(docs);
    view->show();
    view->openCellViewer(0, 1);
    ASSERT_TRUE(view->cellViewer());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->cellViewer()));
    QTest::qWait(100);
    ASSERT_TRUE(view->cellViewer()->grab().save(folder + "/cell-viewer-json.png"));
}

} // namespace
