/*
 * Tests QueryRunText's pure helpers (summary lines, mapping server positions to UTF-16 positions,
 * cutting history text at whole characters) and QueryTabModel runs against a live PostgreSQL
 * server. The run tests connect a workspace, put SQL into its active tab, start runAll or
 * runCurrent and wait for runFinished. They then check results, messages, the error mark, the
 * failed statement, history entries in the app, cancellation and the transaction state. Tests that
 * need a server require VORN_TEST_PG_PORT.
 */
#include "app/workspace/QueryTabModel.h"

#include "support/BackendWait.h"
#include "support/WorkspaceTestSupport.h"

#include <QSignalSpy>

namespace vorn {
namespace {

using test::adminSession;
using test::waitUntil;

// Summary lines as the messages pane shows them.
TEST(QueryRunTextTest, SummaryLines) {
    // Builds a QueryResult with only the fields summaryLine reads.
    const auto result = [](QString command, std::optional<qint64> rows, double seconds,
                           bool truncated = false) {
        QueryResult r;
        r.command = std::move(command);
        r.affectedRows = rows;
        r.duration = seconds;
        r.truncated = truncated;
        return r;
    };
    // Durations are shown in whole milliseconds: 0.0123 s gives 12 ms, 0.0004 s gives 0 ms and 1.5
    // s gives 1500 ms. An empty command prints "OK", a missing row count drops the row part, and 1
    // takes "row" while 0 takes "rows". The truncation note uses the limit passed in, while the
    // row count stays the result's own 12345678.
    const struct {
        QueryResult result;
        QString line;
    } cases[] = {
        {result("T", 1, 0.0123), QStringLiteral("T — 1 row · 12 ms")},
        {result("", std::nullopt, 0.0004), QStringLiteral("OK · 0 ms")},
        {result("DELETE", 0, 0.002), QStringLiteral("DELETE — 0 rows · 2 ms")},
        {result("UPDATE", 2, 1.5), QStringLiteral("UPDATE — 2 rows · 1500 ms")},
        {result("SELECT", 12345678, 0, true),
         QStringLiteral("SELECT — 12345678 rows · 0 ms · output truncated at 10000 rows")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryRunText::summaryLine(c.result, 10000), c.line);
}

TEST(QueryRunTextTest, ServerPositionsBecomeUTF16Positions) {
    const QString emoji = QStringLiteral("SELECT '😀😀', nope");
    // Before any non-ASCII character, positions map to themselves.
    EXPECT_EQ(QueryRunText::utf16Position(emoji, 1), 1);
    EXPECT_EQ(QueryRunText::utf16Position(QStringLiteral("SELECT nope"), 8), 8);
    // "nope" is the 14th character and starts at UTF-16 unit 16 (1-based).
    EXPECT_EQ(QueryRunText::utf16Position(emoji, 14), emoji.indexOf(u"nope") + 1);
    // The server may point just past the end of the text.
    EXPECT_EQ(QueryRunText::utf16Position(emoji, 18), emoji.size() + 1);
}

TEST(QueryRunTextTest, HistoryTextKeepsWholeCharacters) {
    EXPECT_EQ(QueryRunText::leadingCharacters(QString(5000, u'x'), 4000), QString(4000, u'x'));
    const QString flags = QStringLiteral("🇩🇪").repeated(3); // two code points, four units each
    // Asking for 2 returns two whole flags, four code points, so the count is in flags rather than
    // in code points.
    EXPECT_EQ(QueryRunText::leadingCharacters(flags, 2), QStringLiteral("🇩🇪🇩🇪"));
    // Text shorter than the limit comes back unchanged.
    EXPECT_EQ(QueryRunText::leadingCharacters(QStringLiteral("abc"), 4000), QStringLiteral("abc"));
}

class QueryTabRunTest : public test::WorkspaceTest {
protected:
    // Connects a fresh workspace and returns its active tab. A failed connection is reported with
    // lastError, and the tab may be null, which callers check.
    QueryTabModel* connectedTab() {
        ws = workspace(test::postgresTestConfig());
        test::await(ws->connectAndLoad());
        EXPECT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        QueryTabModel* tab = ws->activeQueryTabModel();
        EXPECT_TRUE(tab);
        return tab;
    }

    // Runs and waits for the run's end, history entry included.
    static void runAndWait(QueryTabModel* tab, void (QueryTabModel::*start)()) {
        // The spy exists before the run starts, so a run that finishes at once is still counted.
        QSignalSpy finished(tab, &QueryTabModel::runFinished);
        const quint64 generation = tab->runGeneration();
        (tab->*start)();
        // runGeneration goes up by one per started run; NothingToRunDoesNothing shows it stays
        // unchanged when nothing starts.
        ASSERT_EQ(tab->runGeneration(), generation + 1); // the run started
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        EXPECT_FALSE(tab->isRunning());
    }

    WorkspaceModel* ws = nullptr;
};

TEST_F(QueryTabRunTest, TheFirstErrorStopsTheRun) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connectedTab();
    ASSERT_TRUE(tab);
    // A unique name keeps the check for whether the table exists independent of earlier runs.
    const QString table = test::uniqueName(QStringLiteral("never_made"));
    const QString first = QStringLiteral("DO $$BEGIN RAISE NOTICE 'first says hi'; END$$");
    const QString second = QStringLiteral("SELECT nope");
    const QString third = QStringLiteral("CREATE TABLE %1 (id int)").arg(table);
    // Three statements: a notice, a failing SELECT and a CREATE TABLE that must never run.
    tab->setSql(first + QStringLiteral(";\n") + second + QStringLiteral(";\n") + third + u';');

    runAndWait(tab, &QueryTabModel::runAll);

    // Only the DO statement produced a result before the failure.
    EXPECT_EQ(tab->results().size(), 1);
    // In order: the notice, the DO summary (no row count, hence "DO · "), then the error carrying
    // its SQLSTATE.
    ASSERT_EQ(tab->messages().size(), 3) << qPrintable(tab->messages().join(u'\n'));
    EXPECT_TRUE(tab->messages()[0].contains(QLatin1String("first says hi")));
    EXPECT_TRUE(tab->messages()[1].startsWith(QStringLiteral("DO · ")));
    EXPECT_TRUE(tab->messages()[1].endsWith(QLatin1String(" ms")));
    EXPECT_TRUE(tab->messages()[2].contains(QLatin1String("42703")));
    ASSERT_TRUE(tab->lastServerError());
    EXPECT_EQ(tab->lastServerError()->sqlState, QStringLiteral("42703"));
    EXPECT_EQ(tab->failedStatement(), second);
    // "nope" is where the server points; the mark counts from the start of the whole text.
    EXPECT_EQ(tab->lastErrorPosition(), tab->sql().indexOf(u"nope") + 1);
    EXPECT_GT(tab->runDuration(), 0);
    EXPECT_FALSE(tab->vectorIndexBadge());

    // The admin session confirms the third statement never ran, because the table does not exist.
    auto admin = adminSession();
    EXPECT_EQ(test::firstText(
                  test::run(*admin, QStringLiteral("SELECT to_regclass($1) IS NULL"), {table})),
              QStringLiteral("true"));

    // One history entry for the whole run, holding the full text, marked as failed, and timed with
    // the run's duration.
    ASSERT_EQ(app->queryHistory().size(), 1);
    const QueryHistoryEntry& entry = app->queryHistory().first();
    EXPECT_EQ(entry.sql, QStringList({first, second, third}).join(QStringLiteral(";\n")));
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.connectionName, ws->config().displayName());
    EXPECT_DOUBLE_EQ(entry.durationSeconds, tab->runDuration());
}

TEST_F(QueryTabRunTest, AFailingStatementOfAScriptIsMarked) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connectedTab();
    ASSERT_TRUE(tab);
    // `results` is how many statements finished before the failure; an empty `marked` means no
    // mark is expected.
    const struct {
        QString sql;
        qsizetype results;
        QString marked; // the text the mark starts at; empty: no mark
    } cases[] = {
        // division by zero carries no position: the failing statement's first token is marked
        {"SELECT 1;\nSELECT g FROM generate_series(1, 4) g;\n  /* a /* nested */ note */\n"
         "-- why\n  SELECT 1/0;\nSELECT 'after'",
         2, "SELECT 1/0"},
        // with a position, the server's position
        {"SELECT 1;\nSELECT nme FROM (SELECT 1 AS name) s;\nSELECT 2", 1, "nme FROM"},
        // a single statement is the one that failed; the server gave no position to mark
        {"SELECT 1/0", 0, ""},
    };
    // The same tab is reused; the result counts show each run replaces the results of the previous
    // one.
    for (const auto& c : cases) {
        tab->setSql(c.sql);
        runAndWait(tab, &QueryTabModel::runAll);
        EXPECT_TRUE(tab->runFailed()) << qPrintable(c.sql);
        // In the first case, SELECT 1 and the generate_series query finish before 1/0, giving 2
        // results. The comments between them are not statements.
        EXPECT_EQ(tab->results().size(), c.results) << qPrintable(c.sql);
        ASSERT_TRUE(tab->lastServerError()) << qPrintable(c.sql);
        if (c.marked.isEmpty()) {
            EXPECT_FALSE(tab->lastErrorPosition()) << qPrintable(c.sql);
        } else {
            // Marks are 1-based, so the expected value is the 0-based index plus one.
            EXPECT_EQ(tab->lastErrorPosition(), c.sql.indexOf(c.marked) + 1) << qPrintable(c.sql);
        }
    }
    // A run that succeeds afterwards clears runFailed.
    tab->setSql(QStringLiteral("SELECT 1"));
    runAndWait(tab, &QueryTabModel::runAll);
    EXPECT_FALSE(tab->runFailed());
}

TEST_F(QueryTabRunTest, ErrorMarkIsInEditorUnitsAfterEmojiAndSelection) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connectedTab();
    ASSERT_TRUE(tab);
    // The emoji before and inside the selection make UTF-16 units differ from character counts,
    // both in the whole text and within the selection.
    tab->setSql(QStringLiteral("SELECT '🐘';\n-- 🐘 here\nSELECT '😀😀' AS e, nope;\nSELECT 2;"));
    const qint64 start = tab->sql().indexOf(u"-- ");
    const qint64 end = tab->sql().indexOf(u"SELECT 2");
    // The selection starts at the comment line and ends just before "SELECT 2", so runCurrent runs
    // only the comment and the failing SELECT.
    tab->setSelectedRange({start, end - start});

    runAndWait(tab, &QueryTabModel::runCurrent);

    EXPECT_TRUE(tab->results().isEmpty());
    // The mark is counted in the whole editor text, not in the selection or in the server's
    // character count.
    EXPECT_EQ(tab->lastErrorPosition(), tab->sql().indexOf(u"nope") + 1);
    ASSERT_TRUE(tab->failedStatement());
    // The failed statement as reported includes the comment that leads the selection.
    EXPECT_TRUE(tab->failedStatement()->startsWith(QStringLiteral("-- 🐘 here")));
}

TEST_F(QueryTabRunTest, TruncationNoteOnlyWhenRowsWereDropped) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connectedTab();
    ASSERT_TRUE(tab);
    const struct {
        int rows;
        bool note;
    } cases[] = {{9999, false}, {10000, false}, {10001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        tab->setSql(
            QStringLiteral("SELECT g FROM generate_series(1, %1) g").arg(QString::number(c.rows)));
        runAndWait(tab, &QueryTabModel::runAll);
        ASSERT_EQ(tab->results().size(), 1);
        // At most 10000 rows are kept, while the message's row count (checked below) stays the
        // full count.
        EXPECT_EQ(tab->results()[0].rows.size(), std::min(c.rows, 10000));
        ASSERT_EQ(tab->messages().size(), 1);
        EXPECT_EQ(tab->messages()[0].endsWith(QStringLiteral(" · output truncated at 10000 rows")),
                  c.note)
            << qPrintable(tab->messages()[0]);
        EXPECT_TRUE(
            tab->messages()[0].startsWith(QStringLiteral("SELECT — %1 rows · ").arg(c.rows)))
            << qPrintable(tab->messages()[0]);
    }
    // Each of the three runs recorded one entry.
    EXPECT_EQ(app->queryHistory().size(), 3);
    EXPECT_TRUE(app->queryHistory().last().succeeded);
}

TEST_F(QueryTabRunTest, CancelStopsALongStatementQuickly) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connectedTab();
    ASSERT_TRUE(tab);
    // The second statement would only run if the sleep finished, and it must not.
    tab->setSql(QStringLiteral("SELECT pg_sleep(30); SELECT 'not reached'"));
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    tab->runAll();
    ASSERT_TRUE(tab->isRunning());
    const quint64 generation = tab->runGeneration();
    // Wait until the tab's own backend really runs the statement, so the cancel has something to
    // stop.
    auto admin = adminSession();
    // The tab's session must report its server process id, so the admin session can watch that
    // backend.
    ASSERT_TRUE(ws->session()->backendPID());
    ASSERT_TRUE(test::waitUntilBackendRunsStatement(*admin, *ws->session()->backendPID(),
                                                    QStringLiteral("pg_sleep(30)")));

    // A second run while one is going on changes nothing.
    tab->setSql(QStringLiteral("SELECT 1"));
    // While a run is going on, runAll is ignored: the generation does not move and no message is
    // added.
    tab->runAll();
    EXPECT_EQ(tab->runGeneration(), generation);
    EXPECT_TRUE(tab->messages().isEmpty());

    // The statement sleeps 30 s: a run that ends in half that time was cancelled.
    ws->cancelActiveQuery();
    // 15 s is half of the 30 s sleep, so ending within it means the cancel took effect.
    ASSERT_TRUE(waitUntil([&] { return !tab->isRunning(); }, 15000));
    ASSERT_EQ(tab->messages().size(), 1);
    EXPECT_TRUE(
        tab->messages()[0].contains(QLatin1String("canceling statement due to user request")))
        << qPrintable(tab->messages()[0]);
    // The error message includes its SQLSTATE code.
    EXPECT_TRUE(tab->messages()[0].contains(QLatin1String("57014")));
    EXPECT_TRUE(tab->results().isEmpty());
    // History is recorded when the run finishes, so the test waits for runFinished before reading
    // it.
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    ASSERT_EQ(app->queryHistory().size(), 1);
    EXPECT_FALSE(app->queryHistory().first().succeeded);
    // After the cancel, the session is back to idle and not left inside a transaction.
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);
}

TEST_F(QueryTabRunTest, NothingToRunDoesNothing) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    QueryTabModel* tab = connectedTab();
    ASSERT_TRUE(tab);
    // Whitespace only: runAll finds no statement to run.
    tab->setSql(QStringLiteral("  \n "));
    tab->runAll();
    tab->setSql(QStringLiteral("   SELECT 1"));
    // The cursor sits inside the leading spaces with nothing selected, so runCurrent finds no
    // statement there.
    tab->setSelectedRange({1, 0}); // cursor before the first statement
    tab->runCurrent();
    EXPECT_FALSE(tab->isRunning());
    // Neither call started a run, so the generation is still 0.
    EXPECT_EQ(tab->runGeneration(), 0u);
    // An empty selection yields no selected text.
    EXPECT_FALSE(tab->selectedText());
}

} // namespace
} // namespace vorn
