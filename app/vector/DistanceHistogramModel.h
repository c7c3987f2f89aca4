#pragma once

#include "app/workspace/SideSessionTasks.h"
#include "core/CatalogRecords.h"
#include "data/vector/DistanceHistogram.h"
#include "data/vector/VectorMetric.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class WorkspaceModel;

// How far the rows of a table lie from one random row, on one vector column: picks a random
// anchor, samples up to 5000 distances from it with the metric the column's index serves (cosine
// without one) and sorts them into 24 bins, to help pick a similarity cutoff. Runs on a side
// session of its own. Lives on the GUI thread.
class DistanceHistogramModel : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleLimit = 5000;
    static constexpr int binCount = 24;
    static const QString noVectorsMessage;

    DistanceHistogramModel(WorkspaceModel* workspace, RelationInfo relation,
                           ColumnInfo vectorColumn, QList<IndexInfo> indexes,
                           QObject* parent = nullptr);

    WorkspaceModel* workspace() const;
    const RelationInfo& relation() const { return relation_; }
    const ColumnInfo& vectorColumn() const { return vectorColumn_; }
    const QList<IndexInfo>& indexes() const { return indexes_; }
    const QList<DistanceHistogram::Bin>& bins() const { return bins_; }
    VectorMetric metric() const { return metric_; }
    int sampleCount() const { return sampleCount_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& error() const { return error_; }
    bool hasSideSession() const { return side_.session() != nullptr; }

    // One measurement; the results, errors and loading state end in the model's fields. A stop
    // keeps the bins of the previous run. Never fails.
    QCoro::Task<void> run();
    // run() in a task of the model (the sheet starts one each time it is shown).
    void startRun();
    // Stops the run: no error is shown, and the statement in flight is cancelled on the server.
    void cancel();
    // Waits for the runs and side-session closes started so far. Cancel requests are not waited
    // for: a server that never answers one must not hold anything up.
    QCoro::Task<void> finishTasks();

    // The distances among the texts: whole texts only, NaN and infinities included.
    static QList<double> readDistances(const QStringList& texts);

signals:
    void changed();

private:
    void setMetric(VectorMetric metric);
    void setLoading(bool loading);
    void setError(std::optional<QString> error);

    QPointer<WorkspaceModel> workspace_;
    const RelationInfo relation_;
    const ColumnInfo vectorColumn_;
    const QList<IndexInfo> indexes_;
    QList<DistanceHistogram::Bin> bins_;
    VectorMetric metric_ = VectorMetric::cosine;
    int sampleCount_ = 0;
    bool isLoading_ = false;
    std::optional<QString> error_;
    bool cancelRequested_ = false;
    SideSessionTasks side_;
};

} // namespace vorn
