#include "app/workspace/CompletionSchemaBuilder.h"

#include "core/AwaitFuture.h"
#include "postgres/Introspector.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace vorn {

namespace {

// The schema of the relations' columns and primary keys, without foreign keys, indexes and enum
// labels: the costly part of the index, made while the server reads those.
CompletionSchema outlineSchema(const QList<RelationInfo>& relations,
                               const QHash<quint32, QList<ColumnInfo>>& columns,
                               const QHash<quint32, QList<ConstraintInfo>>& primaryKeys,
                               const std::optional<QStringList>& searchPath) {
    QList<CompletionSchema::Table> tables;
    tables.reserve(relations.size());
    for (const RelationInfo& relation : relations) {
        QStringList primaryKey;
        for (const ConstraintInfo& constraint : primaryKeys.value(relation.oid)) {
            if (constraint.kind == ConstraintKind::primaryKey) {
                primaryKey = constraint.columns;
                break;
            }
        }
        CompletionSchema::Table table{relation.schema, relation.name, {}, {}};
        const QList<ColumnInfo> ofRelation = columns.value(relation.oid);
        table.columns.reserve(ofRelation.size());
        for (const ColumnInfo& column : ofRelation)
            table.columns.append({column.name, column.typeName, primaryKey.contains(column.name),
                                  std::nullopt, std::nullopt});
        tables.append(std::move(table));
    }
    return CompletionSchema(std::move(tables), searchPath);
}

// What the reads after the columns found; no indexes when their read failed.
struct Details {
    QList<RelationInfo> relations;
    QHash<quint32, QList<ColumnInfo>> columns;
    QHash<quint32, QList<IndexInfo>> indexes;
    QList<ForeignKeyInfo> foreignKeys;
    QHash<quint32, QStringList> enumLabels; // by type; empty when unreadable
};

CompletionSchema withDetails(const CompletionSchema& outline, const Details& details) {
    const QList<RelationInfo>& relations = details.relations;
    QList<CompletionSchema::Table> tables = outline.tables();
    for (qsizetype t = 0; t < relations.size(); ++t)
        for (const IndexInfo& index : details.indexes.value(relations[t].oid))
            tables[t].indexes.append(
                {index.name, index.method, index.isUnique, index.isPrimary, index.columns});

    // A referencing column gets the column it references; a composite key pairs its columns by
    // position, and a later constraint name wins.
    QHash<QString, qsizetype> tableAt;
    if (!details.foreignKeys.isEmpty())
        for (qsizetype t = 0; t < relations.size(); ++t)
            tableAt.insert(relations[t].schema + u'.' + relations[t].name, t);
    for (const ForeignKeyInfo& key : details.foreignKeys) {
        const auto at = tableAt.constFind(key.fromSchema + u'.' + key.fromTable);
        if (at == tableAt.cend())
            continue;
        QList<CompletionSchema::Column>& tableColumns = tables[*at].columns;
        const qsizetype pairs = std::min(key.fromColumns.size(), key.toColumns.size());
        for (qsizetype i = 0; i < pairs; ++i)
            for (CompletionSchema::Column& column : tableColumns)
                if (column.name == key.fromColumns[i])
                    column.foreignKey =
                        CompletionSchema::ForeignKey{key.toSchema, key.toTable, key.toColumns[i]};
    }
    if (!details.enumLabels.isEmpty()) {
        for (qsizetype t = 0; t < relations.size(); ++t) {
            const QList<ColumnInfo> ofRelation = details.columns.value(relations[t].oid);
            for (qsizetype c = 0; c < ofRelation.size(); ++c) {
                const QStringList labels = details.enumLabels.value(ofRelation[c].typeOID);
                if (!labels.isEmpty())
                    tables[t].columns[c].enumLabels = labels;
            }
        }
    }
    return outline.withDetails(std::move(tables));
}

} // namespace

CompletionSchemaBuilder::CompletionSchemaBuilder(SideSessionMaker makeSideSession, QObject* parent)
    : QObject(parent), makeSideSession_(std::move(makeSideSession)) {}

void CompletionSchemaBuilder::rebuild(QList<RelationInfo> relations) {
    if (isClosed_)
        return;
    const quint64 build = ++build_; // an older build sees it is superseded
    isBuilding_ = true;
    builds_.start(run(build, std::move(relations)));
}

void CompletionSchemaBuilder::close() {
    isClosed_ = true;
    ++build_;
    isBuilding_ = false;
}

QCoro::Task<void> CompletionSchemaBuilder::finishBuilds() {
    return builds_.finishAll();
}

QCoro::Task<void> CompletionSchemaBuilder::run(quint64 build, QList<RelationInfo> relations) {
    QPointer<CompletionSchemaBuilder> self(this);
    // The foreign keys, the slowest read, on a second session beside the others; both connect
    // at once. Without it they are read after the others on the first.
    auto opening = makeSideSession_();
    auto openingForKeys = makeSideSession_();
    auto side = co_await std::move(opening);
    auto keysSide = co_await std::move(openingForKeys);
    std::optional<EstablishedSession> reading;
    std::optional<EstablishedSession> keys;
    if (side)
        reading = std::move(side).value();
    if (keysSide)
        keys = std::move(keysSide).value();
    std::optional<CompletionSchema> schema;
    const auto isCancelled = [self, build] { return !self || self->build_ != build; };
    if (reading && !isCancelled()) {
        // The whole-schema reads are costly enough to the planner that the server would compile
        // them first (JIT), which takes longer than running them. The sessions are this build's.
        auto jitOff = reading->session->execute(QStringLiteral("SET jit = off"));
        if (keys)
            (void)co_await keys->session->execute(QStringLiteral("SET jit = off"));
        (void)co_await std::move(jitOff);
        DatabaseSession* keysSession = nullptr;
        if (keys)
            keysSession = keys->session.get();
        if (!isCancelled())
            schema = co_await CompletionSchemaBuilder::build(*reading->session, relations,
                                                             isCancelled, keysSession);
    }
    // Published before the sessions close: nothing waits for their goodbyes.
    if (self && build_ == build) { // else superseded or cancelled: never publishes
        isBuilding_ = false;
        if (schema) { // failures keep the schema published before
            schema_ = std::move(*schema);
            ++revision_;
            emit schemaChanged();
        }
    }
    if (reading)
        co_await closeSideSession(reading->session, reading->tunnel);
    if (keys)
        co_await closeSideSession(keys->session, keys->tunnel);
}

QCoro::Task<std::optional<CompletionSchema>>
CompletionSchemaBuilder::build(DatabaseSession& session, QList<RelationInfo> relations,
                               std::function<bool()> isCancelled, DatabaseSession* keysSession) {
    const PGTypeMap types = session.typeMap();
    const Introspector introspector(session);
    const Introspector keysReader(keysSession ? *keysSession : session);
    if (isCancelled && isCancelled())
        co_return std::nullopt;

    // Columns, primary keys and indexes of every relation in one statement each (per-relation
    // reads cost a round trip each, half a minute on a database of 10,000 tables), and only
    // what completion shows: defaults, comments, definitions and sizes cost the server most.
    // All reads are handed to the session at once: it sends each as soon as the one before
    // is answered. The schema is indexed from the columns on another thread while the server
    // reads the rest. The foreign keys, the slowest read, go to their own session when there
    // is one, else last.
    using Detail = Introspector::RecordDetail;
    QList<quint32> oids;
    oids.reserve(relations.size());
    for (const RelationInfo& relation : relations)
        oids.append(relation.oid);
    auto searchPathRead = introspector.searchPath();
    auto columnsRead = introspector.columns(oids, Detail::outline);
    auto primaryKeysRead = introspector.primaryKeys(oids);
    auto indexesRead = introspector.indexes(oids, Detail::outline);
    auto foreignKeysRead = keysReader.foreignKeys(Detail::outline);

    // Unknown when unreadable: tables are then qualified only when their names are ambiguous.
    std::optional<QStringList> searchPath;
    if (auto path = co_await std::move(searchPathRead))
        searchPath = std::move(path).value();
    auto columns = co_await std::move(columnsRead);
    auto primaryKeys = co_await std::move(primaryKeysRead);
    if (!columns || !primaryKeys || (isCancelled && isCancelled())) {
        (void)co_await std::move(indexesRead);
        (void)co_await std::move(foreignKeysRead);
        co_return std::nullopt;
    }

    // The labels of every enum type the columns use, read together too.
    QList<quint32> enumTypes;
    for (const RelationInfo& relation : relations)
        for (const ColumnInfo& column : columns->value(relation.oid))
            if (types.kind(column.typeOID) == PGTypeKind::enumerated &&
                !enumTypes.contains(column.typeOID))
                enumTypes.append(column.typeOID);
    std::vector<QCoro::Task<SessionResult<QStringList>>> labelReads;
    labelReads.reserve(enumTypes.size());
    for (const quint32 type : std::as_const(enumTypes))
        labelReads.push_back(introspector.enumLabels(type));

    auto outline = awaitFuture(QtConcurrent::run(outlineSchema, relations, columns.value(),
                                                 std::move(primaryKeys).value(), searchPath));

    auto indexes = co_await std::move(indexesRead); // optional detail
    auto foreignKeys = co_await std::move(foreignKeysRead);
    QHash<quint32, QStringList> enumLabels;
    for (qsizetype i = 0; i < enumTypes.size(); ++i) {
        auto read = co_await std::move(labelReads[size_t(i)]);
        enumLabels.insert(enumTypes[i], read ? read.value() : QStringList());
    }
    CompletionSchema indexed = co_await std::move(outline);
    if (!foreignKeys || (isCancelled && isCancelled()))
        co_return std::nullopt;

    Details details{std::move(relations), std::move(columns).value(),
                    indexes ? std::move(indexes).value() : QHash<quint32, QList<IndexInfo>>(),
                    std::move(foreignKeys).value(), std::move(enumLabels)};
    CompletionSchema schema = co_await awaitFuture(
        QtConcurrent::run(withDetails, std::move(indexed), std::move(details)));
    co_return schema;
}

} // namespace vorn
