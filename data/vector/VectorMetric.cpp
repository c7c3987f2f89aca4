/*
 * Maps each pgvector metric to its label, SQL operator and index operator class, and decides which
 * metrics a column type offers. allVectorMetrics fixes the order, and vectorMetricFromRawValue
 * inverts rawValue by searching that list. vectorMetrics also decides which operators
 * VectorIndexHealth::metricNote lists as unserved.
 */
#include "data/vector/VectorMetric.h"

using namespace Qt::StringLiterals;

namespace vorn {

QList<VectorMetric> allVectorMetrics() {
    return {VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine,
            VectorMetric::l1, VectorMetric::hamming,      VectorMetric::jaccard};
}

QString rawValue(VectorMetric metric) {
    switch (metric) {
    case VectorMetric::l2:
        return QStringLiteral("L2 distance");
    case VectorMetric::innerProduct:
        return QStringLiteral("Negative inner product");
    case VectorMetric::cosine:
        return QStringLiteral("Cosine distance");
    case VectorMetric::l1:
        return QStringLiteral("L1 distance");
    case VectorMetric::hamming:
        return QStringLiteral("Hamming distance");
    case VectorMetric::jaccard:
        return QStringLiteral("Jaccard distance");
    }
    // The trailing empty returns in these switches are reached only for values outside the
    // enumeration.
    return {};
}

std::optional<VectorMetric> vectorMetricFromRawValue(QStringView label) {
    // A linear search over the six labels; a label that differs only in case matches none.
    for (const VectorMetric metric : allVectorMetrics()) {
        if (rawValue(metric) == label)
            return metric;
    }
    return std::nullopt;
}

QString sqlOperator(VectorMetric metric) {
    switch (metric) {
    case VectorMetric::l2:
        return QStringLiteral("<->");
    case VectorMetric::innerProduct:
        return QStringLiteral("<#>");
    case VectorMetric::cosine:
        return QStringLiteral("<=>");
    case VectorMetric::l1:
        return QStringLiteral("<+>");
    case VectorMetric::hamming:
        return QStringLiteral("<~>");
    case VectorMetric::jaccard:
        return QStringLiteral("<%>");
    }
    return {};
}

QString operatorClass(VectorMetric metric, const QString& typeName) {
    QString prefix = QStringLiteral("vector");
    // Prefixes are tested in this order and anything else keeps vector; bit(8) with l2 gives
    // bit_l2_ops.
    if (typeName.startsWith(u"halfvec"_s))
        prefix = QStringLiteral("halfvec");
    else if (typeName.startsWith(u"sparsevec"_s))
        prefix = QStringLiteral("sparsevec");
    else if (typeName.startsWith(u"bit"_s))
        prefix = QStringLiteral("bit");

    switch (metric) {
    case VectorMetric::l2:
        return prefix + u"_l2_ops"_s;
    case VectorMetric::innerProduct:
        return prefix + u"_ip_ops"_s;
    case VectorMetric::cosine:
        return prefix + u"_cosine_ops"_s;
    case VectorMetric::l1:
        return prefix + u"_l1_ops"_s;
    case VectorMetric::hamming:
        return QStringLiteral("bit_hamming_ops");
    case VectorMetric::jaccard:
        return QStringLiteral("bit_jaccard_ops");
    }
    return {};
}

QList<VectorMetric> vectorMetrics(const QString& typeName, bool pgvectorSupportsExtended) {
    // The bit test runs first, so a bit column never gets the dense metrics, even without extended
    // support.
    if (typeName.startsWith(u"bit"_s)) {
        if (!pgvectorSupportsExtended)
            return {};
        return {VectorMetric::hamming, VectorMetric::jaccard};
    }
    QList<VectorMetric> metrics{VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine};
    // Without extended support a non-bit column offers l2, inner product and cosine; with it, l1
    // joins at the end.
    if (pgvectorSupportsExtended)
        metrics.append(VectorMetric::l1);
    return metrics;
}

} // namespace vorn
