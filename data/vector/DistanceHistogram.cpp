/*
 * Bins distance values in memory and builds the SQL that samples them. randomAnchor selects one
 * non-null vector as text, and sampleDistances measures each sampled row's distance to a $1
 * parameter cast to castType, using the metric's operator. When VectorSampling::readsWholeTable
 * holds, both scan the whole table in random order; otherwise they sample with a percentage scaled
 * by estimatedRows.
 */
#include "data/vector/DistanceHistogram.h"

#include "core/SQLIdentifier.h"
#include "data/vector/VectorSampling.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace vorn::DistanceHistogram {

QList<Bin> bins(const QList<double>& values, int count) {
    QList<double> finite;
    // NaN and infinities are dropped before min and max, so a single infinity cannot make the bin
    // width infinite.
    std::copy_if(values.cbegin(), values.cend(), std::back_inserter(finite),
                 [](double value) { return std::isfinite(value); });
    if (finite.isEmpty() || count <= 0)
        return {};
    const auto [lowest, highest] = std::minmax_element(finite.cbegin(), finite.cend());
    const double lo = *lowest;
    const double hi = *highest;
    // When every finite value is equal, one bin holds all of them, whatever count asks for.
    if (hi == lo)
        return {Bin{lo, hi, static_cast<int>(finite.size())}};

    // Example: lo 0, hi 10, count 4 gives width 2.5. Value 2.5 has quotient 1 and goes to bin 1;
    // value 10 has quotient 4, which is not below 3, so the maximum lands in the last bin.
    const double width = (hi - lo) / count;
    QList<Bin> result(count);
    for (int m = 0; m < count; ++m) {
        // Each bound is computed from lo and the bin number rather than by adding widths, so
        // rounding does not build up across bins.
        result[m].lower = m * width + lo;
        result[m].upper = (m + 1) * width + lo;
    }
    for (const double value : finite) {
        // Written so an overflowing span (a quotient of NaN) lands in the last bin, never in an
        // out-of-range conversion.
        const double quotient = (value - lo) / width;
        int index = count - 1;
        if (quotient < count - 1)
            index = quotient > 0 ? static_cast<int>(quotient) : 0;
        ++result[index].count;
    }
    return result;
}

QString randomAnchor(const QString& schema, const QString& table, const QString& vectorColumn,
                     qint64 estimatedRows) {
    const QString v = SQLIdentifier::quote(vectorColumn);
    const QString t = SQLIdentifier::qualified(schema, table);
    if (VectorSampling::readsWholeTable(estimatedRows))
        return u"SELECT "_s + v + u"::text FROM "_s + t + u" WHERE "_s + v +
               u" IS NOT NULL ORDER BY random() LIMIT 1"_s;
    // No fixed seed: each run may pick another anchor.
    const double percentage = 200000.0 / static_cast<double>(estimatedRows);
    return u"SELECT "_s + v + u"::text FROM "_s + t + VectorSampling::tableSample(percentage) +
           u" WHERE "_s + v + u" IS NOT NULL LIMIT 1"_s;
}

QString sampleDistances(const QString& schema, const QString& table, const QString& vectorColumn,
                        const QString& castType, VectorMetric metric, qint64 estimatedRows,
                        int limit) {
    const QString v = SQLIdentifier::quote(vectorColumn);
    const QString select = u"SELECT ("_s + v + u' ' + sqlOperator(metric) + u" $1::"_s + castType +
                           u")::text FROM "_s + SQLIdentifier::qualified(schema, table);
    // The LIMIT is at least 1, so a zero or negative limit still yields a valid query.
    const QString cap = QString::number(std::max(limit, 1));
    // Random order: the first rows the server returns are its oldest, not a sample.
    if (VectorSampling::readsWholeTable(estimatedRows))
        return select + u" WHERE "_s + v + u" IS NOT NULL ORDER BY random() LIMIT "_s + cap;
    // Sizes the sample at twenty times the limit. Example: limit 1000 over 5,000,000 rows gives
    // 1000 * 20 * 100 / 5000000 = 0.4 percent.
    const double percentage =
        static_cast<double>(limit) * 20.0 * 100.0 / static_cast<double>(estimatedRows);
    // REPEATABLE (42) fixes the TABLESAMPLE seed, so an unchanged table yields the same sample on
    // each run.
    return select + VectorSampling::tableSample(percentage) + u" REPEATABLE (42) WHERE "_s + v +
           u" IS NOT NULL LIMIT "_s + cap;
}

} // namespace vorn::DistanceHistogram
