#include "app/workspace/CompletionSchemaBuilder.h"

#include "postgres/Introspector.h"

#include <algorithm>

namespace vorn {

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
    auto side = co_await makeSideSession_();
    std::optional<CompletionSchema> schema;
    if (side) {
        const EstablishedSession reading = std::move(side).value();
        const auto isCancelled = [self, build] { return !self || self->build_ != build; };
        // The whole-schema reads are costly enough to the planner that the server would compile
        // them first (JIT), which takes longer than running them. The session is this build's.
        if (!isCancelled())
            (void)co_await reading.session->execute(QStringLiteral("SET jit = off"));
        if (!isCancelled())
            schema =
                co_await CompletionSchemaBuilder::build(*reading.session, relations, isCancelled);
        co_await closeSideSession(reading.session, reading.tunnel);
    }
    if (!self || build_ != build)
        co_return; // superseded or cancelled: never publishes
    isBuilding_ = false;
    if (!schema)
        co_return; // failures keep the schema published before
    schema_ = std::move(*schema);
    ++revision_;
    emit schemaChanged();
}

QCoro::Task<std::optional<CompletionSchema>>
CompletionSchemaBuilder::build(DatabaseSession& session, QList<RelationInfo> relations,
                               std::function<bool()> isCancelled) {
    const PGTypeMap types = session.typeMap();
    const Introspector introspector(session);
    if (isCancelled && isCancelled())
        co_return std::nullopt;

    // Columns, primary keys and indexes of every relation in one statement each (per-relation
    // reads cost a round trip each, half a minute on a database of 10,000 tables), and only
    // what completion shows: defaults, comments, definitions and sizes cost the server most.
    // All reads are handed to the session at once: it sends each as soon as the one before
    // is answered. The tables are made from the columns while the server reads the rest, and
    // the foreign keys, the slowest read, come last.
    using Detail = Introspector::RecordDetail;
    QList<quint32> oids;
    oids.reserve(relations.size());
    for (const RelationInfo& relation : relations)
        oids.append(relation.oid);
    auto searchPathRead = introspector.searchPath();
    auto columnsRead = introspector.columns(oids, Detail::outline);
    auto primaryKeysRead = introspector.primaryKeys(oids);
    auto indexesRead = introspector.indexes(oids, Detail::outline);
    auto foreignKeysRead = introspector.foreignKeys(Detail::outline);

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

    QList<CompletionSchema::Table> tables;
    tables.reserve(relations.size());
    for (const RelationInfo& relation : relations) {
        QStringList primaryKey;
        for (const ConstraintInfo& constraint : primaryKeys->value(relation.oid)) {
            if (constraint.kind == ConstraintKind::primaryKey) {
                primaryKey = constraint.columns;
                break;
            }
        }
        CompletionSchema::Table table{relation.schema, relation.name, {}, {}};
        const QList<ColumnInfo> ofRelation = columns->value(relation.oid);
        table.columns.reserve(ofRelation.size());
        for (const ColumnInfo& column : ofRelation)
            table.columns.append({column.name, column.typeName, primaryKey.contains(column.name),
                                  std::nullopt, std::nullopt});
        tables.append(std::move(table));
    }

    auto indexes = co_await std::move(indexesRead); // optional detail
    if (indexes)
        for (qsizetype t = 0; t < relations.size(); ++t)
            for (const IndexInfo& index : indexes->value(relations[t].oid))
                tables[t].indexes.append(
                    {index.name, index.method, index.isUnique, index.isPrimary, index.columns});

    auto foreignKeys = co_await std::move(foreignKeysRead);
    QHash<quint32, QStringList> enumLabels;
    for (qsizetype i = 0; i < enumTypes.size(); ++i) {
        auto read = co_await std::move(labelReads[size_t(i)]);
        enumLabels.insert(enumTypes[i], read ? read.value() : QStringList());
    }
    if (!foreignKeys || (isCancelled && isCancelled()))
        co_return std::nullopt;

    // A referencing column gets the column it references; a composite key pairs its columns by
    // position, and a later constraint name wins.
    QHash<QString, qsizetype> tableAt;
    if (!foreignKeys->isEmpty())
        for (qsizetype t = 0; t < relations.size(); ++t)
            tableAt.insert(relations[t].schema + u'.' + relations[t].name, t);
    for (const ForeignKeyInfo& key : foreignKeys.value()) {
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
    if (!enumLabels.isEmpty()) {
        for (qsizetype t = 0; t < relations.size(); ++t) {
            const QList<ColumnInfo> ofRelation = columns->value(relations[t].oid);
            for (qsizetype c = 0; c < ofRelation.size(); ++c) {
                const QStringList labels = enumLabels.value(ofRelation[c].typeOID);
                if (!labels.isEmpty())
                    tables[t].columns[c].enumLabels = labels;
            }
        }
    }
    co_return CompletionSchema(std::move(tables), std::move(searchPath));
}

} // namespace vorn
