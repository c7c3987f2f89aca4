#pragma once

#include "core/QueryHistoryEntry.h"
#include "core/TaskOwner.h"
#include "security/ConnectionStore.h"

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <memory>
#include <optional>

namespace vorn {

// Saves query history entries off the GUI thread, one write at a time: what is recorded while a
// write runs waits for it and then goes to the disk in one write, however many entries came
// meanwhile. Each write is the store's: locked against other processes, atomic and synced.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    HistoryWriter(ConnectionStore& store, int limit, QObject* parent = nullptr);
    // Entries still waiting are handed to the store, which finishes writing them before it goes.
    ~HistoryWriter() override;

    // Queues the entry; the future ends once the write that holds it has, with its error if
    // any.
    QFuture<std::optional<FileWriteError>> record(QueryHistoryEntry entry);
    // The entries recorded and not yet written (nor being written), oldest first.
    const QList<QueryHistoryEntry>& pending() const { return pending_; }

signals:
    // A write succeeded; `history` is the list as saved.
    void written(const QList<QueryHistoryEntry>& history);

private:
    using Outcome = QPromise<std::optional<FileWriteError>>;
    QCoro::Task<void> drain();

    ConnectionStore& store_;
    int limit_;
    QList<QueryHistoryEntry> pending_;
    std::shared_ptr<Outcome> pendingOutcome_; // the outcome of the write that takes pending_
    bool writing_ = false;
    TaskOwner tasks_;
};

} // namespace vorn
