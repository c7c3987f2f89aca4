#pragma once

#include "core/CatalogRecords.h"
#include "core/PGTypeMap.h"
#include "core/QueryResult.h"
#include "core/TaskOwner.h"
#include "data/browse/BrowseSQL.h"
#include "data/browse/FilterBuilder.h"
#include "data/browse/FilterRule.h"
#include "data/browse/MutationSQL.h"
#include "data/grid/CellEditorSpec.h"
#include "data/sql/RowIdentity.h"
#include "postgres/DatabaseError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class DatabaseSession;
class WorkspaceModel;

// A staged single-cell UPDATE, waiting for the user to confirm it.
struct PendingEdit {
    QUuid id;
    MutationStatement statement;
    RowKeyValues keySnapshot; // the edited row's key when the edit was staged
    int columnIndex = 0;
    std::optional<QString> newText; // absent: set to NULL

    bool operator==(const PendingEdit&) const = default;
};

// The Data screen's state for one relation: its columns, the current page of rows decoded to
// their column types, the filter, raw WHERE and sort that shape the page, the page position, an
// optional exact count, how rows are identified for editing, and the last error. Lives on the GUI
// thread; every statement runs on the workspace's session. Operations never fail to their caller
// (except insertRow): failures end up in error().
class DataBrowseModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 fallbackPageSize = 500;

    // Reads the page size from the "defaultPageSize" setting (500 when unset or below 1).
    DataBrowseModel(WorkspaceModel* workspace, RelationInfo relation, QObject* parent = nullptr);

    // The data of the relation selected in the workspace's sidebar; null before one is.
    static QString selectionName() { return QStringLiteral("data"); }
    static DataBrowseModel* of(const WorkspaceModel& workspace);

    WorkspaceModel* workspace() const { return workspace_; }
    const RelationInfo& relation() const { return relation_; }
    const QList<ColumnInfo>& columns() const { return columns_; }
    const QList<CellEditorSpec>& editorSpecs() const { return editorSpecs_; }
    const QList<ResultColumn>& resultColumns() const { return resultColumns_; }
    const QList<ResultRow>& rows() const { return rows_; }
    const RowIdentity& rowIdentity() const { return rowIdentity_; }
    qint64 pageSize() const { return pageSize_; }
    qint64 offset() const { return offset_; }
    qint64 lastPageRowCount() const { return lastPageRowCount_; }
    // The last page read found a row past its end: a next page has rows.
    bool hasNextPage() const { return hasNextPage_; }
    std::optional<qint64> exactCount() const { return exactCount_; }
    bool isLoading() const { return runningLoads_ > 0; }
    double loadDuration() const { return loadDuration_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<FilterRule>& filterRules() const { return filterRules_; }
    bool filtersEnabled() const { return filtersEnabled_; }
    const QString& rawWhere() const { return rawWhere_; }
    bool rawWhereEnabled() const { return rawWhereEnabled_; }
    const QList<SortDescriptor>& sort() const { return sort_; }
    const QSet<int>& selectedRowIndices() const { return selectedRowIndices_; }
    // The row the grid's cursor stands on; -1 for none.
    int currentRow() const { return currentRow_; }

    // A page size below 1 is taken as 1; a negative offset as 0.
    void setPageSize(qint64 size);
    void setOffset(qint64 offset);
    // A change of what the rows are filtered by drops the exact count: it counted other rows.
    void setFilterRules(QList<FilterRule> rules);
    void setFiltersEnabled(bool enabled);
    void setRawWhere(QString text);
    void setRawWhereEnabled(bool enabled);
    void setSort(QList<SortDescriptor> sort);
    void setSelectedRowIndices(QSet<int> indices);
    void setCurrentRow(int row);
    void setError(std::optional<QString> text);

    // "Rows 1–500 of ~1200 · 12 ms · read-only": the page, the total, the load time, and whether
    // rows can be edited. A page without rows reads "Rows 0–0".
    QString statusText() const;
    // "501–1000": the first and last row number of the page; "0–0" for a page without rows.
    QString pageRange() const;
    // Rows can be edited: they have an identity and the relation is a (partitioned) table.
    bool isEditable() const;

    // Reads the current page (and, the first time, the columns and row identity). Loads may
    // overlap; only the newest one started writes its outcome, older ones are dropped. A page past
    // the last row (its rows were deleted meanwhile) moves back to the last page that has rows.
    QCoro::Task<void> load();
    // Moves to offset 0 and loads.
    QCoro::Task<void> loadFirstPage();
    // Moves on only when the last page read showed that more rows follow.
    QCoro::Task<void> nextPage();
    QCoro::Task<void> previousPage();
    // Counts the rows under the current conditions. A count that finishes after the conditions
    // changed is dropped.
    QCoro::Task<void> requestExactCount();
    // Unsorted → ascending → descending → unsorted on one column; another column replaces the
    // sort. Reloads from offset 0 in a task of its own.
    void toggleSort(const QString& column);

    // Row editing.
    std::optional<RowKeyValues> keySnapshot(int row) const;
    QList<RowKeyValues> keySnapshots(const QList<int>& rows) const;
    std::optional<PendingEdit> stageUpdate(const RowKeyValues& keySnapshot, int columnIndex,
                                           const std::optional<QString>& newText);
    // Runs a staged edit; on success patches the displayed row, reloads and refreshes the
    // workspace's transaction state.
    QCoro::Task<void> commit(PendingEdit edit);
    // Deletes the rows as one exclusive unit of the session: all of them or none. Inside the
    // user's transaction the batch is taken back to a savepoint on failure and the user's
    // earlier work stays; in a failed transaction it is refused.
    QCoro::Task<void> deleteRows(QList<RowKeyValues> keySnapshots);
    // Inserts one row (an absent value takes the column default) and reloads; its failure goes
    // to the caller.
    QCoro::Task<SessionResult<Done>> insertRow(QList<InsertValue> values);
    // Inserts a copy of a displayed row in a task of its own, leaving out generated and identity
    // columns and key columns that have a default.
    void duplicateRow(int index);

signals:
    // Any of the state above changed.
    void changed();

private:
    // What the rows are currently filtered by, as the count sees it.
    struct Conditions {
        std::optional<SQLFragment> filter;
        std::optional<QString> rawWhere;
        bool operator==(const Conditions&) const = default;
    };
    Result<std::optional<SQLFragment>, FilterError> activeFilter() const;
    std::optional<QString> activeRawWhere() const;
    // The conditions, or absent when the filter rules cannot be built.
    std::optional<Conditions> conditions() const;
    void afterConditionsChange(const std::optional<Conditions>& before);
    QStringList columnNames() const;
    QSet<int> carriedSelection(const QList<ResultRow>& newRows) const;
    int carriedCurrentRow(const QList<ResultRow>& newRows) const;
    // The catalog type of each key column, so keys are compared as their own types.
    QHash<QString, QString> keyTypes() const;
    QCoro::Task<std::optional<DatabaseError>> readCatalog(DatabaseSession& session);
    QCoro::Task<QHash<quint32, QStringList>> readEnumLabels(QPointer<WorkspaceModel> workspace,
                                                            PGTypeMap typeMap);
    QCoro::Task<SessionResult<Done>> executeGuarded(MutationStatement statement);
    void applyCommittedEdit(const RowKeyValues& keySnapshot, int columnIndex,
                            const std::optional<QString>& newText);
    QCoro::Task<void> reloadFromStart();
    QCoro::Task<void> duplicateTask(QList<InsertValue> values);

    QPointer<WorkspaceModel> workspace_;
    const RelationInfo relation_;
    QList<ColumnInfo> columns_;
    QList<CellEditorSpec> editorSpecs_;
    QList<ResultColumn> resultColumns_;
    QList<ResultRow> rows_;
    RowIdentity rowIdentity_;
    qint64 pageSize_ = fallbackPageSize;
    qint64 offset_ = 0;
    qint64 lastPageRowCount_ = 0;
    bool hasNextPage_ = false;
    std::optional<qint64> exactCount_;
    double loadDuration_ = 0;
    std::optional<QString> error_;
    QList<FilterRule> filterRules_;
    bool filtersEnabled_ = false;
    QString rawWhere_;
    bool rawWhereEnabled_ = false;
    QList<SortDescriptor> sort_;
    QSet<int> selectedRowIndices_;
    int currentRow_ = -1;
    PGTypeMap typeMap_;

    int runningLoads_ = 0;
    quint64 loadGeneration_ = 0; // the newest load's number; older loads drop their outcome
    TaskOwner tasks_;            // a sort change's reload, a duplicate's insert
};

} // namespace vorn
