#pragma once

#include "core/CatalogRecords.h"
#include "core/QueryResult.h"
#include "data/sql/RowIdentity.h"
#include "data/vector/VectorMetric.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class WorkspaceModel;

// A walk through one table by vector similarity: the rows nearest to a source row, and from any
// of them the rows nearest to that one (a hop), with the trail of source rows. Runs on the
// workspace's own session. Lives on the GUI thread.
class SimilarRowsModel : public QObject {
    Q_OBJECT
public:
    // Column name to the row's value as text; nullopt is SQL NULL.
    using SourceValues = QHash<QString, std::optional<QString>>;

    static constexpr int defaultLimit = 25;

    SimilarRowsModel(WorkspaceModel* workspace, RelationInfo relation,
                     QList<ColumnInfo> tableColumns, RowIdentity identity,
                     QObject* parent = nullptr);

    // The columns whose type has a pgvector cast type (vector, halfvec, sparsevec), in order.
    static QList<ColumnInfo> vectorColumns(const QList<ColumnInfo>& columns);

    WorkspaceModel* workspace() const;
    const RelationInfo& relation() const { return relation_; }
    const QList<ColumnInfo>& tableColumns() const { return tableColumns_; }
    const RowIdentity& identity() const { return identity_; }
    const QList<ResultColumn>& resultColumns() const { return resultColumns_; }
    const QList<ResultRow>& rows() const { return rows_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& error() const { return error_; }
    VectorMetric metric() const { return metric_; }
    bool isIndexed() const { return isIndexed_; }
    const QString& vectorColumnName() const { return vectorColumnName_; }
    const QStringList& trail() const { return trail_; }
    int limit() const { return limit_; }

    // The rows nearest to the source row by the named vector column. Never fails: a failure ends
    // in error() and keeps the rows and trail of the last run. A run started later supersedes
    // one still waiting: only the last started run's answer is kept.
    QCoro::Task<void> run(SourceValues sourceValues, QString vectorColumnName);
    // Makes the result row at `row` the source and runs again; nothing for a row out of range.
    QCoro::Task<void> hop(int row);

signals:
    void changed();

private:
    QString sourceLabel(const SourceValues& values) const;
    void fail(const QString& text, quint64 generation);

    template <typename T> void assign(T& field, T value) {
        if (field == value)
            return;
        field = std::move(value);
        emit changed();
    }

    QPointer<WorkspaceModel> workspace_;
    const RelationInfo relation_;
    const QList<ColumnInfo> tableColumns_;
    const RowIdentity identity_;
    QList<ResultColumn> resultColumns_;
    QList<ResultRow> rows_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    VectorMetric metric_ = VectorMetric::cosine;
    bool isIndexed_ = true;
    QString vectorColumnName_;
    QStringList trail_;
    int limit_ = defaultLimit;
    std::optional<QList<IndexInfo>> cachedIndexes_;
    quint64 generation_ = 0;
};

} // namespace vorn
