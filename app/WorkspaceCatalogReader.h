#pragma once

#include "core/CatalogRecords.h"
#include "postgres/DatabaseSession.h"

#include <QList>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// The catalog reads the workspace needs: the sidebar's databases, schemas and relations, and
// the per-relation facts of the structure screen and the completion schema. One query per read,
// on the session given; a failed query fails the read with the session's error.
//
// Interim: the session library's catalog reader takes this class's place once it is available;
// the names and results follow it.
class WorkspaceCatalogReader {
public:
    explicit WorkspaceCatalogReader(DatabaseSession& session) : session_(session) {}

    QCoro::Task<SessionResult<QList<DatabaseInfo>>> databases();
    QCoro::Task<SessionResult<QList<SchemaInfo>>> schemas();
    QCoro::Task<SessionResult<QList<RelationInfo>>> relations(QString schema);
    QCoro::Task<SessionResult<QList<ColumnInfo>>> columns(quint32 relationOID);
    QCoro::Task<SessionResult<QList<ConstraintInfo>>> constraints(quint32 relationOID);
    QCoro::Task<SessionResult<QList<IndexInfo>>> indexes(quint32 relationOID);
    QCoro::Task<SessionResult<QList<TriggerInfo>>> triggers(quint32 relationOID);
    QCoro::Task<SessionResult<QList<PolicyInfo>>> policies(quint32 relationOID);
    QCoro::Task<SessionResult<QString>> viewDefinition(quint32 relationOID);
    QCoro::Task<SessionResult<std::optional<SequenceDetail>>> sequenceDetail(QString schema,
                                                                             QString name);
    QCoro::Task<SessionResult<QList<ForeignKeyInfo>>> foreignKeys();
    QCoro::Task<SessionResult<QStringList>> enumLabels(quint32 typeOID);

private:
    DatabaseSession& session_;
};

} // namespace vorn
