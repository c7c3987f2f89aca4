/*
 * Holds PGTypeInfo rows keyed by OID and answers name, domain and kind queries from them. kind
 * first follows domains down to their base row, then prefers the fixed built-in kind, and only
 * then falls back to the row's single-letter type and category codes and a few known names. adding
 * returns an extended copy, so an existing map never changes after construction.
 */
#include "core/PGTypeMap.h"

namespace vorn {

namespace {

constexpr int maxDomainHops = 10;

bool isOneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == QLatin1String(candidate))
            return true;
    }
    return false;
}

} // namespace

QString PGTypeInfo::displayName() const {
    // Types in pg_catalog or public show bare, as "int4"; any other schema is prefixed, as
    // "app.status".
    if (namespaceName == QLatin1String("pg_catalog") || namespaceName == QLatin1String("public"))
        return name;
    return namespaceName + QLatin1Char('.') + name;
}

size_t qHash(const PGTypeInfo& info, size_t seed) noexcept {
    return qHashMulti(seed, info.oid, info.name, info.namespaceName, info.category, info.elementOID,
                      info.baseOID, info.typeType, info.rangeSubtypeOID, info.binaryOutput);
}

PGTypeMap::PGTypeMap(const QList<PGTypeInfo>& rows) {
    types_.reserve(rows.size());
    // QHash::insert replaces an existing entry, so when rows repeat an OID the last one wins.
    for (const PGTypeInfo& row : rows)
        types_.insert(row.oid, row);
}

PGTypeMap PGTypeMap::adding(const QList<PGTypeInfo>& rows) const {
    // Works on a copy and leaves this map unchanged; new rows replace existing rows with the same
    // OID.
    PGTypeMap map(*this);
    for (const PGTypeInfo& row : rows)
        map.types_.insert(row.oid, row);
    return map;
}

const PGTypeInfo* PGTypeMap::find(quint32 oid) const {
    const auto it = types_.constFind(oid);
    return it == types_.cend() ? nullptr : &it.value();
}

std::optional<PGTypeInfo> PGTypeMap::operator[](quint32 oid) const {
    if (const PGTypeInfo* row = find(oid))
        return *row;
    return std::nullopt;
}

QString PGTypeMap::name(quint32 oid) const {
    if (const PGTypeInfo* row = find(oid))
        return row->displayName();
    // An OID with no row still gets a readable name: 99999 becomes "oid:99999".
    return QStringLiteral("oid:") + QString::number(oid);
}

const PGTypeInfo* PGTypeMap::resolve(quint32 oid) const {
    const PGTypeInfo* current = find(oid);
    if (!current)
        return nullptr;
    // Bounded so that a cyclic or very deep domain chain cannot loop forever.
    for (int hops = 0; hops < maxDomainHops; ++hops) {
        // Stops at the first row that is not a domain ('d') or has no base OID; a base OID with no
        // row makes the whole lookup null.
        if (current->typeType != QLatin1Char('d') || current->baseOID == 0)
            break;
        current = find(current->baseOID);
        if (!current)
            return nullptr;
    }
    // If ten hops are used up, this is whatever row was reached, which may itself still be a
    // domain.
    return current;
}

std::optional<PGTypeInfo> PGTypeMap::resolvingDomain(quint32 oid) const {
    if (const PGTypeInfo* row = resolve(oid))
        return *row;
    return std::nullopt;
}

PGTypeKind PGTypeMap::kind(quint32 oid) const {
    const PGTypeInfo* row = resolve(oid);
    // When the OID or its domain chain has no row, the built-in table is asked about the OID
    // itself; otherwise the result is unknown.
    if (!row)
        return wellKnownPGTypeKind(oid).value_or(PGTypeKind::unknown);
    // Checked on the resolved row, so a domain over int4 reports integer.
    if (const auto builtIn = wellKnownPGTypeKind(row->oid))
        return *builtIn;
    if (row->category == QLatin1Char('A'))
        return PGTypeKind::array;
    // A non-zero element OID together with a leading underscore also counts as an array when the
    // category is not 'A'.
    if (row->elementOID != 0 && row->name.startsWith(QLatin1Char('_')))
        return PGTypeKind::array;
    if (row->typeType == QLatin1Char('e'))
        return PGTypeKind::enumerated;
    if (row->typeType == QLatin1Char('r'))
        return PGTypeKind::range;
    if (row->typeType == QLatin1Char('m'))
        return PGTypeKind::multirange;
    if (row->typeType == QLatin1Char('c'))
        return PGTypeKind::composite;
    if (isOneOf(row->name, {"vector", "halfvec", "sparsevec"}))
        return PGTypeKind::vector;
    if (isOneOf(row->name, {"citext", "ltree", "lquery", "ltxtquery", "hstore"}))
        return PGTypeKind::text;
    // Category 'S' catches the remaining string-like types before the final fallback to unknown.
    if (row->category == QLatin1Char('S'))
        return PGTypeKind::text;
    return PGTypeKind::unknown;
}

} // namespace vorn
