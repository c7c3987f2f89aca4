/*
 * Checks that SessionLog keeps only its newest entries up to capacity and drops the oldest first.
 * It also checks that each SessionLogEntry gets its own id, and that long statements and parameter
 * summaries are cut to maxTextLength plus cutMark without splitting a character.
 */
#include "core/SessionLog.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Builds an entry whose statement carries n, so the order of the log can be read from its first
// and last statements; the other optional fields are empty.
SessionLogEntry entry(int n, SessionLogEntry::Source source = SessionLogEntry::Source::app) {
    return SessionLogEntry(QDateTime::currentDateTimeUtc(),
                           QStringLiteral("UPDATE t SET n = %1").arg(n), QString(), std::nullopt,
                           std::nullopt, source, std::nullopt);
}

} // namespace

TEST(SessionLog, KeepsTheNewest500InRecordingOrder) {
    SessionLog log;
    for (int n = 1; n <= 500; ++n)
        log.record(entry(n));
    ASSERT_EQ(log.entries().size(), 500);
    EXPECT_EQ(log.entries().first().statement, "UPDATE t SET n = 1");

    // The 501st record pushes out entry 1, so the log now runs from 2 to 501.
    log.record(entry(501));
    ASSERT_EQ(log.entries().size(), SessionLog::capacity);
    EXPECT_EQ(log.entries().first().statement, "UPDATE t SET n = 2");
    EXPECT_EQ(log.entries().last().statement, "UPDATE t SET n = 501");

    // After 1200 records in all, the newest 500 are 701 to 1200, since 1200 - 500 + 1 = 701.
    for (int n = 502; n <= 1200; ++n)
        log.record(entry(n));
    ASSERT_EQ(log.entries().size(), 500);
    EXPECT_EQ(log.entries().first().statement, "UPDATE t SET n = 701");
}

TEST(SessionLogEntry, EachEntryHasItsOwnIdentity) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const SessionLogEntry a(now, "SELECT 1", "", 1, std::nullopt, SessionLogEntry::Source::mcp,
                            4242);
    const SessionLogEntry b(now, "SELECT 1", "", 1, std::nullopt, SessionLogEntry::Source::mcp,
                            4242);
    // Two entries built from identical arguments still differ, so equality must take the id into
    // account; raw values of Source are matched case-sensitively.
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);

    EXPECT_EQ(fromRawValue<SessionLogEntry::Source>("mcp"), SessionLogEntry::Source::mcp);
    EXPECT_EQ(fromRawValue<SessionLogEntry::Source>("MCP"), std::nullopt);
    EXPECT_EQ(rawValue(SessionLogEntry::Source::app), "app");
}

// Whatever the statements are, the log holds at most a bounded prefix of each, marked as cut:
// 500 entries of a megabyte each would otherwise hold half a gigabyte.
TEST(SessionLogEntry, LongTextsAreCutWithAMark) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qsizetype max = SessionLogEntry::maxTextLength;
    const QString exact(max, u'x');
    // This is max - 1 units of y, then a two-unit character that straddles the limit, so the cut
    // drops that character whole and keeps only max - 1 units.
    const QString emoji = QString(max - 1, u'y') + QString::fromUtf8("\U0001F600");
    for (const auto source : {SessionLogEntry::Source::app, SessionLogEntry::Source::mcp}) {
        const SessionLogEntry whole(now, exact, exact, std::nullopt, std::nullopt, source, 1);
        EXPECT_EQ(whole.statement, exact);
        EXPECT_EQ(whole.parameterSummary, exact);

        const QString huge = QString(1 << 20, u'z');
        const SessionLogEntry cut(now, huge, huge, std::nullopt, std::nullopt, source, 1);
        EXPECT_EQ(cut.statement, QString(max, u'z') + SessionLogEntry::cutMark);
        EXPECT_EQ(cut.parameterSummary, cut.statement);
        EXPECT_LT(cut.statement.capacity(), 2 * max); // the rest is not kept behind the prefix

        // A character is never split in two.
        const SessionLogEntry pair(now, emoji + u'!', {}, std::nullopt, std::nullopt, source, 1);
        EXPECT_EQ(pair.statement, QString(max - 1, u'y') + SessionLogEntry::cutMark);
    }
    SessionLog log;
    // Each of the 600 records holds 65536 units, yet every entry kept is cut to max plus the mark.
    for (int n = 0; n < 600; ++n)
        log.record(SessionLogEntry(now, QString(1 << 16, u'q'), {}, std::nullopt, std::nullopt,
                                   SessionLogEntry::Source::mcp, 1));
    for (const SessionLogEntry& entry : log.entries())
        EXPECT_EQ(entry.statement.size(), max + SessionLogEntry::cutMark.size());
}
