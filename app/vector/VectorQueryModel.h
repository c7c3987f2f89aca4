#pragma once

#include "core/CatalogRecords.h"
#include "core/PGTypeMap.h"
#include "data/vector/VectorMetric.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace vorn {

class WorkspaceModel;

// The state of the nearest-neighbour query builder for one table: the vector column searched,
// the metric, the query vector as typed, the limit and the columns returned. Produces the
// parameterised statement ($1 the vector, $2 the limit), checks the input and notes whether a
// vector index serves the query. Runs no SQL; GUI thread only.
class VectorQueryModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxLimit = 10000;

    // What validate() hands back: the vector as a pgvector literal and the limit.
    struct Input {
        QString vector;
        qint64 limit = 0;
        bool operator==(const Input&) const = default;
    };

    explicit VectorQueryModel(WorkspaceModel* workspace, QObject* parent = nullptr);

    WorkspaceModel* workspace() const;
    const std::optional<RelationInfo>& relation() const { return relation_; }
    const QList<ColumnInfo>& vectorColumns() const { return vectorColumns_; }
    const std::optional<ColumnInfo>& selectedColumn() const { return selectedColumn_; }
    VectorMetric metric() const { return metric_; }
    const QString& queryVector() const { return queryVector_; }
    qint64 limit() const { return limit_; }
    const QSet<QString>& returnColumns() const { return returnColumns_; }
    const QList<ColumnInfo>& allColumns() const { return allColumns_; }
    const std::optional<QString>& validationError() const { return validationError_; }
    const std::optional<QString>& indexNote() const { return indexNote_; }

    void setRelation(std::optional<RelationInfo> relation);
    void setVectorColumns(QList<ColumnInfo> columns);
    void setSelectedColumn(std::optional<ColumnInfo> column);
    void setMetric(VectorMetric metric);
    void setQueryVector(const QString& text);
    void setLimit(qint64 limit);
    void setReturnColumns(QSet<QString> names);
    void setAllColumns(QList<ColumnInfo> columns);
    void setValidationError(std::optional<QString> text);
    void setIndexNote(std::optional<QString> text);

    // Takes the table: its columns, the vector-kind ones among them (the first one selected) and
    // the first four columns as the returned ones. Metric, vector, limit and notes stay.
    void configure(const RelationInfo& relation, const QList<ColumnInfo>& columns,
                   const PGTypeMap& typeMap);

    // The metrics the selected column's type allows on the workspace's pgvector.
    QList<VectorMetric> availableMetrics() const;
    // The n of the selected column's type name "vector(n)".
    std::optional<qint64> expectedDimensions() const;
    // The statement with $1 for the vector and $2 for the limit; none without table or column.
    std::optional<QString> generatedSQL() const;
    // The same statement with the two values written in: the vector as a quoted literal and the
    // limit as a number, only where the placeholders stand.
    std::optional<QString> inlinedSQL(const Input& input) const;

    // Whether an HNSW or IVFFlat index of the table serves the selected column and metric. The
    // indexes are kept: a later change of column or metric writes the note again.
    void updateIndexNote(const QList<IndexInfo>& indexes);

    // Checks the vector, then the limit; sets or clears validationError.
    std::optional<Input> validate();

signals:
    void changed();

private:
    std::optional<QString> statement(const QString& vector, const QString& limit) const;
    void refreshIndexNote();

    QPointer<WorkspaceModel> workspace_;
    std::optional<RelationInfo> relation_;
    QList<ColumnInfo> vectorColumns_;
    std::optional<ColumnInfo> selectedColumn_;
    VectorMetric metric_ = VectorMetric::l2;
    QString queryVector_;
    qint64 limit_ = 10;
    QSet<QString> returnColumns_;
    QList<ColumnInfo> allColumns_;
    std::optional<QString> validationError_;
    std::optional<QString> indexNote_;
    std::optional<QList<IndexInfo>> indexes_; // none until updateIndexNote
};

} // namespace vorn
