#include "app/workspace/HistoryWriter.h"
#include "HistoryEntries.h"
#include "app/workspace/AppModel.h"
#include "support/SmallDisk.h"
#include "support/WaitUntil.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

using Saves = QList<QFuture<std::optional<FileWriteError>>>;

bool allFinished(const Saves& saves) {
    return std::all_of(saves.cbegin(), saves.cend(), [](const auto& s) { return s.isFinished(); });
}

} // namespace

// Entries recorded while a write runs wait for it and then go to the disk together, in order;
// every one hears that it was saved.
TEST(HistoryWriter, RecordsWhileAWriteRunsGoInTheNextOne) {
    QTemporaryDir dir;
    ConnectionStore store(dir.path());
    HistoryWriter writer(store, 500);
    QSignalSpy writes(&writer, &HistoryWriter::written);
    QList<QueryHistoryEntry> all;
    Saves saves;
    for (int i = 0; i < 50; ++i) {
        all.append(historyEntry(i));
        saves.append(writer.record(all.last()));
    }
    EXPECT_EQ(writer.pending().size(), 49); // the first is being written already
    ASSERT_TRUE(waitUntil([&] { return allFinished(saves) && writes.size() == 2; }));
    for (const auto& save : saves)
        EXPECT_EQ(save.result(), std::nullopt);
    EXPECT_EQ(writes.size(), 2);
    EXPECT_EQ(store.loadHistory(), all);
}

// The window closing with entries still waiting loses none of them: the store writes them before
// it goes.
TEST(HistoryWriter, EntriesStillWaitingAreWrittenAtTheEnd) {
    QTemporaryDir dir;
    QList<QueryHistoryEntry> all;
    {
        ConnectionStore store(dir.path());
        HistoryWriter writer(store, 3);
        for (int i = 0; i < 5; ++i) {
            all.append(historyEntry(i));
            (void)writer.record(all.last());
        }
    }
    EXPECT_EQ(ConnectionStore(dir.path()).loadHistory(), all.mid(2));
}

// A disk that refuses the write: each entry's save says why, and the app model keeps the entry in
// this run's list.
TEST(HistoryWriter, ARefusedWriteIsToldAndTheEntryStaysListed) {
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    AppModel app({disk.path() + QStringLiteral("/Vorn"), QStringLiteral("dev.vorn.tests.history")});
    disk.makeReadOnly();
    const QueryHistoryEntry refused = historyEntry(1);
    const auto save = app.recordHistory(refused);
    EXPECT_EQ(app.queryHistory(), QList<QueryHistoryEntry>{refused}); // shown at once
    ASSERT_TRUE(waitUntil([&] { return save.isFinished(); }));
    ASSERT_TRUE(save.result().has_value());
    EXPECT_TRUE(save.result()->userDescription().startsWith("Could not save query-history.json"))
        << save.result()->userDescription().toStdString();
    EXPECT_EQ(app.queryHistory(), QList<QueryHistoryEntry>{refused});
}
