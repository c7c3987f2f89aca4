/*
 * Builds the column statistics statement, the parsing and the threshold checks behind the vector
 * health screen. The single row of statsQuery goes through Stats::fromTextRow and its rate
 * methods. Index definitions are read through the private intOption helper for hnsw parameters.
 * The finding functions compare list, probe and search-list sizes with rows or k, and return a
 * sentence only when a threshold is crossed.
 */
#include "data/vector/VectorIndexHealth.h"

#include "core/SQLIdentifier.h"
#include "data/text/DecimalInteger.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace vorn::VectorIndexHealth {
namespace {

std::optional<int> intValue(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const std::optional<qint64> value = parseDecimalInt64(*text);
    // Values outside int give absent, as does text that parseDecimalInt64 rejects.
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// One numeric option of an index definition as the server prints it: name = '16' or name=16.
std::optional<int> intOption(const QString& name, const QString& definition) {
    // Built on each call because the name varies; \b stops m from matching the tail of a longer
    // word such as dim.
    const QRegularExpression pattern(QStringLiteral("\\b") + name +
                                     QStringLiteral("\\s*=\\s*'?(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(definition);
    if (!match.hasMatch())
        return std::nullopt;
    QString digits;
    // The digits come from the whole match; the names used here hold none, so only the option's
    // value is read.
    for (const QChar c : match.captured(0)) {
        if (c.isDigit())
            digits += QString::number(c.digitValue());
    }
    return intValue(digits);
}

qint64 rounded(double value) {
    // std::round sends halves away from zero, so 31.5 prints as 32.
    return static_cast<qint64>(std::round(value));
}

} // namespace

std::optional<Stats> Stats::fromTextRow(const QList<std::optional<QString>>& row) {
    if (row.size() != 5)
        return std::nullopt;
    std::optional<qint64> counts[3];
    for (int i = 0; i < 3; ++i) {
        // The three counts must be present and parse; the two dimension columns may be NULL or
        // unreadable, and they then become absent without rejecting the row.
        if (!row.at(i))
            return std::nullopt;
        counts[i] = parseDecimalInt64(*row.at(i));
        if (!counts[i])
            return std::nullopt;
    }
    return Stats{*counts[0], *counts[1], *counts[2], intValue(row.at(3)), intValue(row.at(4))};
}

double Stats::nullRate() const {
    if (totalRows <= 0)
        return 0;
    return static_cast<double>(nullCount) / static_cast<double>(totalRows);
}

double Stats::zeroNormRate() const {
    // NULL rows are left out of the denominator: 1000 rows, 50 NULL and 19 zero-norm give 19/950 =
    // 0.02.
    const qint64 present = totalRows - nullCount;
    if (present <= 0)
        return 0;
    return static_cast<double>(zeroNormCount) / static_cast<double>(present);
}

QString statsQuery(const QString& schema, const QString& table, const QString& column,
                   const QString& castType) {
    const QString c = SQLIdentifier::quote(column);
    // vector_norm takes only vector; l2_norm covers halfvec and sparsevec.
    const QString norm =
        castType == u"vector"_s ? u"vector_norm("_s + c + u')' : u"l2_norm("_s + c + u')';
    const QString dims =
        castType == u"sparsevec"_s ? QStringLiteral("NULL::int") : u"vector_dims("_s + c + u')';
    // count(column) skips NULLs, so count(*) minus it is the NULL count; a NULL norm fails the = 0
    // filter, and the NULL::int used for sparsevec makes both dimension values NULL.
    return u"SELECT count(*)::text, (count(*) - count("_s + c +
           u"))::text, (count(*) FILTER (WHERE "_s + norm + u" = 0))::text, min("_s + dims +
           u")::text, max("_s + dims + u")::text FROM "_s + SQLIdentifier::qualified(schema, table);
}

HNSWParams hnswParams(const QString& definition) {
    return {intOption(QStringLiteral("m"), definition),
            intOption(QStringLiteral("ef_construction"), definition)};
}

std::optional<VectorMetric> metric(const QStringList& operatorClasses) {
    for (const QString& operatorClass : operatorClasses) {
        if (operatorClass.endsWith(u"_l2_ops"_s))
            return VectorMetric::l2;
        if (operatorClass.endsWith(u"_ip_ops"_s))
            return VectorMetric::innerProduct;
        if (operatorClass.endsWith(u"_cosine_ops"_s))
            return VectorMetric::cosine;
        if (operatorClass.endsWith(u"_l1_ops"_s))
            return VectorMetric::l1;
    }
    return std::nullopt;
}

QString metricNote(VectorMetric indexMetric, const QString& columnTypeName,
                   bool pgvectorSupportsExtended) {
    QStringList others;
    // For a vector column without extended support and a cosine index, the others are <-> and <#>;
    // when the index metric is the only one offered, only the head is returned.
    for (const VectorMetric other : vectorMetrics(columnTypeName, pgvectorSupportsExtended)) {
        if (other != indexMetric)
            others.append(sqlOperator(other));
    }
    const QString head =
        u"Serves "_s + sqlOperator(indexMetric) + u" ("_s + rawValue(indexMetric) + u')';
    if (others.isEmpty())
        return head + u'.';
    return head + u"; ORDER BY "_s + others.join(u" or "_s) + u" cannot use this index."_s;
}

std::optional<Finding> listsFinding(int lists, qint64 estimatedRows) {
    // A zero or negative estimate, as for a never-analysed table, gives no finding.
    if (estimatedRows <= 0)
        return std::nullopt;
    const double s = std::sqrt(static_cast<double>(estimatedRows));
    const double r = static_cast<double>(estimatedRows) / 1000.0;
    // A finding needs lists below half the smaller heuristic or above twice the larger; with 10000
    // rows (sqrt 100, rows/1000 10) that means lists under 5 or over 200.
    const bool tooFew = std::min(s, r) > 2.0 * lists;
    const bool tooMany = lists > 2.0 * std::max(s, r);
    if (!tooFew && !tooMany)
        return std::nullopt;
    return Finding{u"lists = "_s + QString::number(lists) + u"; published heuristics for "_s +
                   QString::number(estimatedRows) + u" rows: rows/1000 = "_s +
                   QString::number(rounded(r)) + u" and sqrt(rows) = "_s +
                   QString::number(rounded(s)) + u'.'};
}

std::optional<Finding> probesFinding(int probes, int lists) {
    if (lists <= 0)
        return std::nullopt;
    const double s = std::sqrt(static_cast<double>(lists));
    // With 1000 lists sqrt is about 31.6, so probes of 15 or fewer produce the sentence, which
    // cites 32.
    if (!(s > 2.0 * probes))
        return std::nullopt;
    return Finding{u"ivfflat.probes = "_s + QString::number(probes) + u" \u2014 the scan reads "_s +
                   QString::number(probes) + u" of "_s + QString::number(lists) +
                   u" lists; the published starting point is sqrt(lists) = "_s +
                   QString::number(rounded(s)) + u'.'};
}

std::optional<Finding> efSearchFinding(int efSearch, int k) {
    // An ef_search equal to k is enough; 40 against k = 100 is reported.
    if (efSearch >= k)
        return std::nullopt;
    return Finding{u"hnsw.ef_search = "_s + QString::number(efSearch) +
                   u" \u2014 an HNSW scan returns at most "_s + QString::number(efSearch) +
                   u" rows, short of the top-"_s + QString::number(k) + u" checked here."_s};
}

std::optional<double> averageRecall(const QList<double>& values) {
    if (values.isEmpty())
        return std::nullopt;
    double sum = 0;
    for (const double value : values)
        sum += value;
    // A plain mean: 1.0, 0.9 and 0.8 give 0.9.
    return sum / static_cast<double>(values.size());
}

QString recallSentence(double averageRecall, int k, int sampleCount) {
    // The 'f' format with two decimals prints 0.9 as 0.90.
    return u"recall@"_s + QString::number(k) + u" = "_s + QString::number(averageRecall, 'f', 2) +
           u" vs an exact scan, averaged over "_s + QString::number(sampleCount) +
           u" sampled query vectors."_s;
}

} // namespace vorn::VectorIndexHealth
