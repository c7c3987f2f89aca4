#include "app/shell/SessionLogView.h"
#include "app/widgets/ContentUnavailableView.h"
#include "support/WorkspaceTestSupport.h"

#include <QLabel>
#include <QLocale>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

QWidget* rowOf(const SessionLogView& view, const QUuid& id) {
    for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("session-log-row")))
        if (row->property("entryID").toUuid() == id)
            return row;
    return nullptr;
}

QString labelText(QWidget* row, const char* name) {
    auto* label = row->findChild<QWidget*>(QString::fromLatin1(name));
    if (!label)
        return QStringLiteral("<none>");
    if (auto* plain = qobject_cast<QLabel*>(label))
        return plain->text();
    return label->findChildren<QLabel*>().last()->text(); // a symbol label's text
}

SessionLogEntry agentEntry(QString statement, std::optional<qint64> pid,
                           std::optional<QString> error = std::nullopt) {
    return SessionLogEntry(QDateTime::currentDateTimeUtc(), std::move(statement), QString(),
                           std::nullopt, std::move(error), SessionLogEntry::Source::mcp, pid);
}

} // namespace

TEST(SessionLogView, FormatsTimesCountsAndBadges) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QString time = SessionLogView::timeText(QDateTime(QDate(2024, 5, 6), QTime(15, 4, 5)));
    time.replace(QChar(0x202F), QLatin1Char(' ')); // newer locale data: a narrow space
    EXPECT_EQ(time, QStringLiteral("3:04:05 PM"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SessionLogView::timeText(QDateTime(QDate(2024, 5, 6), QTime(15, 4, 5))),
              QStringLiteral("15:04:05"));
    QLocale::setDefault(saved);

    EXPECT_EQ(SessionLogView::rowCountText(0), QStringLiteral("0 rows"));
    EXPECT_EQ(SessionLogView::rowCountText(1), QStringLiteral("1 row"));
    EXPECT_EQ(SessionLogView::rowCountText(12), QStringLiteral("12 rows"));
    EXPECT_EQ(SessionLogView::rowCountText(-1), QStringLiteral("-1 rows"));
    EXPECT_EQ(SessionLogView::mcpBadgeText(agentEntry("SELECT 1", 4711)),
              QStringLiteral("MCP · pid 4711"));
    EXPECT_EQ(SessionLogView::mcpBadgeText(agentEntry("SELECT 1", std::nullopt)),
              QStringLiteral("MCP"));
}

TEST_F(WorkspaceTest, SessionLogFollowsTheActiveWorkspaceNewestFirst) {
    SessionLogView view(*app);
    view.show();
    auto* current = qobject_cast<ContentUnavailableView*>(view.currentWidget());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->title(), QStringLiteral("No open connection"));

    auto* ws = new WorkspaceModel(postgresTestConfig(), std::nullopt, app.get());
    app->setActiveWorkspace(ws);
    current = qobject_cast<ContentUnavailableView*>(view.currentWidget());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->title(), QStringLiteral("No mutations this session"));
    EXPECT_EQ(current->description(),
              QStringLiteral("Edits, inserts, and deletes VornDB executes on your behalf will "
                             "appear here."));

    ws->logMutation(QStringLiteral("UPDATE t SET a = $1"), {QStringLiteral("x")}, 1, std::nullopt);
    ws->logMutation(QStringLiteral("DELETE FROM t"), {}, 0, std::nullopt);
    ws->recordSessionLog(agentEntry(QStringLiteral("SELECT 1"), 4711));
    ws->recordSessionLog(agentEntry(QStringLiteral("SELECT x"), std::nullopt,
                                    QStringLiteral("column \"x\" does not exist")));
    EXPECT_EQ(view.currentWidget()->objectName(), QStringLiteral("session-log-list"));
    QList<QUuid> ids;
    for (const SessionLogEntry& entry : ws->sessionLog().entries())
        ids.prepend(entry.id);
    EXPECT_EQ(view.shownEntries(), ids);

    QWidget* failed = rowOf(view, ids[0]);
    ASSERT_TRUE(failed);
    EXPECT_EQ(labelText(failed, "session-log-mcp-badge"), QStringLiteral("\u2726 MCP"));
    EXPECT_EQ(labelText(failed, "session-log-outcome"), QStringLiteral("failed"));
    EXPECT_EQ(labelText(failed, "session-log-error"),
              QStringLiteral("column \"x\" does not exist"));
    EXPECT_EQ(labelText(failed, "session-log-parameters"), QStringLiteral("<none>"));
    QWidget* agent = rowOf(view, ids[1]);
    EXPECT_EQ(labelText(agent, "session-log-mcp-badge"), QStringLiteral("\u2726 MCP · pid 4711"));
    EXPECT_EQ(labelText(agent, "session-log-outcome"), QStringLiteral("<none>"));
    QWidget* deleted = rowOf(view, ids[2]);
    EXPECT_EQ(labelText(deleted, "session-log-outcome"), QStringLiteral("0 rows"));
    EXPECT_EQ(labelText(deleted, "session-log-mcp-badge"), QStringLiteral("<none>"));
    QWidget* updated = rowOf(view, ids[3]);
    EXPECT_EQ(labelText(updated, "session-log-outcome"), QStringLiteral("1 row"));
    EXPECT_EQ(labelText(updated, "session-log-statement"), QStringLiteral("UPDATE t SET a = $1"));
    EXPECT_EQ(labelText(updated, "session-log-parameters"), QStringLiteral("$1 = 'x'"));
    // Statement, parameters and error can be selected; the header cannot.
    EXPECT_TRUE(updated->findChild<QLabel*>(QStringLiteral("session-log-statement"))
                    ->textInteractionFlags()
                    .testFlag(Qt::TextSelectableByMouse));
    EXPECT_FALSE(updated->findChild<QLabel*>(QStringLiteral("session-log-time"))
                     ->textInteractionFlags()
                     .testFlag(Qt::TextSelectableByMouse));

    // The log keeps its newest 500; the list follows it.
    for (int i = 0; i < 500; ++i)
        ws->logMutation(QStringLiteral("DELETE FROM t WHERE id = %1").arg(i), {}, 1, std::nullopt);
    EXPECT_EQ(view.shownEntries().size(), 500);
    EXPECT_EQ(view.shownEntries().first(), ws->sessionLog().entries().last().id);
    EXPECT_EQ(view.shownEntries().last(), ws->sessionLog().entries().first().id);
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("session-log-row")).size(), 500);

    // Without an active workspace there is nothing to show, whatever the last one logged.
    app->setActiveWorkspace(nullptr);
    current = qobject_cast<ContentUnavailableView*>(view.currentWidget());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->title(), QStringLiteral("No open connection"));
}

// Writes docs/screenshots/session-log.png when VORN_SCREENSHOT_DIR names a folder.
TEST_F(WorkspaceTest, SessionLogScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    auto* ws = new WorkspaceModel(postgresTestConfig(), std::nullopt, app.get());
    app->setActiveWorkspace(ws);
    ws->logMutation(QStringLiteral("UPDATE public.orders SET status = $1 WHERE id = $2"),
                    {QStringLiteral("shipped"), QStringLiteral("1042")}, 1, std::nullopt);
    ws->logMutation(QStringLiteral("DELETE FROM public.orders WHERE id = $1"),
                    {QStringLiteral("77")}, std::nullopt,
                    QStringLiteral("update or delete on table \"orders\" violates foreign key "
                                   "constraint \"order_items_order_id_fkey\""));
    ws->recordSessionLog(agentEntry(
        QStringLiteral("SELECT count(*) FROM public.orders WHERE status = 'open'"), 4711));
    ws->logMutation(QStringLiteral("INSERT INTO public.customers (name) VALUES ($1)"),
                    {QStringLiteral("Ada")}, 1, std::nullopt);
    SessionLogView view(*app);
    view.resize(560, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.grab().save(folder + "/session-log.png"));
    app->setActiveWorkspace(nullptr);
}
