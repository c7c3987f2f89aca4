/*
 * Builds the SQL text and the arithmetic for measuring an index's recall against an exact scan.
 * sampleVectors supplies query vectors, and topKQuery runs once after exactScanSetup and again
 * after each setLocalStatement(gucName(method), value). recall then compares the two ctid lists.
 * For ivfflat, sweepValues sizes the sweep from the list count that lists reads out of the index
 * definition.
 */
#include "data/vector/RecallLab.h"

#include "core/SQLIdentifier.h"
#include "data/text/DecimalInteger.h"
#include "data/vector/VectorSampling.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace vorn::RecallLab {

std::optional<QString> gucName(const QString& method) {
    if (method == u"hnsw")
        return u"hnsw.ef_search"_s;
    if (method == u"ivfflat")
        return u"ivfflat.probes"_s;
    return std::nullopt;
}

QList<int> sweepValues(const QString& method, int k, std::optional<int> lists) {
    QList<int> values;
    if (method == u"hnsw") {
        // Each candidate is raised to at least k and repeats are skipped, so k = 50 gives 50, 80,
        // 160, 320, 640; values above 1000 are dropped, so a k over 1000 gives an empty sweep.
        for (const int candidate : {10, 20, 40, 80, 160, 320, 640}) {
            const int value = std::max(k, candidate);
            if (value <= 1000 && (values.isEmpty() || values.last() != value))
                values.append(value);
        }
    } else if (method == u"ivfflat") {
        // A list count of zero or less is treated as 1, giving the sweep [1]; lists = 10 gives 1,
        // 2, 4, 8, 10.
        const int upper = lists ? std::max(*lists, 1) : 100;
        for (const int value : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
            if (value < upper)
                values.append(value);
        }
        values.append(upper);
    }
    return values;
}

QString setLocalStatement(const QString& guc, int value) {
    return u"SET LOCAL "_s + guc + u" = "_s + QString::number(value);
}

QString sampleVectors(const QString& schema, const QString& table, const QString& vectorColumn,
                      qint64 estimatedRows, int limit) {
    const QString v = SQLIdentifier::quote(vectorColumn);
    const QString t = SQLIdentifier::qualified(schema, table);
    const QString cap = QString::number(std::max(limit, 1));
    // Past the whole-table limit the estimate is above 50000, so the division below is never by
    // zero; limit 50 over 1000000 rows gives 50*20*100/1000000 = 0.1 percent.
    if (VectorSampling::readsWholeTable(estimatedRows))
        return u"SELECT "_s + v + u"::text FROM "_s + t + u" WHERE "_s + v +
               u" IS NOT NULL ORDER BY random() LIMIT "_s + cap;
    // The share of the table that holds about 20 times the rows asked for.
    const double percentage =
        static_cast<double>(limit) * 20.0 * 100.0 / static_cast<double>(estimatedRows);
    // The fixed seed makes repeated runs sample the same blocks.
    return u"SELECT "_s + v + u"::text FROM "_s + t + VectorSampling::tableSample(percentage) +
           u" REPEATABLE (42) WHERE "_s + v + u" IS NOT NULL LIMIT "_s + cap;
}

QString topKQuery(const QString& schema, const QString& table, const QString& vectorColumn,
                  const QString& castType, VectorMetric metric, int k) {
    const QString v = SQLIdentifier::quote(vectorColumn);
    // The same statement serves the exact and the indexed run; only the planner settings in force
    // decide whether an index is used.
    return u"SELECT ctid::text FROM "_s + SQLIdentifier::qualified(schema, table) + u" WHERE "_s +
           v + u" IS NOT NULL ORDER BY "_s + v + u' ' + sqlOperator(metric) + u" $1::"_s +
           castType + u" LIMIT "_s + QString::number(std::max(k, 1));
}

double recall(const QStringList& exact, const QStringList& approximate) {
    if (exact.isEmpty())
        return 0;
    // Each approximate entry found anywhere in exact counts, whatever its position; 9 of an exact
    // 10 gives 0.9.
    const qsizetype found = std::count_if(approximate.cbegin(), approximate.cend(),
                                          [&](const QString& row) { return exact.contains(row); });
    return static_cast<double>(found) / static_cast<double>(exact.size());
}

std::optional<int> lists(const QString& definition) {
    static const QRegularExpression pattern(u"lists\\s*=\\s*'?(\\d+)"_s);
    const QRegularExpressionMatch match = pattern.match(definition);
    if (!match.hasMatch())
        return std::nullopt;
    QString digits;
    // Digits are gathered from the whole match; the word lists holds none, so only the captured
    // number contributes.
    for (const QChar c : match.captured(0)) {
        if (c.isDigit())
            digits += QString::number(c.digitValue());
    }
    const std::optional<qint64> value = parseDecimalInt64(digits);
    // A number that does not parse, or exceeds int, gives absent rather than a truncated value.
    if (!value || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace vorn::RecallLab
