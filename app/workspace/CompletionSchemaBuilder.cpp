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
    // is answered, and each is turned into records here while the server works on the next.
    using Detail = Introspector::RecordDetail;
    QList<quint32> oids;
    oids.reserve(relations.size());
    for (const RelationInfo& relation : relations)
        oids.append(relation.oid);
    auto foreignKeysRead = introspector.foreignKeys(Detail::outline);
    auto searchPathRead = introspector.searchPath();
    auto columnsRead = introspector.columns(oids, Detail::outline);
    auto primaryKeysRead = introspector.primaryKeys(oids);
    auto indexesRead = introspector.indexes(oids, Detail::outline);

    auto foreignKeys = co_await std::move(foreignKeysRead);
    // Unknown when unreadable: tables are then qualified only when their names are ambiguous.
    std::optional<QStringList> searchPath;
    if (auto path = co_await std::move(searchPathRead))
        searchPath = std::move(path).value();
    auto columns = co_await std::move(columnsRead);
    auto primaryKeys = co_await std::move(primaryKeysRead);
    auto indexes = co_await std::move(indexesRead); // optional detail
    if (!foreignKeys || !columns || !primaryKeys || (isCancelled && isCancelled()))
        co_return std::nullopt;

    // "schema.table.column" of a referencing column to the column it references; a composite
    // key pairs its columns by position, and a later constraint name wins.
    QHash<QString, CompletionSchema::ForeignKey> targets;
    for (const ForeignKeyInfo& key : foreignKeys.value()) {
        const qsizetype pairs = std::min(key.fromColumns.size(), key.toColumns.size());
        for (qsizetype i = 0; i < pairs; ++i)
            targets.insert(key.fromSchema + u'.' + key.fromTable + u'.' + key.fromColumns[i],
                           {key.toSchema, key.toTable, key.toColumns[i]});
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
    QHash<quint32, QStringList> enumLabels;
    for (qsizetype i = 0; i < enumTypes.size(); ++i) {
        auto read = co_await std::move(labelReads[size_t(i)]);
        enumLabels.insert(enumTypes[i], read ? read.value() : QStringList());
    }
    if (isCancelled && isCancelled())
        co_return std::nullopt;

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
        const QString prefix = relation.schema + u'.' + relation.name + u'.';
        for (const ColumnInfo& column : columns->value(relation.oid)) {
            std::optional<QStringList> labels;
            if (!enumLabels.value(column.typeOID).isEmpty())
                labels = enumLabels.value(column.typeOID);
            const auto target = targets.constFind(prefix + column.name);
            table.columns.append(
                {column.name, column.typeName, primaryKey.contains(column.name), labels,
                 target != targets.cend() ? std::optional(*target) : std::nullopt});
        }
        if (indexes)
            for (const IndexInfo& index : indexes->value(relation.oid))
                table.indexes.append(
                    {index.name, index.method, index.isUnique, index.isPrimary, index.columns});
        tables.append(std::move(table));
    }
    co_return CompletionSchema(std::move(tables), std::move(searchPath));
}

} // namespace vorn
