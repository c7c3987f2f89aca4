#pragma once

#include "core/QueryResult.h"

#include <QString>

namespace vorn {

// The "query" tool's answer: one result as compact JSON with sorted keys
// ("columns", "rowCount", "rows", "truncated").
struct MCPResultJSON {
    // Text cells longer than this many user-perceived characters are cut and marked.
    static constexpr qsizetype perCellCharLimit = 262144;
    // The whole answer stays within this many bytes of UTF-8: rows that would pass it are left
    // out and the answer is marked truncated. "rowCount" still counts every row of the result.
    static constexpr qsizetype totalByteBudget = 8 * 1024 * 1024;

    static QString json(const QueryResult& result, bool truncated,
                        qsizetype byteBudget = totalByteBudget);
};

} // namespace vorn
