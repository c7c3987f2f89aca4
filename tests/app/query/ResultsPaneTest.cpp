/*
 * Tests for the results pane: which page the main area shows, the result selector tabs and their
 * labels, the message strip, where the export button sits, and how message lines are classed as
 * errors. A run is passed to `setContent` as a list of results plus a list of message lines, with
 * an optional failed flag. The two helpers build the two kinds of result the tests need: one with
 * a grid column, and one that carries only a command tag. The last test saves a screenshot only
 * when a folder is named in the environment.
 */
#include "app/query/ResultsPane.h"
#include "app/query/QueryMessagesView.h"
#include "app/widgets/ResultGridView.h"

#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Builds a result with one integer column "n" holding 0 through rows-1. `affectedRows` equals the
// row count, so the selector label for it reads, for example, "1: 1 rows".
QueryResult selectResult(int rows) {
    QueryResult result;
    result.columns = {ResultColumn{"n", 23, "integer", PGTypeKind::integer}};
    for (int i = 0; i < rows; ++i)
        result.rows.append(ResultRow{{PGValue::integer(i)}});
    result.command = "SELECT";
    result.affectedRows = rows;
    return result;
}

// Builds a result with no columns and only a command tag. The pane has nothing to put in the grid
// for it and shows the messages instead.
QueryResult commandResult(const QString& tag) {
    QueryResult result;
    result.command = tag;
    return result;
}

} // namespace

// Walks one pane through three runs. An empty pane shows the "results-empty" page. One result
// hides the selector. Two results show the selector with the newest tab selected. A run of only a
// column-less result hides the strip.
TEST(ResultsPane, ShowsTheNewestResultWithSelectorsAndTheMessageStrip) {
    ResultsPane pane;
    pane.resize(700, 400);
    pane.show();
    auto* selector = pane.findChild<QTabBar*>("result-selector");
    auto* strip = pane.findChild<QWidget*>("query-message-strip");
    auto* main = pane.findChild<QStackedWidget*>();
    ASSERT_TRUE(selector && strip && main);
    EXPECT_EQ(main->currentWidget()->objectName(), "results-empty");

    // With a single result there is nothing to choose between, so the selector stays hidden.
    pane.setContent({selectResult(1)}, {"SELECT 1 (3 ms)"});
    EXPECT_FALSE(selector->isVisible());
    EXPECT_TRUE(pane.grid()->isVisible());
    EXPECT_TRUE(strip->isVisible());

    pane.setContent({selectResult(1), commandResult("INSERT 0 1")}, {"a", "b"});
    EXPECT_TRUE(selector->isVisible());
    EXPECT_EQ(selector->tabText(0), "1: 1 rows");
    EXPECT_EQ(selector->tabText(1), "2: INSERT 0 1");
    EXPECT_EQ(pane.selectedResultIndex(), 1); // the newest
    EXPECT_FALSE(pane.grid()->isVisible());   // no columns: the messages fill the pane
    EXPECT_TRUE(strip->isVisible());          // the first result has columns

    // Switching the tab by hand brings the grid of the first result back.
    selector->setCurrentIndex(0);
    EXPECT_TRUE(pane.grid()->isVisible());

    pane.setContent({commandResult("INSERT 0 1")}, {"INSERT 0 1"});
    EXPECT_FALSE(strip->isVisible());
}

// When a run fails after some results, an "Error" tab is appended after them and shown first on
// the messages page, whose last label is the error text. Each earlier result stays reachable
// through its own tab.
TEST(ResultsPane, ARunThatFailedAfterResultsShowsItsErrorWhereMessagesGo) {
    const QString error = "ERROR:  division by zero\n[22012]";
    const struct {
        const char* name;
        QList<QueryResult> results;
        bool failed;
        QStringList selectors; // empty: no selector strip
        QString page;          // what the main area shows first
    } cases[] = {
        {"two results, then the error",
         {selectResult(1), selectResult(4)},
         true,
         {"1: 1 rows", "2: 4 rows", "3: Error"},
         "messages"},
        {"one result, then the error",
         {selectResult(1)},
         true,
         {"1: 1 rows", "2: Error"},
         "messages"},
        {"the first statement failed", {}, true, {}, "messages"},
        {"no failure",
         {selectResult(1), selectResult(4)},
         false,
         {"1: 1 rows", "2: 4 rows"},
         "grid"},
    };
    for (const auto& c : cases) {
        ResultsPane pane;
        pane.resize(700, 400);
        pane.show();
        auto* selector = pane.findChild<QTabBar*>("result-selector");
        pane.setContent({}, {});
        // The error is the last message line. It is the line the messages page must end with when
        // `failed` is set.
        pane.setContent(c.results, {"SELECT 1 · 1 ms", error}, c.failed);
        QStringList titles;
        for (int i = 0; i < selector->count(); ++i)
            titles << selector->tabText(i);
        EXPECT_EQ(titles, c.selectors) << c.name;
        EXPECT_EQ(selector->isVisible(), !c.selectors.isEmpty()) << c.name;
        // `currentPage` returns the page that holds the grid, not the grid itself, so the
        // comparison goes through the grid's parent.
        const bool grid = pane.currentPage() == pane.grid()->parentWidget();
        EXPECT_EQ(grid ? QStringLiteral("grid") : QStringLiteral("messages"), c.page) << c.name;
        if (!grid) {
            const auto lines = pane.currentPage()->findChildren<QLabel*>("query-message");
            ASSERT_FALSE(lines.isEmpty()) << c.name;
            EXPECT_EQ(lines.last()->text(), error) << c.name;
        }
        // Only a run with two or more tabs gives a tab to switch back to.
        if (c.selectors.size() > 1) {
            selector->setCurrentIndex(0); // the results stay reachable
            EXPECT_EQ(pane.currentPage(), pane.grid()->parentWidget()) << c.name;
        }
    }
}

// Even with a vertical scroll bar taking room, the export button must lie wholly outside the grid.
// For a column-less result it must be hidden.
TEST(ResultsPane, ExportButtonCoversNoPartOfTheGrid) {
    ResultsPane pane;
    pane.resize(500, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auto* exportButton = pane.findChild<QToolButton*>("result-export");
    ASSERT_TRUE(exportButton);

    pane.setContent({selectResult(500)}, {}); // enough rows for a vertical scroll bar
    ASSERT_TRUE(exportButton->isVisible());
    ASSERT_TRUE(pane.grid()->verticalScrollBar()->isVisible());
    // Both rectangles are mapped into pane coordinates so their overlap can be tested in one
    // frame.
    const QRect button(exportButton->mapTo(&pane, QPoint(0, 0)), exportButton->size());
    const QRect grid(pane.grid()->mapTo(&pane, QPoint(0, 0)), pane.grid()->size());
    EXPECT_FALSE(button.intersects(grid));

    pane.setContent({commandResult("INSERT 0 1")}, {"INSERT 0 1"});
    EXPECT_FALSE(exportButton->isVisible()); // nothing to export
}

TEST(ResultsPane, LabelsAndErrorLines) {
    // `resultLabel` takes a zero-based index and prints it one-based: index 2 gives "3: 0 rows".
    EXPECT_EQ(ResultsPane::resultLabel(selectResult(0), 2), "3: 0 rows");
    EXPECT_EQ(ResultsPane::resultLabel(commandResult("UPDATE 3"), 0), "1: UPDATE 3");
    // A line counts as an error when it begins with "ERROR:", or with "ERROR:" after a bracketed
    // time stamp. "FATAL:", plain text and an "ERROR:" found mid-line do not count.
    const std::pair<const char*, bool> lines[] = {
        {"ERROR:  relation \"x\" does not exist", true},
        {"[12:00:01] ERROR: syntax error", true},
        {"FATAL:  terminating connection", false},
        {"no error here", false},
        {"NOTICE: an ERROR: inside", false},
    };
    for (const auto& [line, error] : lines)
        EXPECT_EQ(QueryMessagesView::isErrorLine(line), error) << line;
}

// Writes docs/screenshots/result-grid.png when VORN_SCREENSHOT_DIR names a folder.
TEST(ResultsPane, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    QueryResult result;
    result.columns = {ResultColumn{"id", 23, "integer", PGTypeKind::integer},
                      ResultColumn{"email", 25, "text", PGTypeKind::text},
                      ResultColumn{"active", 16, "boolean", PGTypeKind::boolean},
                      ResultColumn{"note", 25, "text", PGTypeKind::text},
                      ResultColumn{"created_at", 1184, "timestamptz", PGTypeKind::timestamp}};
    // Notes cycle every five rows. The null entries give NULL cells, and one note spans two lines.
    const char* notes[] = {"first order", nullptr, "line one\nline two", "it's fine", nullptr};
    // Builds 12 rows. `active` is NULL for i = 3, 7 and 11, and otherwise true on even i.
    for (int i = 0; i < 12; ++i) {
        const char* note = notes[i % 5];
        result.rows.append(ResultRow{
            {PGValue::integer(1000 + i), PGValue::string(QString("user%1@example.com").arg(i)),
             i % 4 == 3 ? PGValue::null() : PGValue::boolean(i % 2 == 0),
             note ? PGValue::string(note) : PGValue::null(),
             PGValue::typedText(PGTypeKind::timestamp,
                                QString("2026-12-%1 09:%2:00+00").arg(10 + i % 5).arg(10 + i))}});
    }
    ResultsPane pane;
    pane.resize(900, 420);
    pane.setContent({result}, {"NOTICE:  table \"accounts\" is analysed", "SELECT 12 (4 ms)"});
    // The grid input is copied, given a key column and a sort column, and set back, so the shot
    // shows the key and sort marks.
    ResultGridInput input = pane.grid()->input();
    input.keyColumns = {"id"};
    input.sortColumn = "id";
    pane.grid()->setInput(input);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // Selects row 2 so the image also shows a selected row.
    pane.grid()->selectRow(2);
    ASSERT_TRUE(pane.grab().save(folder + "/result-grid.png"));
}
