#pragma once

#include "core/PGTypeKind.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace vorn {

// One row of the server's pg_type catalog.
struct PGTypeInfo {
    quint32 oid = 0;
    QString name;           // typname, unquoted
    QString namespaceName;  // nspname of the schema that holds the type
    QChar category;         // typcategory: 'A' array, 'S' string, ...
    quint32 elementOID = 0; // typelem, 0 when none
    quint32 baseOID = 0;    // typbasetype, 0 unless a domain
    QChar typeType; // typtype: 'd' domain, 'e' enum, 'r' range, 'm' multirange, 'c' composite
    quint32 rangeSubtypeOID = 0; // rngsubtype of a range (or of a multirange's range), else 0
    bool binaryOutput = true;    // the type has a binary output function (typsend)

    // The bare name for pg_catalog and public types, otherwise "schema.name" (never quoted).
    QString displayName() const;

    bool operator==(const PGTypeInfo&) const = default;
};

size_t qHash(const PGTypeInfo& info, size_t seed = 0) noexcept;

// One connection's type catalog: OID to pg_type row, with domain resolution and classification.
// A value: copies are independent, and a loaded map is replaced as a whole, never changed.
class PGTypeMap {
public:
    PGTypeMap() = default;
    // One entry per OID; a later row replaces an earlier one with the same OID.
    explicit PGTypeMap(const QList<PGTypeInfo>& rows);
    // A copy of this map with the rows added (a row replaces the one of its OID).
    PGTypeMap adding(const QList<PGTypeInfo>& rows) const;

    const QHash<quint32, PGTypeInfo>& types() const { return types_; }

    // The stored row for an OID; the pointer lives as long as this map.
    const PGTypeInfo* find(quint32 oid) const;
    std::optional<PGTypeInfo> operator[](quint32 oid) const;

    // The row's display name, or "oid:<n>" when the map has no row (the built-in table is not
    // used).
    QString name(quint32 oid) const;

    // Follows domains to their base type, at most 10 hops; absent when the OID or a base is
    // missing.
    std::optional<PGTypeInfo> resolvingDomain(quint32 oid) const;

    // The value kind of a type; never fails (unknown types are PGTypeKind::unknown).
    PGTypeKind kind(quint32 oid) const;

    bool operator==(const PGTypeMap&) const = default;

private:
    const PGTypeInfo* resolve(quint32 oid) const;

    QHash<quint32, PGTypeInfo> types_;
};

} // namespace vorn
