/*
 * Hashes result columns and rows field by field, in line with their defaulted equality.
 */
#include "core/QueryResult.h"

namespace vorn {

size_t qHash(const ResultColumn& column, size_t seed) noexcept {
    return qHashMulti(seed, column.name, column.typeOID, column.typeName, column.kind);
}

size_t qHash(const ResultRow& row, size_t seed) noexcept {
    // The value count is mixed in first, then each value in column order.
    seed = ::qHash(row.values.size(), seed);
    for (const PGValue& value : row.values)
        seed = qHash(value, seed);
    return seed;
}

} // namespace vorn
