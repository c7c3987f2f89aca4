#include "data/plan/SortMemory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn {
namespace {

constexpr double slotBytes = 24;        // one SortTuple
constexpr double chunkHeaderBytes = 24; // of each row's allocation
constexpr double arrayHeaderBytes = 16; // of the array's allocation
constexpr double initialCapacity = 1024;
constexpr double maxCapacity = double(std::numeric_limits<int>::max());
constexpr qint64 maxWorkMemKB = std::numeric_limits<int>::max();

double maxAligned(double bytes) {
    return std::ceil(bytes / 8) * 8;
}

// A row's allocation: the minimal tuple's header (with its null bitmap, one bit a column) and
// data, rounded up to 8 bytes, and the chunk header.
double rowBytes(double width, int columns) {
    const double header = maxAligned(15 + std::ceil(double(std::max(columns, 1)) / 8));
    return maxAligned(header + std::max(width, 0.0)) + chunkHeaderBytes;
}

double arrayBytes(double capacity) {
    return capacity * slotBytes + arrayHeaderBytes;
}

// Follows the sort as it takes its rows, a run of rows between two growths of the array at a time.
bool stays(double rows, double row, double allowed) {
    double capacity = initialCapacity;
    double stored = 0;
    double used = arrayBytes(capacity);
    bool growing = true;
    while (true) {
        // The rows up to one slot short of full go in without growing the array.
        const double run = std::min(rows, capacity - 1) - stored;
        if (run > 0) {
            used += run * row;
            stored += run;
            if (used > allowed)
                return false;
        }
        if (stored >= rows)
            return true;
        // The next row is counted before the array is grown.
        used += row;
        if (growing) {
            double next = 0;
            if (used <= allowed - used) {
                next = std::min(capacity * 2, maxCapacity);
            } else {
                next = std::min(std::floor(capacity * (allowed / used)), maxCapacity);
                growing = false;
            }
            // As on the server, the array grows by at least one slot and within what is left, or
            // not at all (and then the sort goes to disk with this row). What is left never falls
            // short: what is used holds the array itself, so either way of growing stays within it.
            if (next > capacity && allowed - used >= (next - capacity) * slotBytes) {
                used += arrayBytes(next) - arrayBytes(capacity);
                capacity = next;
            } else {
                growing = false;
            }
            if (capacity >= maxCapacity)
                growing = false;
        }
        stored += 1;
        if (!(stored < capacity && used <= allowed))
            return false;
        if (stored >= rows)
            return true;
    }
}

} // namespace

double SortMemory::bytesInMemory(double rows, double width, int columns) {
    const double row = rowBytes(width, columns);
    double capacity = initialCapacity;
    while (capacity <= rows && capacity < maxCapacity)
        capacity = std::min(capacity * 2, maxCapacity);
    return arrayBytes(capacity) + std::max(rows, 0.0) * row;
}

bool SortMemory::fitsIn(double rows, double width, int columns, qint64 workMemKB) {
    if (!std::isfinite(rows) || !std::isfinite(width))
        return false;
    return stays(std::max(rows, 0.0), rowBytes(width, columns), double(workMemKB) * 1024);
}

std::optional<qint64> SortMemory::leastWorkMemKB(double rows, double width, int columns) {
    if (!fitsIn(rows, width, columns, maxWorkMemKB))
        return std::nullopt;
    // work_mem starts at 64 kB. A larger work_mem can change how the array grows, so the search
    // for the least that fits ends on one that does.
    qint64 low = 64;
    qint64 high = maxWorkMemKB;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (fitsIn(rows, width, columns, middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

} // namespace vorn
