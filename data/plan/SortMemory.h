#pragma once

#include <QtGlobal>

#include <optional>

namespace vorn {

// How much work_mem a PostgreSQL 15 sort needs to keep its rows in memory, worked out as the
// server accounts for them: each row is a minimal tuple (a 16-byte header before the data, more
// with many nullable columns) in its own allocation with a 24-byte chunk header, plus a 24-byte
// slot in the sort's array, which grows by doubling while it takes less than half the memory and
// then by what is left once; the sort goes to disk as soon as the rows or a full array no longer
// fit.
namespace SortMemory {

// The memory a sort of `rows` rows of `width` bytes of data and `columns` columns takes when it
// stays in memory, in bytes.
double bytesInMemory(double rows, double width, int columns);

// Whether such a sort stays in memory with `workMemKB`.
bool fitsIn(double rows, double width, int columns, qint64 workMemKB);

// The least work_mem in kilobytes that keeps such a sort in memory; absent beyond the largest
// work_mem the server accepts.
std::optional<qint64> leastWorkMemKB(double rows, double width, int columns);

} // namespace SortMemory
} // namespace vorn
