#pragma once

#include "core/JSONCoding.h"
#include "core/Result.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

namespace vorn {

// One executed statement (or explain) in the query history.
//
// JSON form: one object with exactly the keys "id" (upper-case UUID text), "sql", "executedAt"
// (seconds since 2001-01-01T00:00:00Z, with fraction), "durationSeconds", "succeeded" and
// "connectionName". Reading needs all six with the right types; other keys are ignored.
struct QueryHistoryEntry {
    QUuid id;
    QString sql; // the query tab keeps at most its first 4000 characters
    QDateTime executedAt;
    double durationSeconds = 0;
    bool succeeded = false;
    QString connectionName;

    QJsonObject toJson() const;
    static Result<QueryHistoryEntry, JSONDecodeError> fromJson(const QJsonObject& object);

    // The history file's array, in list order.
    static QJsonArray toJsonArray(const QList<QueryHistoryEntry>& entries);
    // Reads element by element: a bad element is reported in `failures` and the good ones are
    // kept. A store must keep the original file aside before saving over an incomplete read,
    // or the unreadable entries would be lost without a word.
    static DecodedList<QueryHistoryEntry> fromJsonArray(const QJsonArray& array);

    bool operator==(const QueryHistoryEntry&) const = default;
};

size_t qHash(const QueryHistoryEntry& entry, size_t seed = 0) noexcept;

} // namespace vorn
