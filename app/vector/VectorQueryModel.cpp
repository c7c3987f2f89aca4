/*
 * Holds the state behind the vector search sheet and turns it into SQL. Choosing a table starts
 * load, which leases the catalog session to read columns, indexes and a type map. If it is still
 * the newest load, it resets the per-table settings, and configure picks the vector columns and
 * return columns. Setters emit changed only on a real change. statement builds both the
 * parameterised preview and the editor text with inlined literals. embed and execute are
 * coroutines that drop or guard their answers once the model, the workspace or the request
 * generation has moved on.
 */
#include "app/vector/VectorQueryModel.h"

#include "app/workspace/AppModel.h"
#include "app/workspace/EmbeddingsSettingsModel.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/SQLIdentifier.h"
#include "data/grid/VectorValue.h"
#include "embeddings/EmbeddingsClient.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"
#include "postgres/SessionError.h"

#include <algorithm>

namespace vorn {

namespace {

// Stores the value and returns true only on a real change, so setters emit changed once per
// difference and never for a repeated value.
template <class T> bool assign(T& stored, T value) {
    if (stored == value)
        return false;
    stored = std::move(value);
    return true;
}

// A whole decimal number with an optional sign and nothing else.
std::optional<qint64> strictInteger(QStringView text) {
    // Empty text is no number. Each character must be a digit, except a '+' or '-' at index 0:
    // "768" gives 768, while " 768" and "7e2" give none.
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool sign = i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'));
        if (!sign && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return std::nullopt;
    }
    bool ok = false;
    // toLongLong still fails on overflow or on a lone sign; "-" passes the loop above but yields
    // none here.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The schema-qualified text used for sorting the table list.
QString relationText(const RelationInfo& relation) {
    return relation.schema + QLatin1Char('.') + relation.name;
}

} // namespace

VectorQueryModel::VectorQueryModel(WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    // Without a workspace nothing is connected; the model then offers no tables, and embedding is
    // not offered.
    if (!workspace)
        return;
    // The metrics offered follow the server's pgvector, the search text the embeddings settings.
    connect(workspace, &WorkspaceModel::capabilitiesChanged, this, &VectorQueryModel::changed);
    // Each change to the endpoint, model or API key re-emits changed, so the sheet reads
    // isEmbeddingOffered and canEmbed again.
    if (EmbeddingsSettingsModel* settings = embeddings()) {
        for (auto signal :
             {&EmbeddingsSettingsModel::endpointChanged, &EmbeddingsSettingsModel::modelChanged,
              &EmbeddingsSettingsModel::apiKeyChanged})
            connect(settings, signal, this, &VectorQueryModel::changed);
    }
}

VectorQueryModel::~VectorQueryModel() = default;

WorkspaceModel* VectorQueryModel::workspace() const {
    return workspace_;
}

EmbeddingsSettingsModel* VectorQueryModel::embeddings() const {
    // Null when there is no workspace or the workspace has no app model.
    AppModel* app = workspace_ ? workspace_->appModel() : nullptr;
    return app ? &app->embeddings() : nullptr;
}

QList<RelationInfo>
VectorQueryModel::vectorTables(const QHash<QString, QList<RelationInfo>>& bySchema) {
    QList<RelationInfo> tables;
    // Only tables, partitioned tables and materialised views are offered; relations of any other
    // kind are left out.
    for (const QList<RelationInfo>& relations : bySchema)
        for (const RelationInfo& relation : relations)
            if (relation.kind == RelationKind::table ||
                relation.kind == RelationKind::partitionedTable ||
                relation.kind == RelationKind::materializedView)
                tables.append(relation);
    const auto key = [](const RelationInfo& relation) {
        // The key is "schema.name" in NFC form as UCS-4 code points, so text that differs only in
        // Unicode composition compares equal, and order follows code points, not the locale.
        return relationText(relation).normalized(QString::NormalizationForm_C).toUcs4();
    };
    // The hash gives no order of its own: sort fully, with the pair as a tie-breaker.
    std::stable_sort(tables.begin(), tables.end(), [&](const auto& a, const auto& b) {
        const auto ka = key(a);
        const auto kb = key(b);
        if (ka != kb)
            return ka < kb;
        // Breaks ties between names whose NFC forms match but whose stored text differs, so the
        // order is fully determined.
        return std::pair(a.schema, a.name) < std::pair(b.schema, b.name);
    });
    return tables;
}

QList<RelationInfo> VectorQueryModel::vectorTables() const {
    return workspace_ ? vectorTables(workspace_->relationsBySchema()) : QList<RelationInfo>{};
}

QString VectorQueryModel::summaryLine(const QueryResult& result) {
    // Duration is in seconds and is rounded to whole milliseconds: SELECT with 3 rows in 0.0124 s
    // gives "SELECT — 3 rows · 12 ms".
    return result.command + QStringLiteral(" — ") + QString::number(result.rows.size()) +
           QStringLiteral(" rows") + QString::asprintf(" · %.0f ms", result.duration * 1000);
}

QString VectorQueryModel::dimensionMismatchText(qint64 found, const std::optional<QString>& column,
                                                qint64 expected) {
    // Without a column name, the text says "the column".
    return QStringLiteral("The model returned ") + QString::number(found) +
           QStringLiteral(" dimensions but ") + column.value_or(QStringLiteral("the column")) +
           QStringLiteral(" is vector(") + QString::number(expected) +
           QStringLiteral("). Pick a matching model (or set a dimensions override for "
                          "text-embedding-3 models).");
}

QString VectorQueryModel::noColumnText() {
    return QStringLiteral("No vector column of this table could be read, so the embedding's "
                          "dimensions cannot be checked; the query vector is unchanged.");
}

// Defines a setter that emits changed only when assign stores a new value.
#define VORN_SETTER(name, member, type)                                                            \
    void VectorQueryModel::name(type value) {                                                      \
        if (assign(member, std::move(value)))                                                      \
            emit changed();                                                                        \
    }

VORN_SETTER(setRelation, relation_, std::optional<RelationInfo>)
VORN_SETTER(setVectorColumns, vectorColumns_, QList<ColumnInfo>)
VORN_SETTER(setLimit, limit_, qint64)
VORN_SETTER(setReturnColumns, returnColumns_, QSet<QString>)
VORN_SETTER(setAllColumns, allColumns_, QList<ColumnInfo>)
VORN_SETTER(setValidationError, validationError_, std::optional<QString>)
VORN_SETTER(setIndexNote, indexNote_, std::optional<QString>)

#undef VORN_SETTER

// A note about another column or metric would be wrong: it follows them.
void VectorQueryModel::setSelectedColumn(std::optional<ColumnInfo> column) {
    if (!assign(selectedColumn_, std::move(column)))
        return;
    // refreshIndexNote may emit changed itself; the emit after it covers the case where the note
    // stays the same.
    refreshIndexNote();
    emit changed();
}

void VectorQueryModel::setMetric(VectorMetric metric) {
    if (!assign(metric_, metric))
        return;
    refreshIndexNote();
    emit changed();
}

void VectorQueryModel::setQueryVector(const QString& text) {
    if (assign(queryVector_, text))
        emit changed();
}

void VectorQueryModel::configure(const RelationInfo& relation, const QList<ColumnInfo>& columns,
                                 const PGTypeMap& typeMap) {
    // Each setter emits changed on its own when its value differs; in load these calls run under a
    // signal blocker.
    setRelation(relation);
    setAllColumns(columns);
    QList<ColumnInfo> vectors;
    for (const ColumnInfo& column : columns)
        if (typeMap.kind(column.typeOID) == PGTypeKind::vector)
            vectors.append(column);
    setVectorColumns(vectors);
    // The first vector column is selected by default; with none, no column is selected and no
    // statement can be made.
    setSelectedColumn(vectors.isEmpty() ? std::nullopt : std::optional<ColumnInfo>(vectors[0]));
    QSet<QString> names;
    // The first four columns, or all of them if there are fewer, are returned beside the distance.
    for (const ColumnInfo& column : columns.mid(0, 4))
        names.insert(column.name);
    setReturnColumns(names);
}

QList<VectorMetric> VectorQueryModel::availableMetrics() const {
    if (!selectedColumn_)
        return {};
    // Extended metrics are offered only when the server's capabilities are known and report
    // support for them.
    const bool extended = workspace_ && workspace_->capabilities() &&
                          workspace_->capabilities()->pgvectorSupportsExtendedTypes();
    return vectorMetrics(selectedColumn_->typeName, extended);
}

std::optional<qint64> VectorQueryModel::expectedDimensions() const {
    if (!selectedColumn_)
        return std::nullopt;
    // Dimensions come from the type text: "vector" with no parentheses gives none, and so do a
    // reversed pair or a non-integer inside.
    const QString& type = selectedColumn_->typeName;
    const qsizetype open = type.indexOf(QLatin1Char('('));
    const qsizetype close = type.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    // For "vector(3)", open is 6 and close is 8, so mid(7, 1) reads "3".
    return strictInteger(QStringView(type).mid(open + 1, close - open - 1));
}

std::optional<QString> VectorQueryModel::statement(const QString& vector,
                                                   const QString& limit) const {
    // No statement without both a table and a selected column.
    if (!relation_ || !selectedColumn_)
        return std::nullopt;
    QStringList selected;
    // Return columns keep table order, not set order; when none of the names is present, the query
    // selects *.
    for (const ColumnInfo& column : allColumns_)
        if (returnColumns_.contains(column.name))
            selected.append(SQLIdentifier::quote(column.name));
    const QString selectList =
        selected.isEmpty() ? QStringLiteral("*") : selected.join(QStringLiteral(", "));
    const QString column = SQLIdentifier::quote(selectedColumn_->name);
    // The vector argument is cast to the column's own type name. The same expression appears
    // twice: cast to float8 as the distance column, and bare in ORDER BY.
    const QString distance = column + QLatin1Char(' ') + sqlOperator(metric_) + QLatin1Char(' ') +
                             vector + QStringLiteral("::") + selectedColumn_->typeName;
    // A row without a vector has no distance: it is no neighbour, and without the condition
    // such rows would fill the result once the limit passes the rows that have one.
    return QStringList{
        QStringLiteral("SELECT ") + selectList + QLatin1Char(','),
        QStringLiteral("       (") + distance + QStringLiteral(")::float8 AS distance"),
        QStringLiteral("FROM ") + SQLIdentifier::qualified(relation_->schema, relation_->name),
        QStringLiteral("WHERE ") + column + QStringLiteral(" IS NOT NULL"),
        QStringLiteral("ORDER BY ") + distance,
        QStringLiteral("LIMIT ") + limit + QStringLiteral("::int"),
    }
        .join(QLatin1Char('\n'));
}

std::optional<QString> VectorQueryModel::generatedSQL() const {
    // $1 and $2 are placeholders; execute binds them to the vector text and the limit, in that
    // order, and the statement casts $2 to int.
    return statement(QStringLiteral("$1"), QStringLiteral("$2"));
}

std::optional<QString> VectorQueryModel::inlinedSQL(const Input& input) const {
    QString literal = input.vector;
    // Single quotes are doubled so the vector text stays inside one SQL string literal; the limit
    // is written as a bare number, so 10 gives "LIMIT 10::int".
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return statement(QLatin1Char('\'') + literal + QLatin1Char('\''), QString::number(input.limit));
}

void VectorQueryModel::updateIndexNote(const QList<IndexInfo>& indexes) {
    // Kept so that a later change of column or metric can rebuild the note without reading the
    // catalog again.
    indexes_ = indexes;
    refreshIndexNote();
}

void VectorQueryModel::refreshIndexNote() {
    // Until an index list has arrived, the note is left as it is.
    if (!indexes_)
        return;
    const QList<IndexInfo>& indexes = *indexes_;
    if (!selectedColumn_) {
        setIndexNote(std::nullopt);
        return;
    }
    QList<IndexInfo> vectorIndexes;
    for (const IndexInfo& index : indexes)
        if (index.method == QLatin1String("hnsw") || index.method == QLatin1String("ivfflat"))
            vectorIndexes.append(index);
    if (vectorIndexes.isEmpty()) {
        setIndexNote(QStringLiteral("No vector index on this table — the query will use an exact "
                                    "(sequential) scan."));
        return;
    }
    const QString& column = selectedColumn_->name;
    const QString operatorClassName = operatorClass(metric_, selectedColumn_->typeName);
    for (const IndexInfo& index : vectorIndexes) {
        // An index covers the column if its definition contains "(" + name + " " (for column
        // embedding, "(embedding ") or its column list names the column.
        const bool coversColumn =
            index.definition.contains(QLatin1Char('(') + column + QLatin1Char(' ')) ||
            index.columns.contains(column);
        // The first vector index that has the operator class for the current metric and type and
        // covers the column wins.
        if (index.operatorClasses.contains(operatorClassName) && coversColumn) {
            setIndexNote(index.method.toUpper() + QStringLiteral(" index “") + index.name +
                         QStringLiteral("” matches this metric (") + operatorClassName +
                         QStringLiteral(")."));
            return;
        }
    }
    setIndexNote(QStringLiteral("Vector index exists but none matches operator class ") +
                 operatorClassName + QStringLiteral(" — this query will not use it."));
}

std::optional<VectorQueryModel::Input> VectorQueryModel::validate() {
    // The previous error is cleared first, so a validation that passes also removes a stale
    // message.
    setValidationError(std::nullopt);
    // The parser is given the column's declared dimensions, or none when the type does not state
    // them.
    const auto parsed = VectorValue::parse(queryVector_, expectedDimensions());
    if (!parsed) {
        setValidationError(QStringLiteral("Invalid vector: ") + parsed.error().userDescription());
        return std::nullopt;
    }
    // The limit is checked only here, not when set, so the model can hold 0 until Run or Insert.
    if (limit_ < 1 || limit_ > maxLimit) {
        setValidationError(QStringLiteral("Limit must be between 1 and 10 000."));
        return std::nullopt;
    }
    return Input{parsed->pgLiteral(), limit_};
}

// MARK: - Table

void VectorQueryModel::setSelectedRelationID(std::optional<RelationID> id) {
    // Repeating the current choice starts no new load.
    if (id == selectedRelationID_)
        return;
    selectedRelationID_ = id;
    // Clearing the choice leaves the table already shown as it is.
    if (!id)
        return;
    const QList<RelationInfo> tables = vectorTables();
    const auto found = std::find_if(tables.begin(), tables.end(),
                                    [&](const RelationInfo& r) { return r.id() == *id; });
    // A table missing from the current list loads nothing, though its ID is kept as the choice.
    if (found == tables.end())
        return;
    // Each load takes a new generation; only the load holding the newest one may apply its result.
    tasks_.start(load(*found, ++loadGeneration_));
}

QCoro::Task<void> VectorQueryModel::load(RelationInfo relation, quint64 generation) {
    // Guards for use after each await: the model or the workspace may be destroyed while the
    // catalog is read.
    QPointer<VectorQueryModel> self(this);
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return;
    auto lease = co_await workspace->leaseCatalogSession();
    // A failed lease ends the load with nothing changed.
    if (!self || !lease)
        co_return;
    const CatalogLease reading = std::move(lease).value();
    const Introspector introspector(*reading.session);
    auto columns = co_await introspector.columns(relation.oid);
    std::optional<QList<IndexInfo>> indexes;
    // Indexes are read only after the columns succeed; a failed index read leaves indexes empty,
    // so no index note is made.
    if (columns) {
        auto read = co_await introspector.indexes(relation.oid);
        if (read)
            indexes = std::move(read).value();
    }
    // The session learnt its types when it connected: a vector extension made since then is
    // read now, or its columns would not count as vector columns.
    PGTypeMap typeMap;
    if (columns) {
        QList<quint32> types;
        for (const ColumnInfo& column : columns.value())
            types.append(column.typeOID);
        typeMap = co_await reading.session->typeMapCovering(std::move(types));
    }
    // Released before the result is judged, on every path that obtained the lease.
    co_await WorkspaceModel::releaseCatalogSession(reading);
    // Only the newest choice is shown; a failed column read changes nothing.
    if (!self || !workspace || generation != loadGeneration_ || !columns)
        co_return;
    {
        // Another table: its settings start as they do for the first one.
        const QSignalBlocker quiet(this);
        metric_ = VectorMetric::l2;
        queryVector_.clear();
        limit_ = 10;
        validationError_.reset();
        indexNote_.reset();
        indexes_.reset();
        configure(relation, columns.value(), typeMap);
        if (indexes)
            updateIndexNote(*indexes);
    }
    // Records the load now on screen; embed compares against it to drop a vector that was
    // requested for an earlier table.
    shownLoad_ = generation;
    // A single changed, sent once the blocker has lifted, stands in for the many that the setters
    // above would have sent.
    emit changed();
    emit loaded();
}

// MARK: - Embedding

void VectorQueryModel::setSearchText(const QString& text) {
    if (assign(searchText_, text))
        emit changed();
}

bool VectorQueryModel::isEmbeddingOffered() const {
    const EmbeddingsSettingsModel* settings = embeddings();
    return settings && settings->isConfigured();
}

bool VectorQueryModel::canEmbed() const {
    // Does not check that embeddings are configured; embedSearchText checks that before starting.
    return !EmbeddingsSettingsModel::trimmed(searchText_).isEmpty() && !isEmbedding_;
}

void VectorQueryModel::embedSearchText() {
    // Needs configured embeddings and a loaded table; text that is only whitespace is ignored.
    if (!isEmbeddingOffered() || !relation_)
        return;
    const QString text = EmbeddingsSettingsModel::trimmed(searchText_);
    if (text.isEmpty())
        return;
    // The flags are set and changed is emitted before the task starts, so the button disables and
    // the progress bar shows at once.
    isEmbedding_ = true;
    embedError_.reset();
    emit changed();
    // The new generation makes any request still in flight stale.
    tasks_.start(embed(text, ++embedGeneration_));
}

QCoro::Task<void> VectorQueryModel::embed(QString text, quint64 generation) {
    QPointer<VectorQueryModel> self(this);
    EmbeddingsSettingsModel* settings = embeddings();
    const auto configuration = settings ? settings->clientConfiguration() : std::nullopt;
    if (!configuration)
        co_return;
    const quint64 table = shownLoad_;
    const EmbeddingsClient client(*configuration, settings->network());
    const auto result = co_await client.embed(text);
    // A newer request replaces this one: its answer is dropped.
    if (!self || generation != embedGeneration_)
        co_return;
    // Cleared only by the newest request's answer; a stale answer leaves the state to the newer
    // one.
    isEmbedding_ = false;
    if (!result) {
        embedError_ = EmbeddingsSettingsModel::describe(result.error());
    } else if (table == shownLoad_) { // not for a table chosen since
        // With column type vector(3), an answer of 3 numbers fills the query vector, while 4
        // numbers sets the mismatch text; a type with no stated size accepts any count.
        const qint64 found = result->size();
        const std::optional<qint64> expected = expectedDimensions();
        if (!selectedColumn_) {
            // Without a column there is no dimension count to hold the vector to.
            embedError_ = noColumnText();
        } else if (!expected || *expected == found) {
            queryVector_ = EmbeddingsClient::vectorText(*result);
        } else {
            embedError_ = dimensionMismatchText(found, selectedColumn_->name, *expected);
        }
    }
    // Emitted even when the answer belonged to an earlier table and was discarded, so the sheet
    // drops its busy state.
    emit changed();
    emit embeddingFinished();
}

// MARK: - Insert and run

void VectorQueryModel::showQueryScreen() {
    if (workspace_ && workspace_->selectedTab() != WorkspaceTab::query)
        workspace_->setSelectedTab(WorkspaceTab::query);
}

bool VectorQueryModel::insertIntoEditor() {
    // Refused without a workspace, during a run, or without a table and a column.
    if (!workspace_ || running_ || !generatedSQL())
        return false;
    const std::optional<Input> input = validate();
    if (!input)
        return false;
    // With no query tab open, a new one is made and then read back; if there is still none,
    // nothing is inserted, but the screen still switches and true is returned.
    if (!workspace_->activeQueryTabModel())
        workspace_->newQueryTab();
    if (QueryTabModel* tab = workspace_->activeQueryTabModel()) {
        const QString text = *inlinedSQL(*input);
        // Appends after a blank line when the editor already has text; otherwise the text becomes
        // the editor's content.
        tab->setSql(tab->sql().isEmpty() ? text : tab->sql() + QStringLiteral("\n\n") + text);
    }
    showQueryScreen();
    return true;
}

void VectorQueryModel::run() {
    if (!workspace_ || running_ || !generatedSQL())
        return;
    const std::optional<Input> input = validate();
    if (!input)
        return;
    // Set before the task starts, so a second Run is refused until finishRun.
    running_ = true;
    emit changed();
    // The workspace keeps the task, and execute holds guarded pointers, so the query can finish
    // after the sheet and its model are gone.
    workspace_->keepTask(execute(this, workspace_, *generatedSQL(), input->vector, input->limit));
}

void VectorQueryModel::finishRun(bool succeeded) {
    // Clears the running flag and tells the sheet; runFinished(true) closes it.
    running_ = false;
    emit changed();
    emit runFinished(succeeded);
}

QCoro::Task<void> VectorQueryModel::execute(QPointer<VectorQueryModel> model,
                                            QPointer<WorkspaceModel> workspace, QString sql,
                                            QString vector, qint64 limit) {
    // Reaches the model only while it still exists; the sheet may have closed during the query.
    const auto finish = [&](bool succeeded) {
        if (model)
            model->finishRun(succeeded);
    };
    if (!workspace) {
        finish(false);
        co_return;
    }
    if (!workspace->activeQueryTabModel())
        workspace->newQueryTab();
    QPointer<QueryTabModel> tab = workspace->activeQueryTabModel();
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!tab || !session) {
        // The not-connected message goes to the model only when a tab exists; with no tab, the run
        // simply fails.
        if (model && tab)
            model->setValidationError(
                WorkspaceModel::describe(DatabaseError(SessionError::notConnected())));
        finish(false);
        co_return;
    }
    // Fills $1 and $2 of the generated statement, in that order.
    const SQLParameters parameters{vector, QString::number(limit)};
    auto result = co_await session->execute(sql, parameters, maxLimit);
    // A workspace destroyed during the query ends the run as failed.
    if (!workspace) {
        finish(false);
        co_return;
    }
    // The statement may have ended or aborted the user's transaction.
    co_await workspace->refreshTransactionState();
    if (!workspace) {
        finish(false);
        co_return;
    }
    // A query error is shown in the sheet as its validation error.
    if (!result) {
        if (model)
            model->setValidationError(WorkspaceModel::describe(result.error()));
        finish(false);
        co_return;
    }
    // Results go to the tab captured before the query; if that tab has closed since, they are
    // dropped, but the run still counts as a success.
    if (tab) {
        const QString summary = summaryLine(*result);
        tab->setResults({std::move(result).value()});
        tab->setMessages({summary});
    }
    // The result is shown on the query screen, switching to it only if needed.
    if (workspace->selectedTab() != WorkspaceTab::query)
        workspace->setSelectedTab(WorkspaceTab::query);
    finish(true);
}

} // namespace vorn
