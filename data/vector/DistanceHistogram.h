#pragma once

#include "data/vector/VectorMetric.h"

#include <QList>
#include <QString>

namespace vorn {

// Statements that pick a random anchor row and sample distances from it, and their binning.
namespace DistanceHistogram {

struct Bin {
    double lower = 0;
    double upper = 0;
    int count = 0;
    bool operator==(const Bin&) const = default;
};

// count equal-width bins over the finite values (the largest joins the last bin); one bin when
// every value is the same; none when no finite value is left or count is not positive.
QList<Bin> bins(const QList<double>& values, int count);

// One non-NULL vector as text, picked at random.
QString randomAnchor(const QString& schema, const QString& table, const QString& vectorColumn,
                     qint64 estimatedRows);

// Up to limit distances (as text) from $1 to randomly sampled rows.
QString sampleDistances(const QString& schema, const QString& table, const QString& vectorColumn,
                        const QString& castType, VectorMetric metric, qint64 estimatedRows,
                        int limit);

} // namespace DistanceHistogram
} // namespace vorn
