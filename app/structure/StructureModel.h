#pragma once

#include "app/workspace/WorkspaceExtensions.h"
#include "core/CatalogRecords.h"
#include "data/sql/RowIdentity.h"
#include "postgres/DatabaseError.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class Introspector;
class WorkspaceModel;

// The catalog facts of one relation: columns, constraints, indexes, triggers, policies, a view's
// definition, a sequence's settings and how its rows are identified. Read in one pass by load().
class StructureModel : public QObject {
    Q_OBJECT
public:
    StructureModel(WorkspaceModel* workspace, RelationInfo relation, QObject* parent = nullptr);

    // The structure of the relation selected in the workspace's sidebar; null before one is.
    static QString selectionName() { return QStringLiteral("structure"); }
    static StructureModel* of(const WorkspaceModel& workspace);

    WorkspaceModel* workspace() const { return workspace_; }
    // The relation as the sidebar listed it; its size is there once load() has read it.
    const RelationInfo& relation() const { return relation_; }
    const QList<ColumnInfo>& columns() const { return columns_; }
    const QList<ConstraintInfo>& constraints() const { return constraints_; }
    const QList<IndexInfo>& indexes() const { return indexes_; }
    // What a tab registered into the Structure screen reads.
    RelationStructure relationStructure() const;
    const QList<TriggerInfo>& triggers() const { return triggers_; }
    const QList<PolicyInfo>& policies() const { return policies_; }
    const std::optional<QString>& viewDefinition() const { return viewDefinition_; }
    const std::optional<SequenceDetail>& sequenceDetail() const { return sequenceDetail_; }
    const RowIdentity& rowIdentity() const { return rowIdentity_; }
    const std::optional<QString>& error() const { return error_; }
    bool isLoading() const { return isLoading_; }
    // A load has completed without error at least once: the lists are the relation's, not the
    // empty ones of a model that was never (or never fully) read.
    bool isLoaded() const { return isLoaded_; }

    // Reads everything again. Never fails: a failed read stops the load and leaves its text in
    // error(); what was read before it stays. Does nothing once the workspace is gone.
    QCoro::Task<void> load();

signals:
    void changed();

private:
    QCoro::Task<std::optional<DatabaseError>> read(const Introspector& introspector);

    QPointer<WorkspaceModel> workspace_;
    RelationInfo relation_; // its size filled in by load()
    QList<ColumnInfo> columns_;
    QList<ConstraintInfo> constraints_;
    QList<IndexInfo> indexes_;
    QList<TriggerInfo> triggers_;
    QList<PolicyInfo> policies_;
    std::optional<QString> viewDefinition_;
    std::optional<SequenceDetail> sequenceDetail_;
    RowIdentity rowIdentity_;
    std::optional<QString> error_;
    bool isLoading_ = false;
    bool isLoaded_ = false;
};

} // namespace vorn
