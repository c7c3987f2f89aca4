#include "core/QueryHistoryEntry.h"

#include <QHashFunctions>

namespace vorn {

size_t qHash(const QueryHistoryEntry& entry, size_t seed) noexcept {
    return qHashMulti(seed, entry.id, entry.sql, entry.executedAt, entry.durationSeconds,
                      entry.succeeded, entry.connectionName);
}

} // namespace vorn
