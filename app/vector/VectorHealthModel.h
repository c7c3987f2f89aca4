#pragma once

#include "app/workspace/WorkspaceSession.h"
#include "core/CatalogRecords.h"
#include "data/vector/VectorIndexHealth.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class PostgresSession;
class WorkspaceModel;

// The health of one pgvector column: statistics of its values, one report per hnsw or ivfflat
// index on it, and on request a sampled recall check of its first such index against an exact
// scan. The search settings are read on the workspace's own session; the statistics and the
// recall check run on a side session opened for that one operation and closed at its end, so
// the user's session never waits behind a table scan. Lives on the GUI thread.
class VectorHealthModel : public QObject {
    Q_OBJECT
public:
    struct IndexReport {
        QString name;
        QString method;     // "hnsw" or "ivfflat"
        QString sizeText;   // "16.4 kB"
        QString metricLine; // which ORDER BY operator the index serves
        QString paramsLine; // build parameters and the current search setting, " · " between
        QList<VectorIndexHealth::Finding> findings;

        const QString& id() const { return name; }
        bool operator==(const IndexReport&) const = default;
    };

    static constexpr int recallSampleSize = 10;
    static constexpr int recallDepth = 10;
    static const QString noSampleMessage;
    // A recall check asked for on a column that no hnsw or ivfflat index serves.
    static const QString noIndexMessage;
    // How often, and how far apart, a cancel request is sent while the statement still runs.
    static constexpr int cancelAttempts = 20;
    static constexpr std::chrono::milliseconds cancelRetryInterval{250};

    VectorHealthModel(WorkspaceModel* workspace, RelationInfo relation, ColumnInfo column,
                      QList<IndexInfo> indexes, QObject* parent = nullptr);

    WorkspaceModel* workspace() const;
    const RelationInfo& relation() const { return relation_; }
    const ColumnInfo& column() const { return column_; }
    const QList<IndexInfo>& indexes() const { return indexes_; }
    const std::optional<VectorIndexHealth::Stats>& stats() const { return stats_; }
    const QList<IndexReport>& reports() const { return reports_; }
    const std::optional<QString>& recallSummary() const { return recallSummary_; }
    bool isLoading() const { return isLoading_; }
    bool isCheckingRecall() const { return isCheckingRecall_; }
    const QString& progressText() const { return progressText_; }
    const std::optional<QString>& error() const { return error_; }
    // The side session of the running operation (the one opened last), for cancel().
    const std::shared_ptr<PostgresSession>& sideSession() const { return sideSession_; }

    // The hnsw and ivfflat indexes whose key columns name this column, in the given order.
    QList<IndexInfo> vectorIndexes() const;

    // Reads the search settings, rebuilds the reports and loads the statistics. Never fails: a
    // failure ends in error().
    QCoro::Task<void> load();
    // Compares the first vector index's top 10 with an exact scan for 10 sampled vectors. Without
    // such an index there is nothing to compare: error() says so.
    QCoro::Task<void> runRecallCheck();
    // Stops the running operations: the statement they wait on is cancelled on the server and
    // its failure is not shown. A cancel while nothing runs keeps the next operation from
    // starting (a screen that went away before this column's turn came).
    void cancel();

signals:
    void changed();

private:
    QCoro::Task<std::optional<qint64>> readSetting(QString name);
    // Opens the operation's side session and stores it for cancel(). None when the model went
    // away, the connection failed (error() tells why unless cancelled, naming `tool`, the
    // operation that needed it) or a cancel came first.
    QCoro::Task<std::optional<EstablishedSession>> openSideSession(QString tool);
    void buildReports(int efSearch, int probes);
    static QCoro::Task<void> cancelStatement(QPointer<VectorHealthModel> self,
                                             std::shared_ptr<PostgresSession> session);
    // Counts an operation in; false (and the pending cancel used up) when a cancel came first.
    bool beginOperation();
    void endOperation();
    // Forgets the side session when it is the stored one and closes it in a task of its own.
    void closeSide(EstablishedSession side);
    void setFailure(const QString& text);

    template <typename T> void assign(T& field, T value) {
        if (field == value)
            return;
        field = std::move(value);
        emit changed();
    }

    QPointer<WorkspaceModel> workspace_;
    const RelationInfo relation_;
    const ColumnInfo column_;
    const QList<IndexInfo> indexes_;
    std::optional<VectorIndexHealth::Stats> stats_;
    QList<IndexReport> reports_;
    std::optional<QString> recallSummary_;
    bool isLoading_ = false;
    bool isCheckingRecall_ = false;
    QString progressText_;
    std::optional<QString> error_;
    bool cancelRequested_ = false;
    int runningOperations_ = 0;
    std::shared_ptr<PostgresSession> sideSession_;
};

} // namespace vorn
