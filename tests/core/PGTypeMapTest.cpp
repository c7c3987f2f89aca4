/*
 * Tests the raw-value conversions of PGTypeOID and PGTypeKind, and PGTypeMap, which maps type OIDs
 * to kinds and display names using rows of type information. Built-in OIDs keep their built-in
 * kind, and OIDs with no row fall back to it. For other rows, an array category or element comes
 * first, then type letters for enums, ranges, multiranges and composites, then name matches for
 * vector and text-like types. Domains take the kind found by following their base chain for at
 * most ten hops. Two helpers build rows with defaults, so each case spells out only what it tests.
 */
#include "core/PGTypeMap.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Defaults describe a base type, letter 'b', in pg_catalog with category 'U' and no element or
// base OID. The last field is always 0.
PGTypeInfo type(quint32 oid, const char* name, const char* nspace = "pg_catalog",
                char category = 'U', quint32 element = 0, quint32 base = 0, char typeType = 'b') {
    return {oid,
            QString::fromUtf8(name),
            QString::fromUtf8(nspace),
            QChar(category),
            element,
            base,
            QChar(typeType),
            0};
}

// A domain row: type letter 'd', schema public, category 'N', pointing at base.
PGTypeInfo domain(quint32 oid, const char* name, quint32 base) {
    return type(oid, name, "public", 'N', 0, base, 'd');
}

} // namespace

TEST(PGTypeOID, RawValuesRoundTripAndUnknownOidsAreAbsent) {
    QSet<quint32> seen;
    for (PGTypeOID oid : allPGTypeOIDs()) {
        EXPECT_EQ(pgTypeOIDFromRawValue(rawValue(oid)), oid);
        // Each raw value must appear only once, or the round trip back to an OID would be
        // ambiguous.
        EXPECT_TRUE(!seen.contains(rawValue(oid))) << rawValue(oid) << " is listed twice";
        seen.insert(rawValue(oid));
    }
    EXPECT_EQ(pgTypeOIDFromRawValue(16), PGTypeOID::bool_);
    EXPECT_EQ(pgTypeOIDFromRawValue(3926), PGTypeOID::int8range);
    // OIDs missing from the enum, 0 included, give nullopt.
    EXPECT_EQ(pgTypeOIDFromRawValue(22), std::nullopt);
    EXPECT_EQ(pgTypeOIDFromRawValue(0), std::nullopt);
    EXPECT_EQ(pgTypeOIDFromRawValue(16385), std::nullopt);
}

TEST(PGTypeKind, RawValuesAreCaseSensitiveNames) {
    for (PGTypeKind kind : allPGTypeKinds())
        EXPECT_EQ(pgTypeKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(PGTypeKind::textsearch), "textsearch");
    EXPECT_EQ(pgTypeKindFromRawValue(u"vector"), PGTypeKind::vector);
    // Kind names match case-sensitively, and empty text matches none.
    EXPECT_EQ(pgTypeKindFromRawValue(u"Vector"), std::nullopt);
    EXPECT_EQ(pgTypeKindFromRawValue(u""), std::nullopt);
    EXPECT_TRUE(isNumeric(PGTypeKind::decimal));
    EXPECT_FALSE(isNumeric(PGTypeKind::boolean));
}

TEST(PGTypeMap, EmptyMapFallsBackToBuiltInKindsAndNamesByOid) {
    const PGTypeMap empty;
    // With no rows, kind uses the built-in table, name falls back to "oid:" plus the decimal OID,
    // and operator[] finds no row.
    EXPECT_EQ(empty.kind(23), PGTypeKind::integer);
    EXPECT_EQ(empty.kind(790), PGTypeKind::decimal);
    EXPECT_EQ(empty.kind(705), PGTypeKind::text);
    EXPECT_EQ(empty.kind(3802), PGTypeKind::json);
    EXPECT_EQ(empty.kind(16385), PGTypeKind::unknown);
    EXPECT_EQ(empty.name(23), "oid:23");
    // The largest quint32 prints as an unsigned number.
    EXPECT_EQ(empty.name(4294967295u), "oid:4294967295");
    EXPECT_EQ(empty[23], std::nullopt);
}

TEST(PGTypeMap, DisplayNameHidesOnlyCatalogAndPublicSchemas) {
    // Only pg_catalog and public are left out of the name. Any other schema is joined with a dot
    // and no quoting, even when the schema or type name holds a space or a dot.
    const PGTypeMap map({type(23, "int4"), type(16400, "mood", "public", 'E', 0, 0, 'e'),
                         type(16401, "mood", "app", 'E', 0, 0, 'e'),
                         type(16402, "odd.name", "my schema")});
    EXPECT_EQ(map.name(23), "int4");
    EXPECT_EQ(map.name(16400), "mood");
    EXPECT_EQ(map.name(16401), "app.mood");
    EXPECT_EQ(map.name(16402), "my schema.odd.name");
}

TEST(PGTypeMap, LaterRowWithSameOidWins) {
    // Rows are keyed by OID, so a later duplicate replaces the earlier one and the map keeps one
    // row.
    const PGTypeMap map({type(16400, "first"), type(16400, "second")});
    EXPECT_EQ(map.types().size(), 1);
    EXPECT_EQ(map.name(16400), "second");
}

TEST(PGTypeMap, KindRules) {
    const PGTypeMap map({
        type(25, "text", "pg_catalog", 'S'),
        type(1007, "_int4", "pg_catalog", 'A', 23),
        type(16400, "_x", "public", 'U', 0),
        type(16401, "_y", "public", 'U', 16400),
        type(16402, "mood", "public", 'E', 0, 0, 'e'),
        type(16403, "floatrange", "public", 'R', 0, 0, 'r'),
        type(16404, "floatmultirange", "public", 'R', 0, 0, 'm'),
        type(16405, "address", "public", 'C', 0, 0, 'c'),
        type(16406, "vector", "extensions"),
        type(16407, "halfvec", "public"),
        type(16408, "sparsevec", "public"),
        type(16409, "Vector", "public"),
        type(16410, "hstore", "public", 'U'),
        type(16411, "citext", "public", 'N'),
        type(16412, "ltree", "public"),
        type(16413, "my_string", "public", 'S'),
        type(16414, "opaque_thing", "public", 'U'),
        // An array category wins over the enum letter, as it is tested first.
        type(16415, "_mood", "public", 'A', 16402, 0, 'b'),
        // Built-in OIDs keep their kind whatever the row says.
        type(17, "bytea", "pg_catalog", 'S'),
    });
    // Category 'A' or a non-zero element gives array; a leading underscore alone does not (16400).
    // vector, halfvec and sparsevec match in any schema, but "Vector" does not. hstore, citext and
    // ltree are text whatever their category, as is any 'S' row. OID 20 has no row yet stays
    // integer.
    const std::vector<std::pair<quint32, PGTypeKind>> cases{
        {25, PGTypeKind::text},          {1007, PGTypeKind::array},
        {16400, PGTypeKind::unknown},    {16401, PGTypeKind::array},
        {16402, PGTypeKind::enumerated}, {16403, PGTypeKind::range},
        {16404, PGTypeKind::multirange}, {16405, PGTypeKind::composite},
        {16406, PGTypeKind::vector},     {16407, PGTypeKind::vector},
        {16408, PGTypeKind::vector},     {16409, PGTypeKind::unknown},
        {16410, PGTypeKind::text},       {16411, PGTypeKind::text},
        {16412, PGTypeKind::text},       {16413, PGTypeKind::text},
        {16414, PGTypeKind::unknown},    {16415, PGTypeKind::array},
        {17, PGTypeKind::bytea},         {20, PGTypeKind::integer},
    };
    for (const auto& [oid, kind] : cases)
        EXPECT_EQ(map.kind(oid), kind)
            << "oid " << oid << " gave " << rawValue(map.kind(oid)).toStdString();
}

TEST(PGTypeMap, DomainsTakeTheKindOfTheirBase) {
    // 16501 goes to 16500 and then to the text row. A base with no row makes resolution fail, and
    // a base of 0 stops at the domain itself, whose kind is unknown.
    const PGTypeMap map({
        type(25, "text", "pg_catalog", 'S'), type(23, "int4", "pg_catalog", 'N'),
        type(16402, "mood", "public", 'E', 0, 0, 'e'), domain(16500, "d2", 25),
        domain(16501, "d1", 16500), domain(16502, "positive", 23), domain(16503, "feeling", 16402),
        domain(16504, "dangling", 99999),
        domain(16505, "bare", 0), // a domain row without a base stops where it is
    });
    EXPECT_EQ(map.kind(16501), PGTypeKind::text);
    EXPECT_EQ(map.resolvingDomain(16501)->oid, 25u);
    EXPECT_EQ(map.kind(16502), PGTypeKind::integer);
    EXPECT_EQ(map.kind(16503), PGTypeKind::enumerated);
    EXPECT_EQ(map.resolvingDomain(16504), std::nullopt);
    EXPECT_EQ(map.kind(16504), PGTypeKind::unknown);
    EXPECT_EQ(map.resolvingDomain(16505)->oid, 16505u);
    EXPECT_EQ(map.kind(16505), PGTypeKind::unknown);
    EXPECT_EQ(map.resolvingDomain(424242), std::nullopt);
}

TEST(PGTypeMap, MissingDomainBaseFallsBackToTheBuiltInKindOfTheAskedOid) {
    // A row for a built-in OID that claims to be a domain over a missing base.
    const PGTypeMap map({domain(23, "int4", 99999)});
    EXPECT_EQ(map.resolvingDomain(23), std::nullopt);
    EXPECT_EQ(map.kind(23), PGTypeKind::integer);
}

TEST(PGTypeMap, DomainChainStopsAfterTenHops) {
    // d0 -> d1 -> ... -> d10 (eleven domains) -> text. Ten hops from d0 reach d10, still a domain.
    QList<PGTypeInfo> rows{type(25, "text", "pg_catalog", 'S')};
    for (quint32 i = 0; i <= 10; ++i) {
        // Domains 17000 to 17010 each point at the next OID, and the last points at 25, the text
        // row.
        const quint32 base = i == 10 ? 25 : 17001 + i;
        rows.append(domain(17000 + i, "d", base));
    }
    const PGTypeMap map(rows);

    // Ten hops from 17000 land on 17010, which is still a domain. The walk returns that row rather
    // than nullopt, and its kind is unknown.
    const auto resolved = map.resolvingDomain(17000);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->oid, 17010u);
    EXPECT_EQ(resolved->typeType, QLatin1Char('d'));
    // The kind comes from d10's own row, not from text eleven hops away.
    EXPECT_EQ(map.kind(17000), PGTypeKind::unknown);
    // From d1, ten hops do reach text.
    EXPECT_EQ(map.resolvingDomain(17001)->oid, 25u);
    EXPECT_EQ(map.kind(17001), PGTypeKind::text);
}

TEST(PGTypeMap, DomainCycleTerminates) {
    // The two domains point at each other; the hop limit ends the walk on a domain row, so the
    // kind is unknown.
    const PGTypeMap map({domain(18000, "a", 18001), domain(18001, "b", 18000)});
    ASSERT_TRUE(map.resolvingDomain(18000));
    EXPECT_EQ(map.kind(18000), PGTypeKind::unknown);
}
