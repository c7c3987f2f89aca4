#pragma once

#include "core/CatalogRecords.h"
#include "postgres/DatabaseSession.h"

#include <QHash>
#include <QList>

#include <qcoro/qcorotask.h>

namespace vorn {

// Reads the system catalogs of the connected database through a session: one fixed statement
// per operation, rows in the statement's order. Nothing is cached and nothing is written.
// The session must outlive the operations' tasks.
class Introspector {
public:
    explicit Introspector(DatabaseSession& session) : session_(&session) {}

    // How much of each record a read of many relations (or of the whole database) gives.
    enum class RecordDetail { full, outline };

    DatabaseSession& session() const { return *session_; }

    // Every database of the server, by name.
    QCoro::Task<SessionResult<QList<DatabaseInfo>>> databases() const;
    // Every schema but pg_toast: user schemas first, then system ones, each by name.
    QCoro::Task<SessionResult<QList<SchemaInfo>>> schemas() const;
    // Tables, partitioned tables, views, materialized views, foreign tables and sequences, by
    // name; without their sizes (totalSize reads one).
    QCoro::Task<SessionResult<QList<RelationInfo>>> relations(const QString& inSchema) const;
    // Table, indexes and TOAST of one relation in bytes; absent when there is no such relation.
    QCoro::Task<SessionResult<std::optional<qint64>>> totalSize(quint32 relationOID) const;
    // User columns in attribute order (positions keep the gaps of dropped columns).
    QCoro::Task<SessionResult<QList<ColumnInfo>>> columns(quint32 relationOID) const;
    // Constraints by catalog letter (c, f, n, p, u, x), then name.
    QCoro::Task<SessionResult<QList<ConstraintInfo>>> constraints(quint32 relationOID) const;
    // The same three reads for many relations in one statement each: every relation's records
    // as its own read gives them, by relation OID (relations without records have no entry).
    // An outline of many relations reads the same records without the details that cost the
    // server most (for a whole schema, several times the rest): a column's default and comment
    // are absent; an index's definition and operator classes empty, its size 0.
    QCoro::Task<SessionResult<QHash<quint32, QList<ColumnInfo>>>>
    columns(const QList<quint32>& relationOIDs, RecordDetail detail = RecordDetail::full) const;
    QCoro::Task<SessionResult<QHash<quint32, QList<ConstraintInfo>>>>
    constraints(const QList<quint32>& relationOIDs) const;
    QCoro::Task<SessionResult<QHash<quint32, QList<IndexInfo>>>>
    indexes(const QList<quint32>& relationOIDs, RecordDetail detail = RecordDetail::full) const;
    // The primary-key constraints among constraints(relationOIDs), without their definitions.
    QCoro::Task<SessionResult<QHash<quint32, QList<ConstraintInfo>>>>
    primaryKeys(const QList<quint32>& relationOIDs) const;
    // Every foreign key of user tables in the database, in one statement. An outline says
    // neither whether the key columns are all NOT NULL nor whether a unique index covers them.
    QCoro::Task<SessionResult<QList<ForeignKeyInfo>>>
    foreignKeys(RecordDetail detail = RecordDetail::full) const;

    // The access method of the index of exactly this name that the search path makes visible;
    // absent for tables, partitioned indexes and indexes outside the search path.
    QCoro::Task<SessionResult<std::optional<QString>>> indexAccessMethod(QString named) const;
    // The schemas an unqualified name is looked up in, in search order (the explicit ones:
    // neither pg_catalog nor the temporary schema unless the path names them).
    QCoro::Task<SessionResult<QStringList>> searchPath() const;
    // An enumerated type's labels in sort order; empty for any other type.
    QCoro::Task<SessionResult<QStringList>> enumLabels(quint32 typeOID) const;
    // Indexes by name, with key columns (or expression texts) and their operator classes.
    QCoro::Task<SessionResult<QList<IndexInfo>>> indexes(quint32 relationOID) const;
    // Triggers the user created (not the internal ones behind foreign keys), by name.
    QCoro::Task<SessionResult<QList<TriggerInfo>>> triggers(quint32 relationOID) const;
    // Row-level-security policies by name.
    QCoro::Task<SessionResult<QList<PolicyInfo>>> policies(quint32 relationOID) const;
    // Functions, procedures, aggregates and window functions of one schema, by name.
    QCoro::Task<SessionResult<QList<RoutineInfo>>> routines(const QString& inSchema) const;
    // Settings and last value of one sequence; absent when the schema holds no such sequence.
    QCoro::Task<SessionResult<std::optional<SequenceDetail>>> sequenceDetail(QString schema,
                                                                             QString name) const;
    // The pretty-printed query of a view or materialized view; empty when the server has none
    // (the relation is gone or is not a view).
    QCoro::Task<SessionResult<QString>> viewDefinition(quint32 relationOID) const;

    // The conversions every read applies to result values.
    static QString text(const PGValue& value);
    static std::optional<QString> optionalText(const PGValue& value);
    static qint64 integer(const PGValue& value);
    static bool boolean(const PGValue& value);
    static QStringList list(const PGValue& value);

private:
    DatabaseSession* session_;
};

} // namespace vorn
