#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace vorn {

// One executed statement (or explain) in the query history.
struct QueryHistoryEntry {
    QUuid id;
    QString sql; // the query tab keeps at most its first 4000 characters
    QDateTime executedAt;
    double durationSeconds = 0;
    bool succeeded = false;
    QString connectionName;

    bool operator==(const QueryHistoryEntry&) const = default;
};

size_t qHash(const QueryHistoryEntry& entry, size_t seed = 0) noexcept;

} // namespace vorn
