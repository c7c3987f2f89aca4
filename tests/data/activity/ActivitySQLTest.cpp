/*
 * Checks the fixed SQL texts of ActivitySQL and the sentence that blockingSentence builds for one
 * session waiting on another's lock. The sentence names the waiting pid and user, the wait in
 * seconds and the blocking pid. It then adds the blocker's user in parentheses and its query after
 * a colon when they are present.
 */
#include "data/activity/ActivitySQL.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(ActivitySQL, SignalStatementsTakeThePidAsTheirOneParameter) {
    // Both signal statements cast $1 to int, so the pid is bound as their only parameter.
    EXPECT_EQ(ActivitySQL::cancel, QStringLiteral("SELECT pg_cancel_backend($1::int)"));
    EXPECT_EQ(ActivitySQL::terminate, QStringLiteral("SELECT pg_terminate_backend($1::int)"));
}

TEST(ActivitySQL, SessionsStatementListsClientBackendsByPid) {
    const QString& sql = ActivitySQL::sessions;
    EXPECT_TRUE(sql.startsWith(QStringLiteral("SELECT pid,\n       usename AS \"user\",\n")));
    EXPECT_TRUE(sql.endsWith(QStringLiteral(
        "\nFROM pg_stat_activity\nWHERE backend_type = 'client backend'\nORDER BY pid")));
    // The columns the monitor shows, in its order.
    qsizetype at = 0;
    for (const char* column :
         {"pid,", "AS \"user\"", "AS database", "state,", "AS \"wait event\"",
          "AS \"duration (s)\"", "AS client", "AS \"blocked by\"", "query\nFROM"}) {
        // Each column is searched for from where the previous one was found, so a missing or
        // reordered column fails the loop.
        const qsizetype found = sql.indexOf(QLatin1String(column), at);
        ASSERT_GE(found, at) << column;
        at = found;
    }
}

TEST(ActivitySQL, BlockingSentence) {
    // The query is kept to its first 80 characters, so 200 x give 80.
    const QString longQuery = QString(200, u'x');
    // 79 plain letters, then a letter with a combining accent as the 80th character, then more.
    const QString accented = QString(79, u'a') + QStringLiteral("e\u0301") + QStringLiteral("zz");
    // After 79 letters come two characters of two UTF-16 units each; the cut counts characters, so
    // it keeps one whole lock character and not a lone half.
    const QString emoji = QString(79, u'b') + QStringLiteral("\U0001F512\U0001F512");
    const struct {
        qint64 pid;
        qint64 waited;
        std::optional<QString> user;
        std::optional<QString> query;
        QString expected;
    } cases[] = {
        {4242, 17, QStringLiteral("bob"), QStringLiteral("  UPDATE accounts SET balance = 0\n"),
         QStringLiteral("pid 4242 (alice) has waited 17s on a lock held by pid 4100 (bob): "
                        "UPDATE accounts SET balance = 0")},
        {4242, 17, std::nullopt, std::nullopt,
         QStringLiteral("pid 4242 (alice) has waited 17s on a lock held by pid 4100")},
        {4242, 0, QString(), std::nullopt,
         QStringLiteral("pid 4242 (alice) has waited 0s on a lock held by pid 4100 ()")},
        {4242, 1, std::nullopt, QStringLiteral(" \n\t\r\n "),
         QStringLiteral("pid 4242 (alice) has waited 1s on a lock held by pid 4100")},
        {4242, 1, std::nullopt, longQuery,
         QStringLiteral("pid 4242 (alice) has waited 1s on a lock held by pid 4100: ") +
             QString(80, u'x')},
        {4242, 1, std::nullopt, QStringLiteral("\nUPDATE t\nSET a = 1\n"),
         QStringLiteral("pid 4242 (alice) has waited 1s on a lock held by pid 4100: "
                        "UPDATE t\nSET a = 1")},
        {4242, 1, std::nullopt, accented,
         QStringLiteral("pid 4242 (alice) has waited 1s on a lock held by pid 4100: ") +
             QString(79, u'a') + QStringLiteral("e\u0301")},
        {4242, 1, std::nullopt, emoji,
         QStringLiteral("pid 4242 (alice) has waited 1s on a lock held by pid 4100: ") +
             QString(79, u'b') + QStringLiteral("\U0001F512")},
        {-5, -3, QStringLiteral("%1"), std::nullopt,
         QStringLiteral("pid -5 (alice) has waited -3s on a lock held by pid 4100 (%1)")},
    };
    // The query is trimmed of surrounding white space but keeps its inner line breaks. A query of
    // only white space is left out like a missing one. An empty user still gives empty
    // parentheses, and %1 is copied as it stands.
    for (const auto& c : cases)
        EXPECT_EQ(ActivitySQL::blockingSentence(c.pid, QStringLiteral("alice"), c.waited, 4100,
                                                c.user, c.query),
                  c.expected)
            << c.expected.toStdString();
}
