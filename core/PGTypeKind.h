#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vorn {

// The built-in PostgreSQL types whose OIDs never change between servers. The enumerator's value
// is the OID; names that collide with C++ keywords carry a trailing underscore.
enum class PGTypeOID : quint32 {
    bool_ = 16,
    bytea = 17,
    char_ = 18,
    name = 19,
    int8 = 20,
    int2 = 21,
    int4 = 23,
    regproc = 24,
    text = 25,
    oid = 26,
    tid = 27,
    xid = 28,
    cid = 29,
    json = 114,
    xml = 142,
    point = 600,
    lseg = 601,
    path = 602,
    box = 603,
    polygon = 604,
    line = 628,
    cidr = 650,
    float4 = 700,
    float8 = 701,
    unknown = 705,
    circle = 718,
    macaddr8 = 774,
    money = 790,
    macaddr = 829,
    inet = 869,
    aclitem = 1033,
    bpchar = 1042,
    varchar = 1043,
    date = 1082,
    time = 1083,
    timestamp = 1114,
    timestamptz = 1184,
    interval = 1186,
    timetz = 1266,
    bit = 1560,
    varbit = 1562,
    numeric = 1700,
    uuid = 2950,
    tsvector = 3614,
    tsquery = 3615,
    jsonb = 3802,
    int4range = 3904,
    numrange = 3906,
    tsrange = 3908,
    tstzrange = 3910,
    daterange = 3912,
    int8range = 3926,
};

constexpr quint32 rawValue(PGTypeOID oid) {
    return static_cast<quint32>(oid);
}

// The built-in case for an OID, or nothing when the OID is not one of them.
std::optional<PGTypeOID> pgTypeOIDFromRawValue(quint32 oid);

// The 52 built-in types in ascending OID order.
const std::array<PGTypeOID, 52>& allPGTypeOIDs();

// What kind of value a type holds; drives decoding, display, editing and filtering.
enum class PGTypeKind {
    boolean,
    integer,
    floating,
    decimal,
    text,
    uuid,
    bytea,
    json,
    date,
    time,
    timestamp,
    interval,
    network,
    bitstring,
    range,
    multirange,
    array,
    composite,
    geometric,
    xml,
    textsearch,
    vector,
    enumerated,
    unknown,
};

// The case name; also the kind's JSON form.
QString rawValue(PGTypeKind kind);

// The kind whose name equals the text exactly (case-sensitive), or nothing.
std::optional<PGTypeKind> pgTypeKindFromRawValue(QStringView text);

// The fixed kind of a built-in type OID, or nothing for any other OID.
std::optional<PGTypeKind> wellKnownPGTypeKind(quint32 oid);

// All 24 kinds in declaration order.
const std::array<PGTypeKind, 24>& allPGTypeKinds();

constexpr bool isNumeric(PGTypeKind kind) {
    return kind == PGTypeKind::integer || kind == PGTypeKind::floating ||
           kind == PGTypeKind::decimal;
}

inline size_t qHash(PGTypeOID oid, size_t seed = 0) noexcept {
    return ::qHash(rawValue(oid), seed);
}
inline size_t qHash(PGTypeKind kind, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(kind), seed);
}

} // namespace vorn
