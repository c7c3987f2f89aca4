/*
 * Tests the history sheet in two layers: its static filter and duration formatting on plain entry
 * lists, then a live sheet over a workspace whose application records history through app. Rows
 * are listed newest first. Typing in the filter field narrows them, and the narrowing still holds
 * as new entries arrive. Inserting a query writes it into the active query tab's SQL, then hides
 * and accepts the dialog. Escape in the filter field rejects it.
 */
#include "app/query/HistorySheet.h"

#include "app/workspace/QueryTabModel.h"

#include "support/WorkspaceTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>

namespace vorn {
namespace {

// Each call gets a fresh id and the current UTC time, so two entries with equal SQL are still
// distinct.
QueryHistoryEntry entry(QString sql, double seconds = 0.01, bool succeeded = true,
                        QString connection = QStringLiteral("local")) {
    QueryHistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql = std::move(sql);
    e.executedAt = QDateTime::currentDateTimeUtc();
    e.durationSeconds = seconds;
    e.succeeded = succeeded;
    e.connectionName = std::move(connection);
    return e;
}

// Keeps the entries' order, so expectations can compare plain string lists.
QStringList sqlOf(const QList<QueryHistoryEntry>& entries) {
    QStringList texts;
    for (const QueryHistoryEntry& e : entries)
        texts.append(e.sql);
    return texts;
}

TEST(HistorySheetFilter, MatchesTheSQLOnlyIgnoringCaseAndUntrimmed) {
    const QList<QueryHistoryEntry> history = {entry("SELECT 1"),
                                              entry("VACUUM", 0, true, "select-db"),
                                              entry("VALUES(1)"), entry("select name FROM t")};
    // The " " case keeps only SQL with a blank inside, so the filter is not trimmed. "select"
    // drops VACUUM even though its connection "select-db" contains it, so only the SQL is
    // searched.
    const struct {
        QString filter;
        QStringList kept;
    } cases[] = {
        {"", {"SELECT 1", "VACUUM", "VALUES(1)", "select name FROM t"}},
        {"select", {"SELECT 1", "select name FROM t"}},
        {"SeLeCt N", {"select name FROM t"}},
        {" ", {"SELECT 1", "select name FROM t"}},
        {"nothing", {}},
    };
    // Streaming the filter names the failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ(sqlOf(HistorySheet::filteredEntries(history, c.filter)), c.kept)
            << qPrintable(c.filter);
}

TEST(HistorySheetFilter, DurationsInWholeMilliseconds) {
    EXPECT_EQ(HistorySheet::durationText(1.5), "1500 ms");
    // 0.0004 s is 0.4 ms, which shows as 0, and 12345.678 s shows with no grouping separators.
    EXPECT_EQ(HistorySheet::durationText(0.0004), "0 ms");
    EXPECT_EQ(HistorySheet::durationText(12345.678), "12345678 ms");
}

class HistorySheetTest : public test::WorkspaceTest {
protected:
    // Every test starts from a workspace built from the Postgres test configuration.
    void SetUp() override {
        WorkspaceTest::SetUp();
        ws = workspace(test::postgresTestConfig());
    }
    // The shown rows' labels of one kind, top first.
    static QStringList labels(const HistorySheet& sheet, const char* name) {
        QStringList texts;
        // Hidden rows are skipped, so the list matches what the filter leaves visible. A row
        // without a label of that name adds an empty string, which keeps the lists aligned row by
        // row.
        for (int row = 0; row < sheet.list()->count(); ++row) {
            if (sheet.list()->isRowHidden(row))
                continue;
            QWidget* widget = sheet.list()->itemWidget(sheet.list()->item(row));
            const auto found = widget->findChildren<QLabel*>(name);
            texts.append(found.isEmpty() ? QString() : found.first()->text());
        }
        return texts;
    }

    WorkspaceModel* ws = nullptr;
};

TEST_F(HistorySheetTest, ListsNewestFirstAndFollowsTheHistory) {
    app->recordHistory(entry("SELECT 1", 1.5));
    app->recordHistory(entry("VACUUM", 0.0004, false, "select-db"));
    HistorySheet sheet(*ws);
    EXPECT_EQ(sqlOf(sheet.shownEntries()), QStringList({"VACUUM", "SELECT 1"}));
    EXPECT_EQ(labels(sheet, "history-duration"), QStringList({"0 ms", "1500 ms"}));
    // A failed entry shows only the ✗ label and a succeeded one only the ✓.
    EXPECT_EQ(labels(sheet, "history-failed"), QStringList({"✗", ""}));
    EXPECT_EQ(labels(sheet, "history-succeeded"), QStringList({"", "✓"}));
    EXPECT_EQ(labels(sheet, "history-connection"), QStringList({"select-db", "local"}));

    QTest::keyClicks(sheet.filterField(), "select");
    EXPECT_EQ(sqlOf(sheet.shownEntries()), QStringList({"SELECT 1"}));
    // An entry recorded while the filter is active shows at once if it matches, at the top.
    app->recordHistory(entry("select 2"));
    EXPECT_EQ(sqlOf(sheet.shownEntries()), QStringList({"select 2", "SELECT 1"}));
    sheet.filterField()->clear();
    EXPECT_EQ(sheet.shownEntries().size(), 3);
}

TEST_F(HistorySheetTest, InsertAppendsAfterAnEmptyLineAndCloses) {
    app->recordHistory(entry("SELECT 42"));
    ws->newQueryTab();
    QueryTabModel* tab = ws->activeQueryTabModel();
    const struct {
        QString before;
        QString after;
    } cases[] = {{"", "SELECT 42"}, {"SELECT 1", "SELECT 1\n\nSELECT 42"}};
    for (const auto& c : cases) {
        tab->setSql(c.before);
        HistorySheet sheet(*ws);
        sheet.show();
        sheet.insertIntoEditor(sheet.shownEntries().first().sql);
        EXPECT_EQ(tab->sql(), c.after);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(tab->hasUnsavedChanges());

    // A double click on the row's SQL inserts too.
    tab->setSql(QString());
    HistorySheet sheet(*ws);
    sheet.show();
    // Waiting for exposure gives the row label a real geometry before it is clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QWidget* row = sheet.list()->itemWidget(sheet.list()->item(0));
    QLabel* sql = row->findChild<QLabel*>("history-sql");
    // (4, 4) lies inside the SQL label's top-left corner.
    QTest::mouseDClick(sql, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(tab->sql(), "SELECT 42");
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(HistorySheetTest, InsertWithoutATabOnlyCloses) {
    app->recordHistory(entry("SELECT 42"));
    HistorySheet sheet(*ws);
    sheet.show();
    sheet.insertIntoEditor(QStringLiteral("SELECT 42"));
    EXPECT_FALSE(sheet.isVisible());
    // With no query tab, inserting creates none.
    EXPECT_TRUE(ws->queryTabs().isEmpty());
}

TEST_F(HistorySheetTest, ContextMenuCopiesAndInserts) {
    app->recordHistory(entry("SELECT 'copied'"));
    ws->newQueryTab();
    HistorySheet sheet(*ws);
    sheet.show();
    // The menu is built for row 0, and the test owns it through unique_ptr.
    std::unique_ptr<QMenu> menu(sheet.contextMenu(0));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Insert into Editor");
    EXPECT_EQ(actions[1]->text(), "Copy");
    // Copy leaves the sheet open; only Insert closes it.
    actions[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "SELECT 'copied'");
    EXPECT_TRUE(sheet.isVisible());
    actions[0]->trigger();
    EXPECT_EQ(ws->activeQueryTabModel()->sql(), "SELECT 'copied'");
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(HistorySheetTest, EmptyHistoryAndEscape) {
    HistorySheet sheet(*ws);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.list()->count(), 0);
    // Typing into the filter of an empty history must not close or alter the sheet.
    QTest::keyClicks(sheet.filterField(), "x");
    EXPECT_EQ(sheet.filterField()->text(), "x");
    QTest::keyClick(sheet.filterField(), Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

} // namespace
} // namespace vorn
