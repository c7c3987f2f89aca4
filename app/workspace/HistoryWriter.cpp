/*
 * Batches history entries so only one store write runs at a time: record() adds each entry to
 * pending_ and hands back the future of one promise shared by the whole batch, and drain() loops,
 * giving each batch to the store and settling its promise with the write's error or none.
 */
#include "app/workspace/HistoryWriter.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

void settle(const std::shared_ptr<QPromise<std::optional<FileWriteError>>>& outcome,
            std::optional<FileWriteError> error) {
    outcome->addResult(std::move(error));
    outcome->finish();
}

} // namespace

HistoryWriter::HistoryWriter(ConnectionStore& store, int limit, QObject* parent)
    : QObject(parent), store_(store), limit_(limit) {}

HistoryWriter::~HistoryWriter() {
    if (pending_.isEmpty())
        return;
    // Nobody is left to hear how it went; the store waits for the write when it is destroyed.
    (void)store_.appendHistory(std::exchange(pending_, {}), limit_);
    settle(pendingOutcome_, std::nullopt);
}

QFuture<std::optional<FileWriteError>> HistoryWriter::record(QueryHistoryEntry entry) {
    pending_.append(std::move(entry));
    // The first entry since drain() took the last batch starts a new promise; later entries share
    // it.
    if (!pendingOutcome_) {
        pendingOutcome_ = std::make_shared<Outcome>();
        pendingOutcome_->start();
    }
    QFuture<std::optional<FileWriteError>> outcome = pendingOutcome_->future();
    // A running drain() takes this entry on its next turn.
    if (!writing_)
        tasks_.start(drain());
    return outcome;
}

QCoro::Task<void> HistoryWriter::drain() {
    QPointer<HistoryWriter> self(this);
    writing_ = true;
    while (!pending_.isEmpty()) {
        // The promise leaves with its entries, so entries recorded during the await get a fresh
        // one.
        const std::shared_ptr<Outcome> outcome = std::exchange(pendingOutcome_, nullptr);
        const ConnectionStore::Saved<QueryHistoryEntry> saved =
            co_await store_.appendHistory(std::exchange(pending_, {}), limit_);
        settle(outcome, saved ? std::nullopt : std::optional(saved.error()));
        // The writer may be destroyed during the await; then not even writing_ may be touched.
        if (!self)
            co_return;
        if (saved)
            emit written(saved.value());
    }
    writing_ = false;
}

} // namespace vorn
