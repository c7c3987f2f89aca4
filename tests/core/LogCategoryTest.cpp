/*
 * Tests three things: LogCategory's raw names, the VornLog channels named after them, and
 * LogBuffer, which keeps a bounded list of records captured from those channels and renders each
 * one as a timestamped line. The capture test logs from the main thread, from a foreign channel
 * and from a worker thread. It then reads the process-wide buffer and keeps only lines that end
 * with a unique marker, so records from other logging in the process do not disturb it.
 */
#include "core/LogCategory.h"
#include "core/LogBuffer.h"

#include "support/QtPrinters.h"

#include <QLoggingCategory>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vorn;

// A channel outside the application's subsystem, used to show that capture ignores it.
Q_LOGGING_CATEGORY(foreignChannel, "org.example.other")

TEST(LogCategory, CasesAndRawValues) {
    QStringList raws;
    for (const LogCategory category : allCases<LogCategory>())
        raws << rawValue(category);
    // The order of allCases is pinned, not just the set of names.
    EXPECT_EQ(raws, (QStringList{"postgres", "ssh", "keychain", "ui", "mcp", "app"}));
    EXPECT_EQ(fromRawValue<LogCategory>("mcp"), LogCategory::mcp);
    // Parsing is exact: a different case, a trailing space, empty text or an extra character each
    // give nullopt.
    for (const char* text : {"Postgres", "postgres ", "", "ssh]"})
        EXPECT_EQ(fromRawValue<LogCategory>(text), std::nullopt) << text;
    // A category hashes like its raw string.
    EXPECT_EQ(qHash(LogCategory::ui), qHash(QStringLiteral("ui")));
}

TEST(VornLog, ChannelsAreNamedAfterTheApplication) {
    const QLoggingCategory& channel = VornLog::logger(LogCategory::postgres);
    EXPECT_EQ(QString::fromUtf8(channel.categoryName()), VornLog::subsystem() + ".postgres");
    // logger hands back the same object on each call for a category.
    EXPECT_EQ(&channel, &VornLog::logger(LogCategory::postgres));
    EXPECT_EQ(VornLog::categoryOfChannel(channel.categoryName()), LogCategory::postgres);
    EXPECT_EQ(VornLog::categoryOfChannel("org.example.other"), std::nullopt);
    EXPECT_EQ(VornLog::categoryOfChannel(nullptr), std::nullopt);
}

TEST(LogBuffer, CapturesThisApplicationsChannelsOnly) {
    LogBuffer::installCapture();
    LogBuffer::installCapture(); // a second install must not capture twice

    // A millisecond timestamp keeps this marker apart from lines logged earlier in the same
    // process.
    const QString marker = QStringLiteral("marker-%1").arg(QDateTime::currentMSecsSinceEpoch());
    qCInfo(VornLog::logger(LogCategory::postgres)).noquote()
        << "connection established sslMode=prefer" << marker;
    qCWarning(VornLog::logger(LogCategory::ui)).noquote() << "feature opened feature=erd" << marker;
    qCInfo(foreignChannel).noquote() << "not ours" << marker;
    // The started handler runs on the worker thread, so this shows records from another thread
    // still reach the buffer; quitting inside the handler lets wait return.
    QThread worker;
    QObject::connect(&worker, &QThread::started, [&] {
        qCInfo(VornLog::logger(LogCategory::mcp)).noquote() << "from a worker" << marker;
        worker.quit();
    });
    worker.start();
    worker.wait();

    QStringList ours;
    for (const LogRecord& record : LogBuffer::process().records())
        if (record.message.endsWith(marker))
            ours << rawValue(record.category) + ": " + record.message.chopped(marker.size() + 1);
    EXPECT_EQ(ours, (QStringList{"postgres: connection established sslMode=prefer",
                                 "ui: feature opened feature=erd", "mcp: from a worker"}));

    const QStringList lines = LogBuffer::process().lines();
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
        return l.contains("[ui]") && l.endsWith(marker);
    });
    ASSERT_NE(line, lines.end());
    // "2026-01-02T03:04:05Z [ui] feature opened ..."
    EXPECT_TRUE(QDateTime::fromString(line->section(' ', 0, 0), Qt::ISODate).isValid())
        << line->toStdString();
    EXPECT_EQ(line->section(' ', 1, 1), "[ui]");
}

TEST(LogBuffer, LinesCarryWholeSecondsInUTC) {
    // 10:05:07.891 at +01:00 must render as 09:05:07Z, shifted to UTC with the milliseconds
    // dropped.
    const QDateTime time(QDate(2025, 3, 1), QTime(10, 5, 7, 891), QTimeZone(3600));
    const LogRecord record{time, LogCategory::app, QtInfoMsg, QStringLiteral("started")};
    EXPECT_EQ(record.line(), "2025-03-01T09:05:07Z [app] started");
}

TEST(LogBuffer, DropsTheOldestBeyondItsCapacity) {
    // With capacity 3 and five appends, the two oldest records go and the rest keep their
    // insertion order.
    LogBuffer buffer(3);
    for (int i = 1; i <= 5; ++i)
        buffer.append(
            {QDateTime::currentDateTimeUtc(), LogCategory::app, QtInfoMsg, QString::number(i)});
    QStringList messages;
    for (const LogRecord& record : buffer.records())
        messages << record.message;
    EXPECT_EQ(messages, (QStringList{"3", "4", "5"}));
}
