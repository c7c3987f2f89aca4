#include "data/plan/SortMemory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vorn;

// The least work_mem that kept these sorts of 100000 rows in memory on PostgreSQL 15, found by
// running each at that work_mem (quicksort) and one kilobyte less (external merge).
TEST(SortMemory, LeastWorkMemMatchesTheServer) {
    const struct {
        double width;
        int columns;
        qint64 leastKB;
        double reportedKB; // "Memory:" of the sort with ample work_mem
    } cases[] = {
        {8, 2, 7032, 7760},    // two integers: more than four times the rows' size on disk
        {41, 3, 10938, 11666}, // two integers and an md5 text
        {67, 2, 13282, 14010}, // an integer and a longer text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SortMemory::leastWorkMemKB(100000, c.width, c.columns), c.leastKB) << c.width;
        EXPECT_TRUE(SortMemory::fitsIn(100000, c.width, c.columns, c.leastKB));
        EXPECT_FALSE(SortMemory::fitsIn(100000, c.width, c.columns, c.leastKB - 1));
        EXPECT_EQ(std::ceil(SortMemory::bytesInMemory(100000, c.width, c.columns) / 1024),
                  c.reportedKB);
    }
}

TEST(SortMemory, EdgeCases) {
    // Nothing to sort fits in the least work_mem there is.
    EXPECT_EQ(SortMemory::leastWorkMemKB(0, 8, 1), 64);
    // Many nullable columns need a longer tuple header.
    EXPECT_GT(*SortMemory::leastWorkMemKB(100000, 8, 9), *SortMemory::leastWorkMemKB(100000, 8, 8));
    // More than the largest work_mem can hold, and figures that are not numbers.
    EXPECT_FALSE(SortMemory::leastWorkMemKB(1e12, 100, 4));
    EXPECT_FALSE(SortMemory::fitsIn(std::numeric_limits<double>::infinity(), 8, 1, 1 << 20));
    EXPECT_FALSE(SortMemory::fitsIn(100, std::nan(""), 1, 1 << 20));
}

// The sort's array holds at most INT_MAX slots and takes rows only while one stays free: a sort of
// INT_MAX rows never stays in memory, whatever work_mem. One row fewer does once the array can
// grow to its largest when its 2^30 slots are full, which takes their rows and them to be half
// of work_mem: 2 × 2^30 × (48 + 24) bytes = 144 GB.
TEST(SortMemory, ArrayStopsGrowingAtTheLargestInt) {
    const double most = std::numeric_limits<int>::max();
    EXPECT_EQ(SortMemory::leastWorkMemKB(most - 1, 8, 1), qint64(144) << 20);
    EXPECT_FALSE(SortMemory::leastWorkMemKB(most, 8, 1));
    EXPECT_FALSE(SortMemory::fitsIn(most, 8, 1, std::numeric_limits<int>::max()));
}
