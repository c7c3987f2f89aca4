/*
 * Builds the block-sampling clause: 0.01 becomes (0.0500), 25 becomes (10.0000) and 0.1 becomes
 * (0.1000).
 */
#include "data/vector/VectorSampling.h"

#include <algorithm>

namespace vorn::VectorSampling {

QString tableSample(double percentage) {
    const double clamped = std::min(std::max(percentage, 0.05), 10.0);
    return QStringLiteral(" TABLESAMPLE SYSTEM (") + QString::number(clamped, 'f', 4) +
           QStringLiteral(")");
}

} // namespace vorn::VectorSampling
