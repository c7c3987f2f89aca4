/*
 * Drives a similarity walk on the workspace's own session. run checks the source row's vector,
 * reads the table's indexes once and caches them, picks the metric and index flag, builds the SQL
 * with the source's key values, executes it, and publishes the columns, the rows and a new trail
 * label. hop turns a result row back into source values and calls run again. A generation counter,
 * bumped by each accepted run, lets later runs supersede earlier ones at every resume point, and
 * QPointer guards detect the model or workspace vanishing during an await.
 */
#include "app/vector/SimilarRowsModel.h"

#include "app/workspace/WorkspaceModel.h"
#include "data/vector/SimilarRowsSQL.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"

namespace vorn {

SimilarRowsModel::SimilarRowsModel(WorkspaceModel* workspace, RelationInfo relation,
                                   QList<ColumnInfo> tableColumns, RowIdentity identity,
                                   QObject* parent)
    : QObject(parent), workspace_(workspace), relation_(std::move(relation)),
      tableColumns_(std::move(tableColumns)), identity_(std::move(identity)) {}

WorkspaceModel* SimilarRowsModel::workspace() const {
    return workspace_;
}

// Keeps a column only when castType yields a cast type for its type name, preserving the table's
// order.
QList<ColumnInfo> SimilarRowsModel::vectorColumns(const QList<ColumnInfo>& columns) {
    QList<ColumnInfo> found;
    for (const ColumnInfo& column : columns)
        if (SimilarRowsSQL::castType(column.typeName))
            found << column;
    return found;
}

// Labels a trail entry by the first key column and its value, e.g. "id=42". No key columns, a
// missing value or a NULL value gives "row".
QString SimilarRowsModel::sourceLabel(const SourceValues& values) const {
    const QStringList keys = identity_.keyColumns();
    if (!keys.isEmpty()) {
        const auto found = values.constFind(keys.first());
        if (found != values.constEnd() && found.value())
            return keys.first() + u'=' + *found.value();
    }
    return QStringLiteral("row");
}

void SimilarRowsModel::fail(const QString& text, quint64 generation) {
    if (generation != generation_)
        return; // a later run owns the screen now
    assign(error_, std::optional<QString>(text));
    assign(isLoading_, false);
}

// Both are QPointers because the awaits below may outlast either object; each resume checks them
// before touching members.
QCoro::Task<void> SimilarRowsModel::run(SourceValues sourceValues, QString vectorColumnName) {
    QPointer<SimilarRowsModel> self(this);
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return;
    const ColumnInfo* vectorColumn = nullptr;
    for (const ColumnInfo& column : tableColumns_)
        if (column.name == vectorColumnName) {
            vectorColumn = &column;
            break;
        }
    const auto source = sourceValues.constFind(vectorColumnName);
    // This return happens before the generation is bumped, so an earlier run still waiting keeps
    // ownership of the results; only error() is set.
    if (!vectorColumn || source == sourceValues.constEnd() || !source.value()) {
        // Nothing is sent for a row without a vector.
        assign(error_, std::optional<QString>(QStringLiteral("The selected row has no value in ") +
                                              vectorColumnName + u'.'));
        co_return;
    }
    const QString vectorText = *source.value();
    const ColumnInfo column = *vectorColumn;
    // Claiming a new generation here makes every older run drop its answer when it resumes.
    const quint64 generation = ++generation_;
    assign(vectorColumnName_, vectorColumnName);
    assign(isLoading_, true);
    assign(error_, std::optional<QString>());

    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session) {
        fail(WorkspaceModel::describe(DatabaseError(SessionError::notConnected())), generation);
        co_return;
    }
    // Indexes are read once per model, so all later runs and hops reuse this list.
    if (!cachedIndexes_) {
        auto indexes = co_await Introspector(*session).indexes(relation_.oid);
        if (!self)
            co_return;
        if (!indexes) {
            fail(WorkspaceModel::describe(indexes.error()), generation);
            // The lookup ran on the workspace's own session, so its transaction state is re-read
            // after a failure.
            if (workspace)
                co_await workspace->refreshTransactionState();
            co_return;
        }
        cachedIndexes_ = std::move(indexes).value();
    }
    // A run started while the indexes were being read has taken over; this one stops before
    // sending its query.
    if (generation != generation_)
        co_return;
    const SimilarRowsSQL::PreferredMetric preferred =
        SimilarRowsSQL::preferredMetric(column.name, column.typeName, *cachedIndexes_);
    assign(metric_, preferred.metric);
    assign(isIndexed_, preferred.indexed);

    // Only key columns present in the source are passed on; a present NULL keeps its nullopt.
    QHash<QString, std::optional<QString>> keyValues;
    for (const QString& key : identity_.keyColumns()) {
        const auto found = sourceValues.constFind(key);
        if (found != sourceValues.constEnd())
            keyValues.insert(key, found.value());
    }
    auto statement = SimilarRowsSQL::query(relation_.schema, relation_.name, tableColumns_, column,
                                           vectorText, metric_, identity_, keyValues, limit_);
    if (!statement) {
        fail(statement.error().userDescription(), generation);
        co_return;
    }
    auto result = co_await session->execute(statement.value().sql, statement.value().parameters,
                                            DatabaseSession::noRowLimit);
    if (!self)
        co_return;
    if (workspace) // a failure inside the user's transaction has aborted it
        co_await workspace->refreshTransactionState();
    // After this second await the model may be gone or superseded by a newer run.
    if (!self || generation != generation_)
        co_return;
    if (!result) {
        fail(WorkspaceModel::describe(result.error()), generation);
        co_return;
    }

    // The grid shows the table's columns in order, plus a float8 distance column named by
    // distanceAlias from the table's column names.
    const PGTypeMap types = session->typeMap();
    QList<ResultColumn> columns;
    QStringList names;
    for (const ColumnInfo& c : tableColumns_) {
        columns << ResultColumn{c.name, c.typeOID, c.typeName, types.kind(c.typeOID)};
        names << c.name;
    }
    columns << ResultColumn{SimilarRowsSQL::distanceAlias(names), 0, QStringLiteral("float8"),
                            PGTypeKind::floating};
    assign(resultColumns_, std::move(columns));
    assign(rows_, std::move(result.value().rows));
    // The trail grows only on success, so a failed run leaves it as it was.
    trail_ << sourceLabel(sourceValues);
    emit changed();
    assign(isLoading_, false);
}

QCoro::Task<void> SimilarRowsModel::hop(int row) {
    if (row < 0 || row >= rows_.size())
        co_return;
    // Maps each result column name to its cell text, stopping at the shorter of the columns and
    // the cells; a NULL cell becomes nullopt. The distance column is included too.
    SourceValues values;
    const QList<PGValue>& cells = rows_[row].values;
    for (int j = 0; j < resultColumns_.size() && j < cells.size(); ++j)
        values.insert(resultColumns_[j].name, cells[j].isNull()
                                                  ? std::nullopt
                                                  : std::optional<QString>(cells[j].displayText()));
    // A hop always reuses the vector column of the current walk.
    co_await run(std::move(values), vectorColumnName_);
}

} // namespace vorn
