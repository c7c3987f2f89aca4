#pragma once

#include "app/vector/VectorToolModel.h"
#include "data/vector/DistanceHistogram.h"
#include "data/vector/VectorMetric.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace vorn {

// How far the rows of a table lie from one random row, on one vector column: picks a random
// anchor, samples up to 5000 distances from it with the metric the column's index serves (cosine
// without one) and sorts them into 24 bins, to help pick a similarity cutoff. Runs on a side
// session of its own. Lives on the GUI thread.
class DistanceHistogramModel : public VectorToolModel {
    Q_OBJECT
public:
    static constexpr int sampleLimit = 5000;
    static constexpr int binCount = 24;
    static const QString noVectorsMessage;

    DistanceHistogramModel(WorkspaceModel* workspace, RelationInfo relation,
                           ColumnInfo vectorColumn, QList<IndexInfo> indexes,
                           QObject* parent = nullptr);

    const QList<DistanceHistogram::Bin>& bins() const { return bins_; }
    VectorMetric metric() const { return metric_; }
    int sampleCount() const { return sampleCount_; }
    bool isLoading() const { return isLoading_; }

    // One measurement (the sheet starts one each time it is shown); the results, errors and
    // loading state end in the model's fields. A stop keeps the bins of the previous run.
    QCoro::Task<void> run() override;

    // The distances among the texts: whole texts only, NaN and infinities included.
    static QList<double> readDistances(const QStringList& texts);

private:
    QList<DistanceHistogram::Bin> bins_;
    VectorMetric metric_ = VectorMetric::cosine;
    int sampleCount_ = 0;
    bool isLoading_ = false;
};

} // namespace vorn
