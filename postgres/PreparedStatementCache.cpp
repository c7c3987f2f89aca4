/*
 * Keeps the names and texts of this connection's named prepared statements so a pipeline can bind
 * to a statement parsed earlier instead of parsing it again. Each entry is stamped with the run
 * that last used it. `add` evicts only entries from earlier runs, so a statement this run may
 * still bind to is never deallocated under it. `applyCheck` reconciles the entries with the
 * server's own list, and `lostTrack` or `markUnsure` force that check before the next bind.
 */
#include "postgres/PreparedStatementCache.h"

#include <algorithm>

namespace vorn {

namespace {

// Our statements' names start so; the unnamed statement of single statements is not listed.
constexpr QByteArrayView namePrefix = "vorn_ps_";

} // namespace

// The NUL byte ends the text, and each type follows as sizeof(Oid) raw bytes. One text is
// therefore cached separately per type list: "SELECT $1" with one type gives 9 + 1 + sizeof(Oid)
// bytes.
QByteArray PreparedStatementCache::keyOf(const QByteArray& sql, const std::vector<Oid>& types) {
    QByteArray key = sql;
    key.append('\0');
    for (const Oid type : types)
        key.append(reinterpret_cast<const char*>(&type), sizeof type);
    return key;
}

QByteArray PreparedStatementCache::checkSQL() {
    return QByteArrayLiteral(
        "SELECT name, statement FROM pg_catalog.pg_prepared_statements WHERE NOT from_sql");
}

QList<QByteArray>
PreparedStatementCache::applyCheck(const QHash<QByteArray, QByteArray>& onServer) {
    // A name the server no longer holds, or holds for another text, is not ours any more.
    std::erase_if(entries_, [&](const Entry& entry) {
        const auto found = onServer.constFind(entry.name);
        return found == onServer.cend() || *found != entry.sql;
    });
    QList<QByteArray> stale;
    for (auto it = onServer.cbegin(); it != onServer.cend(); ++it) {
        // Names without our prefix belong to other code and are never deallocated here.
        if (!it.key().startsWith(namePrefix))
            continue;
        const bool kept = std::any_of(entries_.begin(), entries_.end(),
                                      [&](const Entry& entry) { return entry.name == it.key(); });
        if (!kept)
            stale.append(it.key());
    }
    // Once the server's list is applied, `needsCheck` depends only on whether entries remain.
    unsure_ = false;
    return stale;
}

const QByteArray* PreparedStatementCache::find(const QByteArray& key) {
    for (Entry& entry : entries_) {
        if (entry.key == key) {
            // Stamping the current run shields this entry from eviction by `add` until `beginRun`
            // is called again.
            entry.lastRun = run_;
            return &entry.name;
        }
    }
    return nullptr;
}

std::optional<PreparedStatementCache::Slot> PreparedStatementCache::add(const QByteArray& key,
                                                                        const QByteArray& sql) {
    // `nextNumber_` only grows, so a name is never reused while this cache lives. A refused add
    // does not consume a number.
    Slot slot{namePrefix.toByteArray() + QByteArray::number(nextNumber_), std::nullopt};
    if (qsizetype(entries_.size()) >= capacity) {
        // The statement least recently used, by an earlier run: this run's may still be bound.
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // With the run at 5 and entries stamped 3, 4 and 5, the entry stamped 3 is chosen.
            if (it->lastRun != run_ && (oldest == entries_.end() || it->lastRun < oldest->lastRun))
                oldest = it;
        }
        // All `capacity` entries were used in this run, so none can be deallocated yet.
        if (oldest == entries_.end())
            return std::nullopt;
        slot.evicted = oldest->name;
        entries_.erase(oldest);
    }
    ++nextNumber_;
    entries_.push_back(Entry{key, slot.name, sql, run_});
    return slot;
}

void PreparedStatementCache::forget(const QByteArray& name) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.name == name; });
}

void PreparedStatementCache::lostTrack() {
    entries_.clear();
    // With no entries left, `needsCheck` still returns true. The next `applyCheck` then reports
    // every prefixed name on the server as stale.
    unsure_ = true;
}

} // namespace vorn
