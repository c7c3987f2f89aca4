#pragma once

#include <QString>

namespace vorn::VectorSampling {

// Up to this many estimated rows a table is read whole in random order; above it the server's
// block sampling picks the rows.
inline constexpr qint64 wholeTableLimit = 50000;

// A negative estimate means the table was never analysed (or is a partitioned parent): its size
// is unknown, and a block sample sized for a large table could come back empty on a small one,
// so such a table is read whole in random order too.
inline bool readsWholeTable(qint64 estimatedRows) {
    return estimatedRows <= wholeTableLimit;
}

// " TABLESAMPLE SYSTEM (0.4000)": the percentage is kept between 0.05 and 10 and written with
// four decimals, independent of the locale.
QString tableSample(double percentage);

} // namespace vorn::VectorSampling
