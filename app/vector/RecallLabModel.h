#pragma once

#include "app/vector/VectorToolModel.h"
#include "data/vector/VectorMetric.h"
#include "postgres/DatabaseError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class PostgresSession;

// Measures how an approximate nearest-neighbour index of one vector column trades recall for
// speed: samples query vectors from the table, finds each one's exact top k with index scans off,
// then for each value of the index's search setting (hnsw.ef_search or ivfflat.probes) runs the
// same top-k query through the index and records mean recall@k and mean latency. Every statement
// runs on a side session of its own, opened once per run, so the user's session is never used.
// Lives on the GUI thread.
class RecallLabModel : public VectorToolModel {
    Q_OBJECT
public:
    // One completed setting value: `id` is the value the search setting had.
    struct SweepPoint {
        int id = 0;
        double recall = 0;
        double latencyMs = 0;
        bool operator==(const SweepPoint&) const = default;
    };
    // The index the lab tunes and the setting it sweeps.
    struct IndexChoice {
        QString method;
        QString guc;
        std::optional<int> lists;
        bool operator==(const IndexChoice&) const = default;
    };

    static const QString noIndexMessage;
    static const QString noVectorsMessage;
    static const QList<int> kChoices;
    static const QList<int> sampleSizeChoices;

    RecallLabModel(WorkspaceModel* workspace, RelationInfo relation, ColumnInfo vectorColumn,
                   QList<IndexInfo> indexes, QObject* parent = nullptr);

    int k() const { return k_; }
    void setK(int k);
    int sampleSize() const { return sampleSize_; }
    void setSampleSize(int sampleSize);
    const QList<SweepPoint>& points() const { return points_; }
    bool isRunning() const { return isRunning_; }
    const QString& progressText() const { return progressText_; }

    // The first hnsw index on the column, else the first ivfflat one; none without either.
    std::optional<IndexChoice> indexInfo() const;
    // The k and sample size the shown points were measured with; while there are no points, the
    // chosen ones. A k picked after a run must not relabel the points of that run.
    int chartK() const;
    int chartSampleSize() const;

    // One experiment with the current k and sample size (the sheet's Run button). Stop is read
    // between statements; it keeps the points so far.
    QCoro::Task<void> run() override;

private:
    struct RunInputs {
        int k = 0;
        int sampleSize = 0;
        IndexChoice index;
        QString castType;
        VectorMetric metric = VectorMetric::cosine;
    };
    enum class Outcome { finished, stopped, failed, noVectors, gone };
    struct Measured {
        Outcome outcome = Outcome::finished;
        std::optional<DatabaseError> failure;
    };

    QCoro::Task<Measured> measure(std::shared_ptr<PostgresSession> session, RunInputs inputs);
    void setPoints(QList<SweepPoint> points) { assign(points_, std::move(points)); }
    void setRunning(bool running) { assign(isRunning_, running); }
    void setProgressText(QString text) { assign(progressText_, std::move(text)); }

    int k_ = 10;
    int sampleSize_ = 20;
    QList<SweepPoint> points_;
    int pointsK_ = 10;
    int pointsSampleSize_ = 20;
    bool isRunning_ = false;
    QString progressText_;
};

// The statements of one top-k query inside its own transaction: BEGIN, `setup`, the query with
// the vector as $1, COMMIT. A failure after BEGIN is followed by ROLLBACK (whose own failure is
// ignored) and returned. The row addresses come back nearest first.
QCoro::Task<SessionResult<QStringList>> runTopKTransaction(std::shared_ptr<PostgresSession> session,
                                                           QStringList setup, QString topK,
                                                           QString vector);

} // namespace vorn
