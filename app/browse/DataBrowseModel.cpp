/*
 * Keeps the Data screen's state for one relation and reads its pages through the workspace's
 * session. The setters change plain state and emit changed(). Filter and raw WHERE setters go
 * through afterConditionsChange, which drops an exact count once the built conditions differ.
 * load() reads the columns and row identity once through a leased side session, then reads the
 * page in the user's session. It decodes the text rows by type and carries the selection and
 * cursor over by row key, and loadGeneration_ keeps overlapping loads apart. Edits are staged by
 * stageUpdate and run by commit, while deletes and inserts run as exclusive units of the session.
 * Every one of them logs its statements to the workspace, reloads and refreshes the transaction
 * state.
 */
#include "app/browse/DataBrowseModel.h"

#include "app/workspace/AppSettings.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/text/DecimalInteger.h"
#include "postgres/Introspector.h"
#include "postgres/PGValueDecoder.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>

namespace vorn {

namespace {

// Logged against each delete that had already run when the batch failed with any error other than
// the unknown-commit one.
const QString rolledBackText = QStringLiteral("Rolled back — the batch was aborted.");
// Logged instead when the failure carries commitOutcomeUnknownSQLState, so the already-run deletes
// are not reported as undone.
const QString outcomeUnknownText =
    QStringLiteral("Outcome unknown — the connection was lost after COMMIT was sent.");

// Wraps the session-level error so it can go through WorkspaceModel::describe or be returned as a
// SessionResult error like a database failure.
DatabaseError notConnected() {
    return DatabaseError(SessionError::notConnected());
}

// The number a count statement returned; absent when it is none.
std::optional<qint64> countIn(const QueryResult& result) {
    // An empty result, or a first row with no columns, gives no count. load then takes it as 0,
    // and requestExactCount checks for this before calling.
    if (result.rows.isEmpty() || result.rows[0].values.isEmpty())
        return std::nullopt;
    const PGValue& value = result.rows[0].values[0];
    // A value that reads as an integer directly is used as is. Otherwise its display text is
    // parsed as a decimal, so a count that arrives as the text 1200 still gives 1200.
    return value.toInt() ? value.toInt() : parseDecimalInt64(value.displayText());
}

// What a delete batch's body did on the session's thread, read once the unit is over.
struct DeleteProgress {
    bool started = false;
    qsizetype executed = 0;               // statements that ran without error, in order
    std::optional<qsizetype> failedIndex; // the statement whose failure aborted the batch
};

// Built outside any coroutine: GCC 12 mishandles lambdas made inside one.
PostgresSession::ExclusiveBody deleteBody(std::shared_ptr<DeleteProgress> progress,
                                          QList<MutationStatement> statements) {
    // The lambda captures the progress pointer and its own list of statements, so it does not
    // depend on deleteRows' frame. Each statement is checked against its expected affected-row
    // count.
    return [progress, statements](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        progress->started = true;
        for (qsizetype i = 0; i < statements.size(); ++i) {
            const MutationStatement& statement = statements[i];
            auto deleted = unit.executeExpecting(statement.sql, statement.parameters,
                                                 statement.expectedAffectedRows);
            if (!deleted) {
                // Returning the error ends the unit. Per the header, this means none of the
                // batch's deletes stay.
                progress->failedIndex = i;
                return deleted.error();
            }
            // Set only after success: if statement i=2 fails, executed stays 2 and failedIndex is
            // 2. deleteRows then logs statements 0 and 1 as rolled back and statement 2 as failed.
            progress->executed = i + 1;
        }
        return Done{};
    };
}

// One INSERT as an exclusive unit: inside the user's transaction a failure is taken back to a
// savepoint of its own instead of failing that transaction. The count comes back through
// `affected`.
PostgresSession::ExclusiveBody insertBody(std::shared_ptr<std::optional<qint64>> affected,
                                          MutationStatement statement) {
    // *affected is written only on success. After a failure it stays empty, and insertRow does not
    // read it on that path.
    return [affected, statement](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        // Plain execute, not executeExpecting: an INSERT carries no expected row count to check.
        auto result = unit.execute(statement.sql, statement.parameters);
        if (!result)
            return result.error();
        *affected = result->affectedRows;
        return Done{};
    };
}

} // namespace

// The workspace's selection model registered under selectionName(). qobject_cast gives null when
// there is none or it is of another type.
DataBrowseModel* DataBrowseModel::of(const WorkspaceModel& workspace) {
    return qobject_cast<DataBrowseModel*>(workspace.selectionModel(selectionName()));
}

DataBrowseModel::DataBrowseModel(WorkspaceModel* workspace, RelationInfo relation, QObject* parent)
    : QObject(parent), workspace_(workspace), relation_(std::move(relation)) {
    // An unset or non-positive setting keeps fallbackPageSize: a configured 0 or -5 leaves 500.
    const int configured = AppSettings::defaultPageSize();
    if (configured >= 1)
        pageSize_ = configured;
}

// ---- Plain state ----

void DataBrowseModel::setPageSize(qint64 size) {
    // Values below 1 become 1. An unchanged size emits nothing, and no setter here reloads; the
    // caller must call load().
    size = std::max<qint64>(size, 1);
    if (size == pageSize_)
        return;
    pageSize_ = size;
    emit changed();
}

void DataBrowseModel::setOffset(qint64 offset) {
    // A negative offset becomes 0. Only load() and the page moves read rows at the new offset.
    offset = std::max<qint64>(offset, 0);
    if (offset == offset_)
        return;
    offset_ = offset;
    emit changed();
}

void DataBrowseModel::setFilterRules(QList<FilterRule> rules) {
    if (rules == filterRules_)
        return;
    // The conditions are taken before the change, so the built SQL is compared rather than the raw
    // inputs. Editing a rule while filters are disabled leaves the conditions, and so the exact
    // count, as they were.
    const auto before = conditions();
    filterRules_ = std::move(rules);
    afterConditionsChange(before);
}

void DataBrowseModel::setFiltersEnabled(bool enabled) {
    if (enabled == filtersEnabled_)
        return;
    const auto before = conditions();
    filtersEnabled_ = enabled;
    afterConditionsChange(before);
}

void DataBrowseModel::setRawWhere(QString text) {
    if (text == rawWhere_)
        return;
    const auto before = conditions();
    rawWhere_ = std::move(text);
    afterConditionsChange(before);
}

void DataBrowseModel::setRawWhereEnabled(bool enabled) {
    if (enabled == rawWhereEnabled_)
        return;
    const auto before = conditions();
    rawWhereEnabled_ = enabled;
    afterConditionsChange(before);
}

void DataBrowseModel::afterConditionsChange(const std::optional<Conditions>& before) {
    // A count of other rows would pass for the total of these: it goes until asked for again.
    if (conditions() != before || !before)
        exactCount_.reset();
    // Emitted even when the count is kept, since the raw filter inputs did change.
    emit changed();
}

// Changes only the stored sort. toggleSort is the path that also reloads from the first row.
void DataBrowseModel::setSort(QList<SortDescriptor> sort) {
    if (sort == sort_)
        return;
    sort_ = std::move(sort);
    emit changed();
}

void DataBrowseModel::setSelectedRowIndices(QSet<int> indices) {
    if (indices == selectedRowIndices_)
        return;
    selectedRowIndices_ = std::move(indices);
    emit changed();
}

void DataBrowseModel::setCurrentRow(int row) {
    // Anything below -1 is taken as -1, no row.
    row = std::max(row, -1);
    if (row == currentRow_)
        return;
    currentRow_ = row;
    emit changed();
}

// Passing nullopt clears the error. An equal text emits nothing.
void DataBrowseModel::setError(std::optional<QString> text) {
    if (text == error_)
        return;
    error_ = std::move(text);
    emit changed();
}

// ---- Derived state ----

bool DataBrowseModel::isEditable() const {
    // Both are required: a view with a key still reads as read-only, as does a table with no row
    // identity.
    return rowIdentity_.allowsEditing() && (relation_.kind == RelationKind::table ||
                                            relation_.kind == RelationKind::partitionedTable);
}

QString DataBrowseModel::statusText() const {
    QString text = QStringLiteral("Rows ") + pageRange();
    // An exact count wins over the catalog estimate. A negative estimate means none is known, and
    // then no total is shown.
    if (exactCount_)
        text += QStringLiteral(" of ") + QString::number(*exactCount_);
    else if (relation_.estimatedRowCount >= 0)
        text += QStringLiteral(" of ~") + QString::number(relation_.estimatedRowCount);
    // loadDuration_ is in seconds: 0.0123 prints as "12 ms". A zero duration (before any load)
    // prints no time.
    if (loadDuration_ > 0)
        text += QString::asprintf(" \u00b7 %.0f ms", loadDuration_ * 1000);
    if (!isEditable())
        text += QStringLiteral(" \u00b7 read-only");
    return text;
}

QString DataBrowseModel::pageRange() const {
    // No rows: no range of them either ("1–0" would read as a range).
    if (rows_.isEmpty())
        return QStringLiteral("0") + QChar(0x2013) + QStringLiteral("0");
    // Offset 500 with 37 rows gives "501–537". The numbers are 1-based, while offset_ is 0-based.
    return QString::number(offset_ + 1) + QChar(0x2013) + QString::number(offset_ + rows_.size());
}

QStringList DataBrowseModel::columnNames() const {
    QStringList names;
    names.reserve(columns_.size());
    for (const ColumnInfo& column : columns_)
        names.append(column.name);
    return names;
}

Result<std::optional<SQLFragment>, FilterError> DataBrowseModel::activeFilter() const {
    // Filters off, or no rules, gives an absent fragment rather than an error, so no WHERE filter
    // is added.
    if (!filtersEnabled_ || filterRules_.isEmpty())
        return std::optional<SQLFragment>();
    QList<FilterRule> kept;
    // A rule whose operator needs a value but whose value is still empty is left out. A half-typed
    // rule then does not break the whole filter.
    for (const FilterRule& rule : filterRules_)
        if (!needsValue(rule.op) || !rule.value.isEmpty())
            kept.append(rule);
    auto fragment = FilterBuilder::whereClause(kept, 1);
    // A FilterError goes back to the caller. conditions() turns it into absent, and
    // load/requestExactCount show its userDescription.
    if (!fragment)
        return fragment.error();
    return std::optional<SQLFragment>(std::move(fragment).value());
}

std::optional<QString> DataBrowseModel::activeRawWhere() const {
    if (!rawWhereEnabled_)
        return std::nullopt;
    return rawWhere_;
}

std::optional<DataBrowseModel::Conditions> DataBrowseModel::conditions() const {
    // Used as a comparable snapshot: afterConditionsChange and requestExactCount compare it before
    // and after to decide whether a count still applies.
    auto filter = activeFilter();
    if (!filter)
        return std::nullopt;
    return Conditions{std::move(filter).value(), activeRawWhere()};
}

// ---- Loading ----

QCoro::Task<void> DataBrowseModel::load() {
    // A QPointer copy, so a workspace deleted while this coroutine is suspended reads as null
    // instead of dangling.
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return;
    QPointer<DataBrowseModel> self(this);
    // The generation is bumped before any await, so every load started later outranks this one.
    // runningLoads_ drives isLoading() while loads overlap.
    const quint64 generation = ++loadGeneration_;
    ++runningLoads_;
    emit changed();
    // Ends this load: only the newest one started writes what it found.
    const auto finish = [&](const std::optional<QString>& failure) {
        --runningLoads_;
        if (generation == loadGeneration_ && failure)
            error_ = failure;
        emit changed();
    };

    // Holding the shared_ptr keeps this session alive for the whole load, even if the workspace
    // drops or replaces it meanwhile.
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session) {
        finish(WorkspaceModel::describe(notConnected()));
        co_return;
    }
    // Empty columns mean the catalog has not been read yet. Once it has, later loads skip the
    // lease entirely.
    if (columns_.isEmpty()) {
        // Catalog reads stay out of the user's open transaction (a side session then); the page
        // itself is read inside it, so the user sees their own uncommitted rows.
        auto lease = co_await workspace->leaseCatalogSession();
        // If the model or workspace went away during the wait, a lease that was granted is still
        // handed back before returning.
        if (!self || !workspace) {
            if (lease)
                co_await WorkspaceModel::releaseCatalogSession(std::move(lease).value());
            co_return;
        }
        if (!lease) {
            finish(WorkspaceModel::describe(lease.error()));
            co_return;
        }
        const CatalogLease reading = std::move(lease).value();
        const std::optional<DatabaseError> failure = co_await readCatalog(*reading.session);
        // Released before `self` is checked, so the side session goes back even when the model is
        // gone.
        co_await WorkspaceModel::releaseCatalogSession(reading);
        if (!self)
            co_return;
        if (failure) {
            finish(WorkspaceModel::describe(*failure));
            co_return;
        }
    }

    // Built after the catalog read. A rule set that cannot be built ends the load with its
    // description as the error.
    auto filter = activeFilter();
    if (!filter) {
        finish(filter.error().userDescription());
        co_return;
    }
    // Columns, page size and offset are copied so every step after an await works on the values
    // this load started with. `at` may still move back below.
    const QList<ColumnInfo> columns = columns_;
    const qint64 size = pageSize_;
    qint64 at = offset_;
    // One row more than the page says whether a next page has rows.
    const qint64 limit = size < std::numeric_limits<qint64>::max() ? size + 1 : size;
    QueryResult fetched;
    for (;;) {
        const SQLFragment page =
            BrowseSQL::select(relation_.schema, relation_.name, columns, filter.value(),
                              activeRawWhere(), sort_, limit, at, rowIdentity_.keyColumns());
        auto result =
            co_await session->execute(page.sql, page.parameters, DatabaseSession::noRowLimit);
        if (!self)
            co_return;
        if (!result) {
            finish(WorkspaceModel::describe(result.error()));
            co_return;
        }
        // Checked after each await. A newer load has started and owns the outcome, so this one
        // only ends its count.
        if (generation != loadGeneration_) {
            finish(std::nullopt); // a newer load owns the page now
            co_return;
        }
        fetched = std::move(result).value();
        // Stops on any rows, or at offset 0, where an empty relation shows "0–0" instead of
        // looping.
        if (!fetched.rows.isEmpty() || at == 0)
            break;
        // The rows this page stood on are gone (deleted here or elsewhere): read the last page
        // that still has rows rather than show an empty range.
        const SQLFragment counting = BrowseSQL::exactCount(relation_.schema, relation_.name,
                                                           filter.value(), activeRawWhere());
        auto counted = co_await session->execute(counting.sql, counting.parameters,
                                                 DatabaseSession::noRowLimit);
        if (!self)
            co_return;
        if (!counted) {
            finish(WorkspaceModel::describe(counted.error()));
            co_return;
        }
        if (generation != loadGeneration_) {
            finish(std::nullopt);
            co_return;
        }
        const qint64 total = countIn(counted.value()).value_or(0);
        // With size 500, at 1500 and total 1200: lastStart = 1199 / 500 * 500 = 1000, and at
        // becomes min(1000, 1000) = 1000. A total of 0 gives lastStart 0, so the next pass stops
        // at offset 0.
        const qint64 lastStart = total > 0 ? (total - 1) / size * size : 0;
        // Always back by a page at least, so rows that come and go cannot keep it here.
        at = std::min(lastStart, std::max<qint64>(0, at - size));
    }
    // The columns' types as the session knows them, row types of tables included.
    QList<quint32> columnTypes;
    for (const ColumnInfo& column : columns)
        columnTypes.append(column.typeOID);
    // Lets the decoder and editor specs know each column's kind, including the row types of
    // tables, not only built-in types.
    const PGTypeMap typeMap = co_await session->typeMapCovering(columnTypes);
    if (!self)
        co_return;
    if (generation != loadGeneration_) {
        finish(std::nullopt);
        co_return;
    }

    // Editor specs are built only when their count no longer matches the columns: on the first
    // load, or when the column list changed.
    if (editorSpecs_.size() != columns.size()) {
        const QHash<quint32, QStringList> labels = co_await readEnumLabels(workspace, typeMap);
        if (!self)
            co_return;
        if (generation != loadGeneration_) {
            finish(std::nullopt);
            co_return;
        }
        QList<CellEditorSpec> specs;
        specs.reserve(columns.size());
        for (const ColumnInfo& column : columns) {
            // Only enum columns whose labels were read get a label list. Every other column gets
            // none.
            const auto found = labels.constFind(column.typeOID);
            specs.append(CellEditorSpec::forColumn(
                typeMap.kind(column.typeOID), column.typeName, column.isNullable,
                found == labels.constEnd() ? std::nullopt : std::optional<QStringList>(*found)));
        }
        editorSpecs_ = std::move(specs);
    }

    // typeMap_ is replaced only after every generation check has passed, so an outdated load never
    // changes how cells decode.
    typeMap_ = typeMap;
    QList<ResultColumn> resultColumns;
    resultColumns.reserve(columns.size());
    for (const ColumnInfo& column : columns)
        resultColumns.append(
            {column.name, column.typeOID, column.typeName, typeMap_.kind(column.typeOID)});

    // Every column arrives as text; it is read back by its own type here.
    hasNextPage_ = fetched.rows.size() > size;
    if (hasNextPage_)
        fetched.rows.resize(size);
    for (ResultRow& row : fetched.rows)
        row.values.resize(std::min(row.values.size(), columns.size()));
    PGValueDecoder(typeMap_).decodeTextRows(fetched.rows, columnTypes);
    resultColumns_ = std::move(resultColumns);
    // offset_ takes the position actually read, which is earlier than requested when the loop
    // stepped back.
    offset_ = at;
    lastPageRowCount_ = fetched.rows.size();
    // carriedSelection and carriedCurrentRow read the old rows_, so they must run before rows_ is
    // replaced on the next lines.
    selectedRowIndices_ = carriedSelection(fetched.rows);
    currentRow_ = carriedCurrentRow(fetched.rows);
    rows_ = std::move(fetched.rows);
    loadDuration_ = fetched.duration;
    // A successful newest load clears an earlier error; finish then emits changed().
    error_.reset();
    finish(std::nullopt);
}

// Reads the columns (stored at once) and the constraints that decide the row identity.
QCoro::Task<std::optional<DatabaseError>> DataBrowseModel::readCatalog(DatabaseSession& session) {
    QPointer<DataBrowseModel> self(this);
    const Introspector introspector(session);
    auto columns = co_await introspector.columns(relation_.oid);
    // If the model is gone, the coroutine returns without touching members. A failed column read
    // is passed back for load to report.
    if (!self || !columns)
        co_return columns ? std::nullopt : std::optional<DatabaseError>(columns.error());
    // The columns are stored only if no overlapping load stored them first.
    if (columns_.isEmpty()) // an overlapping load may have read them first
        columns_ = std::move(columns).value();
    auto constraints = co_await introspector.constraints(relation_.oid);
    if (!self || !constraints)
        co_return constraints ? std::nullopt : std::optional<DatabaseError>(constraints.error());
    // Built from columns_ as stored, which may come from the overlapping load, so the identity
    // matches the columns the page uses.
    rowIdentity_ = RowIdentity::determine(constraints.value(), columns_, relation_.kind);
    co_return std::nullopt;
}

// The labels of each enum type among the columns, read once per type; an enum whose labels cannot
// be read still shows, its editor just offers none.
QCoro::Task<QHash<quint32, QStringList>>
DataBrowseModel::readEnumLabels(QPointer<WorkspaceModel> workspace, PGTypeMap typeMap) {
    QHash<quint32, QStringList> labels;
    QList<quint32> enums;
    // Each enum type is listed once, even when several columns share it.
    for (const ColumnInfo& column : columns_)
        if (typeMap.kind(column.typeOID) == PGTypeKind::enumerated &&
            !enums.contains(column.typeOID))
            enums.append(column.typeOID);
    // With no enum columns, or no workspace, no lease is taken and the map comes back empty.
    if (enums.isEmpty() || !workspace)
        co_return labels;
    auto lease = co_await workspace->leaseCatalogSession();
    // A lease failure is not reported: the enum columns simply get no labels.
    if (!lease)
        co_return labels;
    const CatalogLease reading = std::move(lease).value();
    const Introspector introspector(*reading.session);
    for (quint32 oid : enums) {
        auto read = co_await introspector.enumLabels(oid);
        // A failed read stores an empty list, so the column still finds an entry and its editor
        // offers no labels.
        labels.insert(oid, read ? read.value() : QStringList());
    }
    co_await WorkspaceModel::releaseCatalogSession(reading);
    co_return labels;
}

QCoro::Task<void> DataBrowseModel::loadFirstPage() {
    // setOffset emits changed() only when the offset actually moves.
    setOffset(0);
    co_await load();
}

QCoro::Task<void> DataBrowseModel::nextPage() {
    // Relies on the last finished load: before any load, or after a short page, it does nothing.
    if (!hasNextPage_)
        co_return;
    setOffset(offset_ + pageSize_);
    co_await load();
}

QCoro::Task<void> DataBrowseModel::previousPage() {
    if (offset_ <= 0)
        co_return;
    // Offset 700 with size 500 goes to 200, and offset 300 goes to 0.
    setOffset(std::max<qint64>(0, offset_ - pageSize_));
    co_await load();
}

QCoro::Task<void> DataBrowseModel::requestExactCount() {
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return;
    QPointer<DataBrowseModel> self(this);
    auto filter = activeFilter();
    if (!filter) {
        setError(filter.error().userDescription());
        co_return;
    }
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session) {
        setError(WorkspaceModel::describe(notConnected()));
        co_return;
    }
    // The conditions counted are kept, so they can be compared with the current ones once the
    // count returns.
    const Conditions counted{filter.value(), activeRawWhere()};
    const SQLFragment statement =
        BrowseSQL::exactCount(relation_.schema, relation_.name, counted.filter, counted.rawWhere);
    auto result =
        co_await session->execute(statement.sql, statement.parameters, DatabaseSession::noRowLimit);
    if (!self)
        co_return;
    if (!result) {
        setError(WorkspaceModel::describe(result.error()));
        co_return;
    }
    // If the user changed the filter while the count ran, the result is dropped and the exact
    // count stays as it was.
    if (conditions() != std::optional<Conditions>(counted))
        co_return; // it counted rows the screen no longer shows
    if (result->rows.isEmpty() || result->rows[0].values.isEmpty())
        co_return;
    // May still be absent when the value neither reads as an integer nor parses as a decimal.
    exactCount_ = countIn(result.value());
    emit changed();
}

void DataBrowseModel::toggleSort(const QString& column) {
    QList<SortDescriptor> sort = sort_;
    // With [a asc, b desc], toggling b removes it and leaves [a asc]. Toggling a gives [a desc, b
    // desc], and toggling c gives [c asc].
    const auto found = std::find_if(
        sort.begin(), sort.end(), [&](const SortDescriptor& key) { return key.column == column; });
    if (found == sort.end())
        sort = {SortDescriptor{column, true}};
    else if (found->ascending)
        found->ascending = false;
    else
        sort.erase(found);
    setSort(std::move(sort));
    // The reload runs as a task owned by tasks_, so toggleSort itself stays synchronous.
    tasks_.start(reloadFromStart());
}

QCoro::Task<void> DataBrowseModel::reloadFromStart() {
    co_await loadFirstPage();
}

// ---- Row editing ----

QHash<QString, QString> DataBrowseModel::keyTypes() const {
    // Only key columns are listed, each with its catalog type name.
    QHash<QString, QString> types;
    for (const ColumnInfo& column : columns_)
        if (rowIdentity_.keyColumns().contains(column.name))
            types.insert(column.name, column.typeName);
    return types;
}

// The selected rows of the page being replaced, found again by their keys among the new rows;
// rows that are gone leave the selection, and without a key nothing is carried: a row number
// alone would name whatever row now stands there.
QSet<int> DataBrowseModel::carriedSelection(const QList<ResultRow>& newRows) const {
    QSet<int> carried;
    // Without a row identity nothing carries over, since a row number would name whatever row now
    // sits there.
    if (selectedRowIndices_.isEmpty() || !rowIdentity_.allowsEditing())
        return carried;
    const QStringList names = columnNames();
    QList<RowKeyValues> keys;
    // Indices outside the old page are ignored.
    for (const int index : selectedRowIndices_)
        if (index >= 0 && index < rows_.size())
            keys.append(rowIdentity_.keyValues(rows_[index].values, names));
    // Stops once as many new rows matched as there were keys, e.g. both rows of a two-row
    // selection are found.
    for (qsizetype i = 0; i < newRows.size() && carried.size() < keys.size(); ++i)
        if (keys.contains(rowIdentity_.keyValues(newRows[i].values, names)))
            carried.insert(int(i));
    return carried;
}

// The cursor stays on its row, found again by its key (an edit may have moved it, and a row
// edited in its key columns carries its new key since the edit patched it); off the page it
// stands on no row rather than on the one that took its place. Without a key it keeps its
// position.
int DataBrowseModel::carriedCurrentRow(const QList<ResultRow>& newRows) const {
    // A cursor off the old page maps to no row.
    if (currentRow_ < 0 || currentRow_ >= rows_.size())
        return -1;
    if (!rowIdentity_.allowsEditing())
        return currentRow_ < newRows.size() ? currentRow_ : -1;
    const QStringList names = columnNames();
    const RowKeyValues key = rowIdentity_.keyValues(rows_[currentRow_].values, names);
    for (qsizetype i = 0; i < newRows.size(); ++i)
        if (rowIdentity_.keyValues(newRows[i].values, names) == key)
            return int(i);
    return -1;
}

std::optional<RowKeyValues> DataBrowseModel::keySnapshot(int row) const {
    if (row < 0 || row >= rows_.size())
        return std::nullopt;
    // The key is taken from the displayed values, so later edits and deletes address the row by
    // key, not by its position.
    return rowIdentity_.keyValues(rows_[row].values, columnNames());
}

QList<RowKeyValues> DataBrowseModel::keySnapshots(const QList<int>& rows) const {
    QList<RowKeyValues> snapshots;
    for (int row : rows)
        if (auto snapshot = keySnapshot(row))
            snapshots.append(std::move(*snapshot));
    return snapshots;
}

std::optional<PendingEdit> DataBrowseModel::stageUpdate(const RowKeyValues& keySnapshot,
                                                        int columnIndex,
                                                        const std::optional<QString>& newText) {
    // These cases return nothing without setting an error. Only a generated column or a failed
    // statement build reports one.
    if (!workspace_ || !isEditable() || columnIndex < 0 || columnIndex >= columns_.size())
        return std::nullopt;
    const ColumnInfo& column = columns_[columnIndex];
    if (column.isGenerated) {
        setError(QStringLiteral("Column ") + column.name +
                 QStringLiteral(" is generated and cannot be edited."));
        return std::nullopt;
    }
    // An absent text writes NULL. Any text, even an empty one, is sent as a string.
    const PGValue value = newText ? PGValue::string(*newText) : PGValue::null();
    auto statement =
        MutationSQL::update(relation_.schema, relation_.name, rowIdentity_, keySnapshot,
                            {ColumnChange{column.name, column.typeName, value}}, keyTypes());
    if (!statement) {
        setError(statement.error().userDescription());
        return std::nullopt;
    }
    // Each staged edit gets a fresh id, so two edits to the same cell still differ.
    return PendingEdit{QUuid::createUuid(), std::move(statement).value(), keySnapshot, columnIndex,
                       newText};
}

QCoro::Task<SessionResult<Done>> DataBrowseModel::executeGuarded(MutationStatement statement) {
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return Done{};
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session)
        co_return notConnected(); // nothing was sent, so nothing is logged
    auto result = co_await session->executeExpecting(statement.sql, statement.parameters,
                                                     statement.expectedAffectedRows);
    // The workspace may vanish during the statement. The result is then returned without a log
    // entry.
    if (!workspace)
        co_return result;
    if (result)
        workspace->logMutation(statement.sql, statement.parameters, statement.expectedAffectedRows,
                               std::nullopt);
    else
        workspace->logMutation(statement.sql, statement.parameters, std::nullopt,
                               WorkspaceModel::describe(result.error()));
    co_return result;
}

QCoro::Task<void> DataBrowseModel::commit(PendingEdit edit) {
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return; // the edit cannot run, so nothing is patched either
    QPointer<DataBrowseModel> self(this);
    auto result = co_await executeGuarded(edit.statement);
    if (!self)
        co_return;
    // On failure the displayed row is left as it was.
    if (!result) {
        setError(WorkspaceModel::describe(result.error()));
    } else {
        // Patched before the reload, so the cell shows its new value even if the reload fails or
        // is dropped for a newer load.
        applyCommittedEdit(edit.keySnapshot, edit.columnIndex, edit.newText);
        co_await load();
        if (!self)
            co_return;
    }
    // Runs after both success and failure, and only while a session exists to ask.
    if (workspace && workspace->session())
        co_await workspace->refreshTransactionState();
}

void DataBrowseModel::applyCommittedEdit(const RowKeyValues& keySnapshot, int columnIndex,
                                         const std::optional<QString>& newText) {
    const QStringList names = columnNames();
    for (ResultRow& row : rows_) {
        // The first row whose key matches the snapshot is patched, and at most one.
        if (rowIdentity_.keyValues(row.values, names) != keySnapshot)
            continue;
        if (columnIndex < 0 || columnIndex >= row.values.size() || columnIndex >= columns_.size())
            return;
        row.values[columnIndex] =
            newText ? PGValueDecoder(typeMap_).decodeText(*newText, columns_[columnIndex].typeOID)
                    : PGValue::null();
        emit changed();
        return;
    }
}

QCoro::Task<void> DataBrowseModel::deleteRows(QList<RowKeyValues> keySnapshots) {
    QPointer<WorkspaceModel> workspace = workspace_;
    // Returns quietly when rows cannot be edited; the UI is expected to have offered no delete
    // then.
    if (!workspace || !isEditable())
        co_return;
    QPointer<DataBrowseModel> self(this);
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session) {
        setError(WorkspaceModel::describe(notConnected()));
        co_return;
    }
    // Every key is checked before anything is sent: a row that cannot be addressed stops the
    // batch while it is still whole.
    QList<MutationStatement> statements;
    // Every statement is built before any is sent. One key that cannot be addressed sets the error
    // and sends nothing.
    for (const RowKeyValues& key : keySnapshots) {
        auto statement =
            MutationSQL::deleteRow(relation_.schema, relation_.name, rowIdentity_, key, keyTypes());
        if (!statement) {
            setError(statement.error().userDescription());
            co_return;
        }
        statements.append(std::move(statement).value());
    }

    const auto progress = std::make_shared<DeleteProgress>();
    auto outcome = co_await session->runExclusive(deleteBody(progress, statements));
    if (!self || !workspace)
        co_return;
    if (outcome) {
        // On success executed equals the number of statements, so every delete is logged with its
        // expected count.
        for (qsizetype i = 0; i < progress->executed; ++i)
            workspace->logMutation(statements[i].sql, statements[i].parameters,
                                   statements[i].expectedAffectedRows, std::nullopt);
        co_await load();
        if (!self || !workspace)
            co_return;
    } else {
        const QString text = WorkspaceModel::describe(outcome.error());
        // Absent when the error did not come from one of the statements. Then only the deletes
        // that ran are logged.
        if (progress->failedIndex) {
            const MutationStatement& failed = statements[*progress->failedIndex];
            workspace->logMutation(failed.sql, failed.parameters, std::nullopt, text);
        }
        // An unknown commit outcome changes the note on the deletes that ran, since they may have
        // taken effect.
        const bool unknown = outcome.error().sqlState() == commitOutcomeUnknownSQLState;
        for (qsizetype i = 0; i < progress->executed; ++i)
            workspace->logMutation(statements[i].sql, statements[i].parameters, std::nullopt,
                                   unknown ? outcomeUnknownText : rolledBackText);
        setError(text);
    }
    // Refreshed after both outcomes, since the batch may have opened, changed or failed the
    // transaction.
    co_await workspace->refreshTransactionState();
}

QCoro::Task<SessionResult<Done>> DataBrowseModel::insertRow(QList<InsertValue> values) {
    QPointer<WorkspaceModel> workspace = workspace_;
    // Without a workspace nothing is inserted and Done{} is returned, as in executeGuarded.
    if (!workspace)
        co_return Done{};
    QPointer<DataBrowseModel> self(this);
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session)
        co_return notConnected();
    const MutationStatement statement =
        MutationSQL::insert(relation_.schema, relation_.name, values);
    // Filled by insertBody on success and logged as the INSERT's affected row count.
    const auto affected = std::make_shared<std::optional<qint64>>();
    auto result = co_await session->runExclusive(insertBody(affected, statement));
    if (!workspace)
        co_return result;
    if (!result) {
        workspace->logMutation(statement.sql, statement.parameters, std::nullopt,
                               WorkspaceModel::describe(result.error()));
        co_await workspace->refreshTransactionState();
        // The error goes back to the caller rather than into error().
        co_return result.error();
    }
    workspace->logMutation(statement.sql, statement.parameters, *affected, std::nullopt);
    // The reload needs the model, and the refresh needs the workspace; each is checked on its own
    // after the awaits.
    if (self)
        co_await load();
    if (workspace)
        co_await workspace->refreshTransactionState();
    co_return Done{};
}

void DataBrowseModel::duplicateRow(int index) {
    // An index outside the page does nothing.
    if (index < 0 || index >= rows_.size())
        return;
    const QStringList keys = rowIdentity_.keyColumns();
    const QList<PGValue>& row = rows_[index].values;
    QList<InsertValue> values;
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        const ColumnInfo& column = columns_[i];
        // Skipped columns are left out of the INSERT and take their defaults, so the copy gets a
        // fresh key or identity.
        if (column.isGenerated || column.isIdentity ||
            (keys.contains(column.name) && column.defaultExpression))
            continue;
        // A row shorter than the column list sends NULL for the missing values.
        values.append({column.name, column.typeName, i < row.size() ? row[i] : PGValue::null()});
    }
    tasks_.start(duplicateTask(std::move(values)));
}

QCoro::Task<void> DataBrowseModel::duplicateTask(QList<InsertValue> values) {
    QPointer<DataBrowseModel> self(this);
    auto result = co_await insertRow(std::move(values));
    // duplicateRow has no caller to return to, so a failure is shown through error().
    if (self && !result)
        setError(WorkspaceModel::describe(result.error()));
}

} // namespace vorn
