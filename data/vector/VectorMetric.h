#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace vorn {

// The distance functions of pgvector, in the order the tools offer them.
enum class VectorMetric { l2, innerProduct, cosine, l1, hamming, jaccard };

// Every metric, in declaration order.
QList<VectorMetric> allVectorMetrics();

// The display label, which is also the raw value: "L2 distance", "Cosine distance", ...
QString rawValue(VectorMetric metric);
// Exactly one of the six labels (case-sensitive); absent otherwise.
std::optional<VectorMetric> vectorMetricFromRawValue(QStringView label);

// The SQL operator: "<->", "<#>", "<=>", "<+>", "<~>", "<%>".
QString sqlOperator(VectorMetric metric);

// The operator class an index on a column of this type needs to serve the metric, chosen by the
// start of the type name ("halfvec(3)" gives halfvec_l2_ops for l2). Hamming and Jaccard always
// give the bit classes. Every metric gives a class for every type name, even one pgvector lacks.
QString operatorClass(VectorMetric metric, const QString& typeName);

// The metrics offered for a column type. Bit columns get Hamming and Jaccard only with pgvector
// 0.7 or later (otherwise none); other columns get L2, inner product and cosine, plus L1 with 0.7.
QList<VectorMetric> vectorMetrics(const QString& typeName, bool pgvectorSupportsExtended);

} // namespace vorn
