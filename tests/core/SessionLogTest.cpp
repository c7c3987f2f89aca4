#include "core/SessionLog.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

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

    log.record(entry(501));
    ASSERT_EQ(log.entries().size(), SessionLog::capacity);
    EXPECT_EQ(log.entries().first().statement, "UPDATE t SET n = 2");
    EXPECT_EQ(log.entries().last().statement, "UPDATE t SET n = 501");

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
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);

    EXPECT_EQ(fromRawValue<SessionLogEntry::Source>("mcp"), SessionLogEntry::Source::mcp);
    EXPECT_EQ(fromRawValue<SessionLogEntry::Source>("MCP"), std::nullopt);
    EXPECT_EQ(rawValue(SessionLogEntry::Source::app), "app");
}
