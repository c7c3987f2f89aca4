#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <libpq-fe.h>
#include <optional>
#include <vector>

namespace vorn {

// The named prepared statements one connection keeps for its pipelines, keyed by statement text
// and parameter types: rows whose text comes back (an import whose NULLs move between columns)
// bind to a statement parsed once instead of being parsed again each time the text changes.
//
// At most `capacity` of them live on the server. They outlast transactions, but the server drops
// them on DISCARD ALL or DEALLOCATE, which any statement of the session may run, so a pipeline
// asks the server which of them it still holds before it binds to one again (checkSQL(),
// applyCheck()). A statement is kept from the moment its parse is queued (rows after it bind to it
// at once), and forgotten when the parse fails or is skipped after an earlier failure.
class PreparedStatementCache {
public:
    static constexpr qsizetype capacity = 16;

    static QByteArray keyOf(const QByteArray& sql, const std::vector<Oid>& types);

    // A pipeline starts; statements used from now on belong to it.
    void beginRun() { ++run_; }
    // Whether the server must be asked what it holds before a statement is bound again.
    bool needsCheck() const { return !entries_.empty() || unsure_; }
    // Lists the server's protocol-level prepared statements: name, then text.
    static QByteArray checkSQL();
    // Keeps the statements the server still holds as they were prepared; returns the names of
    // ours it holds that are kept no longer, to be deallocated.
    QList<QByteArray> applyCheck(const QHash<QByteArray, QByteArray>& onServer);

    // The name of the statement prepared (or being prepared) for `key`, marked used in this run;
    // null when there is none.
    const QByteArray* find(const QByteArray& key);

    struct Slot {
        QByteArray name;                   // to parse the statement under
        std::optional<QByteArray> evicted; // a statement to deallocate first
    };
    // Takes a name for a statement about to be parsed, evicting one no statement of this run has
    // used when the cache is full; none when every statement kept is used by this run.
    std::optional<Slot> add(const QByteArray& key, const QByteArray& sql);
    // The parse of `name` failed, or was skipped after a failure: no such statement exists.
    void forget(const QByteArray& name);
    // What the server holds of ours is not known for sure (a deallocation that never ran, answers
    // left unread): the next pipeline asks it, and drops what it no longer keeps.
    void markUnsure() { unsure_ = true; }
    // Answers were left unread: nothing kept can be trusted.
    void lostTrack();

    qsizetype size() const { return qsizetype(entries_.size()); }

private:
    struct Entry {
        QByteArray key;
        QByteArray name;
        QByteArray sql;
        quint64 lastRun = 0;
    };
    std::vector<Entry> entries_;
    quint64 run_ = 0;
    quint64 nextNumber_ = 1;
    bool unsure_ = false;
};

} // namespace vorn
