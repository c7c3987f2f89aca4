#pragma once

#include "core/CatalogRecords.h"
#include "postgres/DatabaseSession.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace vorn {

// Reads the system catalogs of the connected database through a session: one fixed statement
// per operation, rows in the statement's order. Nothing is cached and nothing is written.
// The session must outlive the operations' tasks.
class Introspector {
public:
    explicit Introspector(DatabaseSession& session) : m_session(&session) {}

    // Every database of the server, by name.
    QCoro::Task<SessionResult<QList<DatabaseInfo>>> databases() const;
    // Every schema but pg_toast: user schemas first, then system ones, each by name.
    QCoro::Task<SessionResult<QList<SchemaInfo>>> schemas() const;
    // Tables, partitioned tables, views, materialized views, foreign tables and sequences.
    QCoro::Task<SessionResult<QList<RelationInfo>>> relations(const QString& inSchema) const;
    // User columns in attribute order (positions keep the gaps of dropped columns).
    QCoro::Task<SessionResult<QList<ColumnInfo>>> columns(quint32 relationOID) const;
    // Constraints by catalog letter (c, f, n, p, u, x), then name.
    QCoro::Task<SessionResult<QList<ConstraintInfo>>> constraints(quint32 relationOID) const;
    // Every foreign key of user tables in the database, in one statement.
    QCoro::Task<SessionResult<QList<ForeignKeyInfo>>> foreignKeys() const;

    // The conversions every read applies to result values.
    static QString text(const PGValue& value);
    static std::optional<QString> optionalText(const PGValue& value);
    static qint64 integer(const PGValue& value);
    static bool boolean(const PGValue& value);
    static QStringList list(const PGValue& value);

private:
    DatabaseSession* m_session;
};

} // namespace vorn
