/*
 * Maps fixed built-in PostgreSQL type OIDs to their value kinds through a table sorted by OID, and
 * converts kinds to and from their names. The OID list and the kind list are both derived from
 * fixed arrays whose sizes must match the header's 52 and 24.
 */
#include "core/PGTypeKind.h"

#include <algorithm>

namespace vorn {

namespace {

// One table row: a built-in OID and the kind it always has.
struct WellKnown {
    PGTypeOID oid;
    PGTypeKind kind;
};

// Sorted by OID so lookups can use a binary search.
constexpr std::array<WellKnown, 52> wellKnownTable{{
    {PGTypeOID::bool_, PGTypeKind::boolean},
    {PGTypeOID::bytea, PGTypeKind::bytea},
    {PGTypeOID::char_, PGTypeKind::text},
    {PGTypeOID::name, PGTypeKind::text},
    {PGTypeOID::int8, PGTypeKind::integer},
    {PGTypeOID::int2, PGTypeKind::integer},
    {PGTypeOID::int4, PGTypeKind::integer},
    {PGTypeOID::regproc, PGTypeKind::text},
    {PGTypeOID::text, PGTypeKind::text},
    {PGTypeOID::oid, PGTypeKind::integer},
    {PGTypeOID::tid, PGTypeKind::text},
    {PGTypeOID::xid, PGTypeKind::integer},
    {PGTypeOID::cid, PGTypeKind::integer},
    {PGTypeOID::json, PGTypeKind::json},
    {PGTypeOID::xml, PGTypeKind::xml},
    {PGTypeOID::point, PGTypeKind::geometric},
    {PGTypeOID::lseg, PGTypeKind::geometric},
    {PGTypeOID::path, PGTypeKind::geometric},
    {PGTypeOID::box, PGTypeKind::geometric},
    {PGTypeOID::polygon, PGTypeKind::geometric},
    {PGTypeOID::line, PGTypeKind::geometric},
    {PGTypeOID::cidr, PGTypeKind::network},
    {PGTypeOID::float4, PGTypeKind::floating},
    {PGTypeOID::float8, PGTypeKind::floating},
    {PGTypeOID::unknown, PGTypeKind::text},
    {PGTypeOID::circle, PGTypeKind::geometric},
    {PGTypeOID::macaddr8, PGTypeKind::network},
    {PGTypeOID::money, PGTypeKind::decimal},
    {PGTypeOID::macaddr, PGTypeKind::network},
    {PGTypeOID::inet, PGTypeKind::network},
    {PGTypeOID::aclitem, PGTypeKind::text},
    {PGTypeOID::bpchar, PGTypeKind::text},
    {PGTypeOID::varchar, PGTypeKind::text},
    {PGTypeOID::date, PGTypeKind::date},
    {PGTypeOID::time, PGTypeKind::time},
    {PGTypeOID::timestamp, PGTypeKind::timestamp},
    {PGTypeOID::timestamptz, PGTypeKind::timestamp},
    {PGTypeOID::interval, PGTypeKind::interval},
    {PGTypeOID::timetz, PGTypeKind::time},
    {PGTypeOID::bit, PGTypeKind::bitstring},
    {PGTypeOID::varbit, PGTypeKind::bitstring},
    {PGTypeOID::numeric, PGTypeKind::decimal},
    {PGTypeOID::uuid, PGTypeKind::uuid},
    {PGTypeOID::tsvector, PGTypeKind::textsearch},
    {PGTypeOID::tsquery, PGTypeKind::textsearch},
    {PGTypeOID::jsonb, PGTypeKind::json},
    {PGTypeOID::int4range, PGTypeKind::range},
    {PGTypeOID::numrange, PGTypeKind::range},
    {PGTypeOID::tsrange, PGTypeKind::range},
    {PGTypeOID::tstzrange, PGTypeKind::range},
    {PGTypeOID::daterange, PGTypeKind::range},
    {PGTypeOID::int8range, PGTypeKind::range},
}};

// lower_bound finds the first entry not below oid, and the equality test turns a near miss into
// null. For 22, which lies between int2 (21) and int4 (23), it lands on int4 and returns null.
const WellKnown* findWellKnown(quint32 oid) {
    const auto it = std::lower_bound(
        wellKnownTable.begin(), wellKnownTable.end(), oid,
        [](const WellKnown& entry, quint32 value) { return rawValue(entry.oid) < value; });
    if (it == wellKnownTable.end() || rawValue(it->oid) != oid)
        return nullptr;
    return &*it;
}

// Indexed by PGTypeKind's underlying value, so the names must stay in the enum's declaration
// order; each string is also the kind's JSON form.
constexpr std::array<const char*, 24> kindNames{
    "boolean",   "integer",   "floating",   "decimal",    "text",       "uuid",
    "bytea",     "json",      "date",       "time",       "timestamp",  "interval",
    "network",   "bitstring", "range",      "multirange", "array",      "composite",
    "geometric", "xml",       "textsearch", "vector",     "enumerated", "unknown",
};

} // namespace

// Returns an enumerator only for OIDs in the table, so a raw value such as 22 never becomes a
// PGTypeOID without a case.
std::optional<PGTypeOID> pgTypeOIDFromRawValue(quint32 oid) {
    if (const WellKnown* entry = findWellKnown(oid))
        return entry->oid;
    return std::nullopt;
}

const std::array<PGTypeOID, 52>& allPGTypeOIDs() {
    // Filled once by a thread-safe static initialiser copying OIDs out of the table, so it keeps
    // the table's ascending order.
    static const std::array<PGTypeOID, 52> all = [] {
        std::array<PGTypeOID, 52> oids{};
        for (size_t i = 0; i < wellKnownTable.size(); ++i)
            oids[i] = wellKnownTable[i].oid;
        return oids;
    }();
    return all;
}

QString rawValue(PGTypeKind kind) {
    return QString::fromLatin1(kindNames[static_cast<size_t>(kind)]);
}

std::optional<PGTypeKind> pgTypeKindFromRawValue(QStringView text) {
    // Linear scan over all 24 names with exact comparison; "Integer" or " integer" yields nothing.
    for (size_t i = 0; i < kindNames.size(); ++i) {
        if (text == QLatin1String(kindNames[i]))
            return static_cast<PGTypeKind>(i);
    }
    return std::nullopt;
}

// Types with server-assigned OIDs, such as domains, enums or extension types, yield nothing here;
// PGTypeMap::kind handles them.
std::optional<PGTypeKind> wellKnownPGTypeKind(quint32 oid) {
    if (const WellKnown* entry = findWellKnown(oid))
        return entry->kind;
    return std::nullopt;
}

const std::array<PGTypeKind, 24>& allPGTypeKinds() {
    static const std::array<PGTypeKind, 24> all = [] {
        std::array<PGTypeKind, 24> kinds{};
        // The cast works because the kinds carry no explicit values, so they run from 0 to 23 in
        // declaration order.
        for (size_t i = 0; i < kinds.size(); ++i)
            kinds[i] = static_cast<PGTypeKind>(i);
        return kinds;
    }();
    return all;
}

} // namespace vorn
