/*
 * Checks PGValueDecoder on hand-built inputs, with no server involved. It covers text forms by
 * type kind, the binary wire forms of scalars, arrays, ranges, composites and extension types, and
 * which types the decoder agrees to read in binary. Wire assembles big-endian bytes and
 * length-prefixed nested items, typeMap supplies catalog rows for container and extension types,
 * and binary runs one decode against that map. Malformed or unreadable binary must come back as
 * its untouched bytes, and readable values must print as the server's own text.
 */
#include "postgres/PGValueDecoder.h"

#include <QtEndian>

#include <bit>
#include <cmath>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Builds wire values: big-endian integers and floats, as the server sends them.
struct Wire {
    // The accumulated wire bytes; each builder call appends to them and returns the same Wire, so
    // calls chain.
    QByteArray bytes;

    // Writes the value most significant byte first, going through its unsigned form so negatives
    // come out in two's complement: i16(-5) gives ff fb.
    template <class T> Wire& be(T value) {
        using U = std::make_unsigned_t<T>;
        const U raw = static_cast<U>(value);
        for (int shift = int(sizeof(T)) * 8 - 8; shift >= 0; shift -= 8)
            bytes.append(char((raw >> shift) & 0xFF));
        return *this;
    }
    Wire& i8(int v) { return be<qint8>(qint8(v)); }
    Wire& i16(int v) { return be<qint16>(qint16(v)); }
    Wire& i32(qint64 v) { return be<qint32>(qint32(v)); }
    Wire& i64(qint64 v) { return be<qint64>(v); }
    // Floats are written as their IEEE bit pattern through bit_cast, then byte-swapped like any
    // integer.
    Wire& f32(float v) { return be<quint32>(std::bit_cast<quint32>(v)); }
    Wire& f64(double v) { return be<quint64>(std::bit_cast<quint64>(v)); }
    Wire& raw(QByteArray v) {
        bytes.append(v);
        return *this;
    }
    // A nested value: its length, then its bytes.
    Wire& item(const Wire& inner) { return i32(inner.bytes.size()).raw(inner.bytes); }
    // A length of -1 marks a NULL element, field or hstore value.
    Wire& null() { return i32(-1); }
};

// Builds a catalog row in schema public. element is an array's element type, base a domain's base
// type, typeType the type's kind letter and subtype a range's element type; for example, int4range
// has kind r and subtype 23.
PGTypeInfo row(quint32 oid, const char* name, char category, quint32 element = 0, quint32 base = 0,
               char typeType = 'b', quint32 subtype = 0) {
    return {oid,
            QString::fromLatin1(name),
            QStringLiteral("public"),
            QLatin1Char(category),
            element,
            base,
            QLatin1Char(typeType),
            subtype};
}

// Server-like rows for the container and extension types the tests use.
const PGTypeMap& typeMap() {
    // A function-local static, built once and shared by every test. The rows from 70001 up play
    // the extension, enum, composite and domain types they are named after; big_id is a domain
    // whose base is int8 (20).
    static const PGTypeMap map({
        row(16, "bool", 'B'),
        row(20, "int8", 'N'),
        row(23, "int4", 'N'),
        row(25, "text", 'S'),
        row(1700, "numeric", 'N'),
        row(1114, "timestamp", 'D'),
        row(1000, "_bool", 'A', 16),
        row(1007, "_int4", 'A', 23),
        row(1009, "_text", 'A', 25),
        row(1231, "_numeric", 'A', 1700),
        row(1020, "_box", 'A', 603),
        row(3904, "int4range", 'R', 0, 0, 'r', 23),
        row(4451, "int4multirange", 'R', 0, 0, 'm', 23),
        row(70001, "pair", 'C', 0, 0, 'c'),
        row(70003, "vector", 'U'),
        row(70004, "halfvec", 'U'),
        row(70005, "sparsevec", 'U'),
        row(70006, "hstore", 'U'),
        row(70007, "mood", 'E', 0, 0, 'e'),
        row(70008, "big_id", 'N', 0, 20, 'd'),
        row(70009, "ltree", 'U'),
        row(70010, "citext", 'S'),
        row(70011, "opaque", 'U'),
    });
    return map;
}

// Decodes the wire bytes as the binary form of type oid, using a fresh decoder over typeMap.
PGValue binary(quint32 oid, const Wire& wire) {
    return PGValueDecoder(typeMap()).decodeBinary(wire.bytes, oid);
}

// Lays out numeric's binary form: digit count, weight, sign and display scale as 16-bit values,
// followed by base-10000 digits. The sign goes through quint16 because words such as 0xC000 exceed
// int16. For example, numeric(1, 0, 2, {1, 2345}) is 1 × 10000 + 2345 = 12345, shown with scale 2
// as 12345.00.
Wire numeric(int weight, int sign, int scale, std::initializer_list<int> digits) {
    Wire w;
    w.i16(int(digits.size())).i16(weight).be<quint16>(quint16(sign)).i16(scale);
    for (int digit : digits)
        w.i16(digit);
    return w;
}

// Lays out an int4 array: dimension count, a zero flags word and element type 23. Next come a
// length and lower bound per dimension, then each element as a length-prefixed value, or -1 for
// NULL.
Wire int4Array(std::initializer_list<std::pair<int, int>> dimensions,
               std::initializer_list<std::optional<int>> values) {
    Wire w;
    w.i32(qint32(dimensions.size())).i32(0).i32(23);
    for (auto [length, lower] : dimensions)
        w.i32(length).i32(lower);
    for (const auto& value : values) {
        if (value)
            w.item(Wire().i32(*value));
        else
            w.null();
    }
    return w;
}

// Builds a one-dimensional text array with lower bound 1, its elements as UTF-8 and its NULLs as
// length -1.
Wire textArray(std::initializer_list<std::optional<QString>> values) {
    Wire w;
    w.i32(1).i32(0).i32(25).i32(qint32(values.size())).i32(1);
    for (const auto& value : values) {
        if (value)
            w.item(Wire().raw(value->toUtf8()));
        else
            w.null();
    }
    return w;
}

} // namespace

// decodeText is strict per kind. A boolean is true only for t or true, and an int4 with trailing
// junk stays a plain string. An int8 one past the maximum stays a string while the minimum fits,
// and a comma decimal stays typed float text. A braced uuid stays a string, and bytea needs valid
// hex after \x. An enum reads as a string, a date keeps its text under the date kind, and an
// unknown oid keeps its text under the unknown kind.
TEST(PGValueDecoder, TextFormatByKind) {
    const PGValueDecoder decoder(typeMap());
    struct Case {
        const char* text;
        quint32 oid;
        PGValue expected;
    };
    const Case cases[] = {
        {"t", 16, PGValue::boolean(true)},
        {"true", 16, PGValue::boolean(true)},
        {"TRUE", 16, PGValue::boolean(false)},
        {"yes", 16, PGValue::boolean(false)},
        {"", 16, PGValue::boolean(false)},
        {"+7", 23, PGValue::integer(7)},
        {"12x", 23, PGValue::string(QStringLiteral("12x"))},
        {"9223372036854775808", 20, PGValue::string(QStringLiteral("9223372036854775808"))},
        {"-9223372036854775808", 20, PGValue::integer(std::numeric_limits<qint64>::min())},
        {"1.5e3", 701, PGValue::floating(1500)},
        {"-Infinity", 701, PGValue::floating(-INFINITY)},
        {"1,5", 701, PGValue::typedText(PGTypeKind::floating, QStringLiteral("1,5"))},
        {"12.50", 1700, PGValue::decimal(QStringLiteral("12.50"))},
        {"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", 2950,
         PGValue::uuid(QUuid(QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")))},
        {"{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}", 2950,
         PGValue::string(QStringLiteral("{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}"))},
        {"\\x00ff", 17, PGValue::bytea(QByteArray("\x00\xff", 2))},
        {"\\x0G", 17, PGValue::string(QStringLiteral("\\x0G"))},
        {"{\"a\": 1}", 3802, PGValue::json(QStringLiteral("{\"a\": 1}"))},
        {"happy", 70007, PGValue::string(QStringLiteral("happy"))},
        {"2024-02-29", 1082, PGValue::typedText(PGTypeKind::date, QStringLiteral("2024-02-29"))},
        {"x", 99999, PGValue::typedText(PGTypeKind::unknown, QStringLiteral("x"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decoder.decodeText(QString::fromUtf8(c.text), c.oid), c.expected);
    }
    // NaN is checked with isnan because it never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(*decoder.decodeText(QStringLiteral("nan"), 701).toDouble()));
    // An absent value decodes to NULL regardless of type or format.
    EXPECT_TRUE(decoder.decode(std::nullopt, 23, PGValueDecoder::Format::binary).isNull());
    // Broken UTF-8 is repaired, never refused.
    EXPECT_EQ(decoder.decode(QByteArrayView("a\xff", 2), 25, PGValueDecoder::Format::text),
              PGValue::string(QStringLiteral("a\uFFFD")));
}

// Each case gives the text the server would print and the kind the value must report. Dates count
// days from 2000-01-01, so -730119 is 0001-01-01 and one day earlier is 0001-12-31 BC. Times and
// timestamps count microseconds. Money counts cents, so -1 shows as -0.01. timetz stores its zone
// as seconds west of UTC, which is why -19800 prints +05:30. Intervals carry microseconds, days,
// then months, so 14 months print as 1 year 2 mons.
TEST(PGValueDecoder, BinaryScalars) {
    struct Case {
        const char* name;
        quint32 oid;
        Wire wire;
        QString display;
        PGTypeKind kind;
    };
    // The sixteen bytes the inet v6 case expects to print as ::1.
    const QByteArray v6 = QByteArray::fromHex("00000000000000000000000000000001");
    // Numeric sign word 0x4000 marks a negative, 0xC000 NaN and 0xF000 negative infinity. Network
    // values start with family, prefix bits, a cidr flag and address length, and IPv6 text
    // compresses the longest zero run and shows embedded IPv4 forms. A tsvector position word
    // carries its weight in the top two bits, so 0xC003 prints 3A. A char with a high byte prints
    // as an octal escape. int2vector prints space separated without braces, and a box array
    // separates elements with semicolons.
    const Case cases[] = {
        {"bool", 16, Wire().i8(2), "true", PGTypeKind::boolean},
        {"int2", 21, Wire().i16(-5), "-5", PGTypeKind::integer},
        {"oid max", 26, Wire().be<quint32>(4294967295u), "4294967295", PGTypeKind::integer},
        {"int8 domain", 70008, Wire().i64(1LL << 40), "1099511627776", PGTypeKind::integer},
        {"float4 0.1", 700, Wire().f32(0.1f), "0.1", PGTypeKind::floating},
        {"float8", 701, Wire().f64(2.5), "2.5", PGTypeKind::floating},
        {"money -1", 790, Wire().i64(-1), "-0.01", PGTypeKind::decimal},
        {"money 0", 790, Wire().i64(0), "0.00", PGTypeKind::decimal},
        {"money", 790, Wire().i64(123456), "1234.56", PGTypeKind::decimal},
        {"numeric", 1700, numeric(1, 0, 2, {1, 2345}), "12345.00", PGTypeKind::decimal},
        {"numeric half", 1700, numeric(-1, 0, 1, {5000}), "0.5", PGTypeKind::decimal},
        {"numeric small", 1700, numeric(-1, 0, 3, {10}), "0.001", PGTypeKind::decimal},
        {"numeric big", 1700, numeric(2, 0, 0, {1}), "100000000", PGTypeKind::decimal},
        {"numeric zero", 1700, numeric(0, 0, 0, {}), "0", PGTypeKind::decimal},
        {"numeric negative", 1700, numeric(0, 0x4000, 4, {3, 1400}), "-3.1400",
         PGTypeKind::decimal},
        {"numeric NaN", 1700, numeric(0, 0xC000, 0, {}), "NaN", PGTypeKind::decimal},
        {"numeric -inf", 1700, numeric(0, 0xF000, 0, {}), "-Infinity", PGTypeKind::decimal},
        {"uuid", 2950, Wire().raw(QByteArray::fromHex("A0EEBC999C0B4EF8BB6D6BB9BD380A11")),
         "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", PGTypeKind::uuid},
        {"jsonb", 3802, Wire().i8(1).raw("{\"a\":1}"), "{\"a\":1}", PGTypeKind::json},
        {"date 0", 1082, Wire().i32(0), "2000-01-01", PGTypeKind::date},
        {"date -1", 1082, Wire().i32(-1), "1999-12-31", PGTypeKind::date},
        {"date 0001", 1082, Wire().i32(-730119), "0001-01-01", PGTypeKind::date},
        {"date BC", 1082, Wire().i32(-730120), "0001-12-31 BC", PGTypeKind::date},
        {"date infinity", 1082, Wire().i32(std::numeric_limits<qint32>::max()), "infinity",
         PGTypeKind::date},
        {"time", 1083, Wire().i64(43200500000LL), "12:00:00.5", PGTypeKind::time},
        {"time 24h", 1083, Wire().i64(86400000000LL), "24:00:00", PGTypeKind::time},
        {"timetz east", 1266, Wire().i64(0).i32(-19800), "00:00:00+05:30", PGTypeKind::time},
        {"timetz west", 1266, Wire().i64(0).i32(18000), "00:00:00-05", PGTypeKind::time},
        {"timestamp -1", 1114, Wire().i64(-1), "1999-12-31 23:59:59.999999", PGTypeKind::timestamp},
        {"timestamptz", 1184, Wire().i64(0), "2000-01-01 00:00:00+00", PGTypeKind::timestamp},
        {"timestamptz -inf", 1184, Wire().i64(std::numeric_limits<qint64>::min()), "-infinity",
         PGTypeKind::timestamp},
        {"interval", 1186, Wire().i64(0).i32(3).i32(14), "1 year 2 mons 3 days",
         PGTypeKind::interval},
        {"interval -13", 1186, Wire().i64(0).i32(0).i32(-13), "-1 years -1 mons",
         PGTypeKind::interval},
        {"interval zero", 1186, Wire().i64(0).i32(0).i32(0), "00:00:00", PGTypeKind::interval},
        {"interval -90m", 1186, Wire().i64(-5400000000LL).i32(0).i32(0), "-01:30:00",
         PGTypeKind::interval},
        {"interval 1d1us", 1186, Wire().i64(1).i32(1).i32(0), "1 day 00:00:00.000001",
         PGTypeKind::interval},
        {"inet", 869, Wire().i8(2).i8(32).i8(0).i8(4).raw(QByteArray::fromHex("c0a80001")),
         "192.168.0.1", PGTypeKind::network},
        {"cidr", 650, Wire().i8(2).i8(8).i8(1).i8(4).raw(QByteArray::fromHex("0a000000")),
         "10.0.0.0/8", PGTypeKind::network},
        {"inet v6", 869, Wire().i8(3).i8(128).i8(0).i8(16).raw(v6), "::1", PGTypeKind::network},
        {"inet v6 mapped v4", 869,
         Wire().i8(3).i8(128).i8(0).i8(16).raw(
             QByteArray::fromHex("00000000000000000000ffff01020304")),
         "::ffff:1.2.3.4", PGTypeKind::network},
        {"inet v6 compatible v4", 869,
         Wire().i8(3).i8(128).i8(0).i8(16).raw(
             QByteArray::fromHex("00000000000000000000000000020003")),
         "::0.2.0.3", PGTypeKind::network},
        {"inet v6 longest zero run", 869,
         Wire().i8(3).i8(64).i8(0).i8(16).raw(
             QByteArray::fromHex("00010000000000010000000000000001")),
         "1:0:0:1::1/64", PGTypeKind::network},
        {"cidr v6 trailing run", 650,
         Wire().i8(3).i8(32).i8(1).i8(16).raw(
             QByteArray::fromHex("20010db8000000000000000000000000")),
         "2001:db8::/32", PGTypeKind::network},
        {"macaddr", 829, Wire().raw(QByteArray::fromHex("08002b010203")), "08:00:2b:01:02:03",
         PGTypeKind::network},
        {"bit", 1560, Wire().i32(3).raw(QByteArray::fromHex("a0")), "101", PGTypeKind::bitstring},
        {"point", 600, Wire().f64(1).f64(0.5), "(1,0.5)", PGTypeKind::geometric},
        {"open path", 602, Wire().i8(0).i32(2).f64(1).f64(2).f64(3).f64(4), "[(1,2),(3,4)]",
         PGTypeKind::geometric},
        {"closed path", 602, Wire().i8(1).i32(1).f64(1).f64(2), "((1,2))", PGTypeKind::geometric},
        {"circle", 718, Wire().f64(0).f64(0).f64(2), "<(0,0),2>", PGTypeKind::geometric},
        {"tsvector", 3614,
         Wire()
             .i32(2)
             .raw(QByteArray("cat\0", 4))
             .i16(2)
             .be<quint16>(0xC003)
             .be<quint16>(5)
             .raw(QByteArray("it's\0", 5))
             .i16(0),
         "'cat':3A,5 'it''s'", PGTypeKind::textsearch},
        {"tsvector backslash", 3614, Wire().i32(1).raw(QByteArray("a\\b\0", 4)).i16(0), "'a\\\\b'",
         PGTypeKind::textsearch},
        {"timetz seconds", 1266, Wire().i64(0).i32(12345), "00:00:00-03:25:45", PGTypeKind::time},
        {"float8 -0", 701, Wire().f64(-0.0), "-0", PGTypeKind::floating},
        {"char high byte", 18, Wire().raw("\xe9"), "\\351", PGTypeKind::text},
        {"char zero byte", 18, Wire().raw(QByteArray(1, '\0')), "", PGTypeKind::text},
        {"tid", 27, Wire().be<quint32>(4294967295u).be<quint16>(7), "(4294967295,7)",
         PGTypeKind::unknown},
        {"pg_lsn", 3220, Wire().be<quint64>(0x16B374D848ULL), "16/B374D848", PGTypeKind::unknown},
        {"xid8", 5069, Wire().be<quint64>(18446744073709551615ULL), "18446744073709551615",
         PGTypeKind::unknown},
        {"int2vector", 22,
         Wire()
             .i32(1)
             .i32(0)
             .i32(21)
             .i32(3)
             .i32(0)
             .item(Wire().i16(1))
             .item(Wire().i16(2))
             .item(Wire().i16(3)),
         "1 2 3", PGTypeKind::array},
        {"empty oidvector", 30, Wire().i32(0).i32(0).i32(26), "", PGTypeKind::array},
        {"box array", 1020,
         Wire()
             .i32(1)
             .i32(0)
             .i32(603)
             .i32(2)
             .i32(1)
             .item(Wire().f64(1).f64(1).f64(0).f64(0))
             .item(Wire().f64(3).f64(3).f64(2).f64(2)),
         "{(1,1),(0,0);(3,3),(2,2)}", PGTypeKind::array},
        {"enum", 70007, Wire().raw("sad"), "sad", PGTypeKind::text},
        {"ltree", 70009, Wire().i8(1).raw("a.b"), "a.b", PGTypeKind::text},
        {"citext", 70010, Wire().raw("MiXed"), "MiXed", PGTypeKind::text},
    };
    // Both display text and kind are compared, so a value with the right text under the wrong kind
    // still fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PGValue value = binary(c.oid, c.wire);
        EXPECT_EQ(value.displayText(), c.display);
        EXPECT_EQ(value.kind(), c.kind);
    }
}

// Types the decoder cannot turn into PostgreSQL's own text from their binary form, or that have
// no binary form, are asked for as text.
TEST(PGValueDecoder, ReadsBinaryOnlyWhatItCanShowAsTheServerDoes) {
    // isbn stands for a base type without binary output, so it, its array and its range must all
    // be read as text.
    PGTypeInfo noSend = row(70020, "isbn", 'U');
    noSend.binaryOutput = false;
    // Copies the shared rows and adds the new ones to a local map, leaving typeMap itself
    // untouched.
    QList<PGTypeInfo> rows = typeMap().types().values();
    rows.append(noSend);
    rows.append(row(70021, "_isbn", 'A', 70020));
    rows.append(row(70022, "isbn_range", 'R', 0, 0, 'r', 70020));
    rows.append(row(2249, "record", 'P', 0, 0, 'p'));
    const PGTypeMap map(rows);
    // readsBinary accepts plain, array, range, multirange, enum and domain types, plus the listed
    // extension types. It refuses a type without binary output and anything built on it,
    // composites, the record pseudo-type, the opaque extension type, an oid with no row, and the
    // built-in oids listed false.
    const std::pair<quint32, bool> cases[] = {
        {23, true},     {1007, true},   {3904, true},  {4451, true},    {70007, true},
        {70008, true},  {70003, true},  {70006, true}, {70009, true},   {27, true},
        {22, true},     {3220, true},   {1020, true},  {24, false},     {1033, false},
        {3615, false},  {70001, false}, {2249, false}, {70011, false},  {70020, false},
        {70021, false}, {70022, false}, {2205, false}, {999999, false},
    };
    for (const auto& [oid, readable] : cases)
        EXPECT_EQ(PGValueDecoder::readsBinary(map, oid), readable) << oid;
}

// Every malformed input must come back as unknownBinary with the exact bytes. The inputs include
// values that are too short or empty, a type without a binary reader and an oid without a row.
// Others have counts that are negative or larger than the bytes left, an inet length that
// disagrees with its family, or nested lengths that run past the end.
TEST(PGValueDecoder, ShortOrUnknownBinaryKeepsTheBytes) {
    struct Case {
        const char* name;
        quint32 oid;
        QByteArray bytes;
    };
    // chopped cuts the tail off a well-formed value, so it ends in the middle of a field.
    const Case cases[] = {
        {"int4 of two bytes", 23, QByteArray::fromHex("0001")},
        {"empty bool", 16, {}},
        {"tsquery", 3615, QByteArray::fromHex("00000001")},
        {"type without a row", 99999, QByteArray::fromHex("abcd")},
        {"extension type", 70011, QByteArray::fromHex("01")},
        {"numeric cut short", 1700, numeric(1, 0, 2, {1, 2345}).bytes.chopped(1)},
        {"negative bit count", 1560, Wire().i32(-8).bytes},
        {"negative path count", 602, Wire().i8(0).i32(-1).bytes},
        {"huge polygon count", 604, Wire().i32(0x7fffffff).f64(1).f64(1).bytes},
        {"negative lexeme count", 3614, Wire().i32(-1).bytes},
        {"inet of 5 bytes", 869, Wire().i8(2).i8(32).i8(0).i8(5).raw("12345").bytes},
        {"truncated array", 1007, int4Array({{2, 1}}, {1, 2}).bytes.chopped(2)},
        {"negative dimension count", 1007, Wire().i32(-1).i32(0).i32(23).bytes},
        {"huge dimension", 1007, Wire().i32(1).i32(0).i32(23).i32(0x7fffffff).i32(1).bytes},
        {"negative multirange count", 4451, Wire().i32(-3).bytes},
        {"composite field past the end", 70001, Wire().i32(1).i32(23).i32(8).i32(1).bytes},
        {"vector cut short", 70003, Wire().i16(3).i16(0).f32(1).bytes},
        {"negative vector dimension", 70003, Wire().i16(-1).i16(0).bytes},
        {"sparsevec negative count", 70005, Wire().i32(5).i32(-1).i32(0).bytes},
        {"sparsevec values missing", 70005, Wire().i32(5).i32(1).i32(0).i32(0).bytes},
        {"hstore negative key", 70006, Wire().i32(1).i32(-1).bytes},
        {"hstore value past the end", 70006, Wire().i32(1).i32(1).raw("a").i32(9).raw("b").bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(binary(c.oid, Wire().raw(c.bytes)), PGValue::unknownBinary(c.bytes));
    }
    // A value nested in itself beyond any real depth is refused, not followed until the stack ends.
    Wire nested = Wire().i32(1).i32(0).i32(1007).i32(1).i32(1);
    // Wraps an element-less one-item _int4 array in 2000 more levels, each holding one element
    // whose type, 1007, makes it the next array inward.
    for (int i = 0; i < 2000; ++i) {
        Wire outer = Wire().i32(1).i32(0).i32(1007).i32(1).i32(1).item(nested);
        nested = outer;
    }
    // Only the kind is checked: the outermost level still decodes as an array while the depth
    // refusal happens somewhere inside.
    EXPECT_EQ(binary(1007, nested).kind(), PGTypeKind::array);
}

// Array text follows the server's rules: braces per dimension, NULL for missing elements, and a
// bounds prefix only when a lower bound is not 1. Text elements are quoted when empty, when
// spelling NULL, or when holding spaces, commas, quotes, backslashes or line breaks; quotes and
// backslashes are escaped with a backslash.
TEST(PGValueDecoder, ArraysQuoteAndKeepBounds) {
    struct Case {
        const char* name;
        quint32 oid;
        Wire wire;
        QString display;
    };
    const Case cases[] = {
        {"int4", 1007, int4Array({{3, 1}}, {1, 2, 3}), "{1,2,3}"},
        {"two dimensions", 1007, int4Array({{2, 1}, {2, 1}}, {1, 2, 3, 4}), "{{1,2},{3,4}}"},
        {"null element", 1007, int4Array({{3, 1}}, {1, std::nullopt, 3}), "{1,NULL,3}"},
        {"empty", 1007, Wire().i32(0).i32(0).i32(23), "{}"},
        // Bounds other than 1 are written out so the array reads back with its subscripts.
        {"lower bound 0", 1007, int4Array({{3, 0}}, {7, 8, 9}), "[0:2]={7,8,9}"},
        {"bounds in 2-D", 1007, int4Array({{1, 1}, {2, -1}}, {5, 6}), "[1:1][-1:0]={{5,6}}"},
        {"bool", 1000,
         Wire().i32(1).i32(0).i32(16).i32(2).i32(1).item(Wire().i8(1)).item(Wire().i8(0)),
         "{true,false}"},
        {"numeric NaN", 1231,
         Wire().i32(1).i32(0).i32(1700).i32(1).i32(1).item(numeric(0, 0xC000, 0, {})), "{NaN}"},
        {"texts", 1009,
         textArray({QStringLiteral("NULL"), QStringLiteral(""), QStringLiteral("a b"),
                    QStringLiteral("x,y"), QStringLiteral("say \"hi\""),
                    QStringLiteral("back\\slash"), QStringLiteral("plain"), std::nullopt}),
         "{\"NULL\",\"\",\"a b\",\"x,y\",\"say \\\"hi\\\"\",\"back\\\\slash\",plain,NULL}"},
        // A line break is quoted even as a CR LF pair, so the text survives a round trip.
        {"crlf", 1009, textArray({QStringLiteral("one\r\ntwo")}), "{\"one\r\ntwo\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PGValue value = binary(c.oid, c.wire);
        // The whole value is compared, so the array kind and the text must both match.
        EXPECT_EQ(value, PGValue::typedText(PGTypeKind::array, c.display));
    }
}

// Range flag bits used here: 0x01 empty, 0x02 lower bound inclusive, 0x04 upper bound inclusive,
// 0x08 no lower bound. The bounds follow as length-prefixed values of the subtype; a bound whose
// length runs past the end prints as empty.
TEST(PGValueDecoder, RangesCompositesAndExtensionTypes) {
    // Timestamp zero prints as 2000-01-01 00:00:00; the space in that text is why both tsrange
    // bounds are quoted.
    const Wire ts = Wire().i64(0);
    struct Case {
        const char* name;
        quint32 oid;
        Wire wire;
        QString display;
        PGTypeKind kind;
    };
    // Composite fields are an oid, then a length-prefixed value. A NULL field prints as nothing
    // and an empty text as "", while inside quoted fields both quotes and backslashes are doubled.
    // halfvec elements are IEEE half floats. sparsevec is dimension, count and a zero word, then
    // zero-based indices and values, printed one-based: indices 0 and 2 with dimension 5 become
    // {1:1.5,3:2}/5. In hstore, a NULL value prints as a bare NULL.
    const Case cases[] = {
        {"int4range", 3904, Wire().i8(0x02).item(Wire().i32(1)).item(Wire().i32(10)), "[1,10)",
         PGTypeKind::range},
        {"empty range", 3904, Wire().i8(0x01), "empty", PGTypeKind::range},
        {"no lower", 3904, Wire().i8(0x08 | 0x04).item(Wire().i32(5)), "(,5]", PGTypeKind::range},
        {"tsrange quotes", 3908, Wire().i8(0x02).item(ts).item(ts),
         "[\"2000-01-01 00:00:00\",\"2000-01-01 00:00:00\")", PGTypeKind::range},
        {"unreadable bound", 3904, Wire().i8(0x02).i32(40), "[,)", PGTypeKind::range},
        {"multirange", 4451,
         Wire()
             .i32(2)
             .item(Wire().i8(0x02).item(Wire().i32(1)).item(Wire().i32(3)))
             .item(Wire().i8(0x02).item(Wire().i32(5)).item(Wire().i32(7))),
         "{[1,3),[5,7)}", PGTypeKind::multirange},
        {"empty multirange", 4451, Wire().i32(0), "{}", PGTypeKind::multirange},
        {"row", 70001,
         Wire()
             .i32(4)
             .i32(23)
             .item(Wire().i32(1))
             .i32(25)
             .null()
             .i32(25)
             .item(Wire().raw("a b"))
             .i32(25)
             .item(Wire().raw("q\"\\")),
         "(1,,\"a b\",\"q\"\"\\\\\")", PGTypeKind::composite},
        {"row with empty text", 70001, Wire().i32(1).i32(25).item(Wire()), "(\"\")",
         PGTypeKind::composite},
        {"vector", 70003, Wire().i16(3).i16(0).f32(1).f32(2.5f).f32(-3), "[1,2.5,-3]",
         PGTypeKind::vector},
        {"halfvec", 70004,
         Wire().i16(3).i16(0).be<quint16>(0x3800).be<quint16>(0xC000).be<quint16>(0x7C00),
         "[0.5,-2,inf]", PGTypeKind::vector},
        {"sparsevec", 70005, Wire().i32(5).i32(2).i32(0).i32(0).i32(2).f32(1.5f).f32(2),
         "{1:1.5,3:2}/5", PGTypeKind::vector},
        // Quotes and backslashes are escaped as hstore writes them, so the text reads back.
        {"hstore", 70006,
         Wire()
             .i32(3)
             .item(Wire().raw("a"))
             .item(Wire().raw("1"))
             .item(Wire().raw("b"))
             .null()
             .item(Wire().raw("k\"\\"))
             .item(Wire().raw("v\\\"")),
         "\"a\"=>\"1\", \"b\"=>NULL, \"k\\\"\\\\\"=>\"v\\\\\\\"\"", PGTypeKind::text},
        {"empty hstore", 70006, Wire().i32(0), "", PGTypeKind::text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PGValue value = binary(c.oid, c.wire);
        EXPECT_EQ(value.displayText(), c.display);
        EXPECT_EQ(value.kind(), c.kind);
    }
}

// civilFromDays counts from 1970-01-01 and has a year 0 (day -719528). dateText counts from
// 2000-01-01, and each end of the int32 range prints as infinity.
TEST(PGValueDecoder, CalendarAndClockTexts) {
    EXPECT_EQ(PGValueDecoder::civilFromDays(0), (PGValueDecoder::CivilDate{1970, 1, 1}));
    EXPECT_EQ(PGValueDecoder::civilFromDays(-719528), (PGValueDecoder::CivilDate{0, 1, 1}));
    EXPECT_EQ(PGValueDecoder::dateText(std::numeric_limits<qint32>::min()),
              QStringLiteral("-infinity"));
    // Traced through dateText, -2451545 - 1 comes out as 4714-11-23 BC.
    EXPECT_EQ(PGValueDecoder::dateText(-2451545 - 1), QStringLiteral("4714-11-23 BC"));
    // One microsecond into 0001-12-31 BC: the fraction is kept, and the BC marker follows the zone
    // text.
    EXPECT_EQ(PGValueDecoder::timestampText(-86400000000LL * 730120 + 1, QStringLiteral("+00")),
              QStringLiteral("0001-12-31 00:00:00.000001+00 BC"));
    EXPECT_EQ(PGValueDecoder::zoneText(0), QStringLiteral("+00"));
    // zoneText flips the sign of seconds west and shows minutes and seconds only when needed: zero
    // prints +00, and 5 hours 45 seconds east prints +05:00:45.
    EXPECT_EQ(PGValueDecoder::zoneText(-3600 * 5 - 45), QStringLiteral("+05:00:45"));
    EXPECT_EQ(PGValueDecoder::zoneText(3600 * 3 + 25 * 60 + 45), QStringLiteral("-03:25:45"));
    // intervalText keeps months, days and time separate, so 25 hours stay +25:00:00 beside -1 days
    // instead of being folded into a day.
    EXPECT_EQ(PGValueDecoder::intervalText(3600000000LL * 25, -1, 1),
              QStringLiteral("1 mon -1 days +25:00:00"));
    // pgText32 prints floats as the server does: exponent form for 1e20 and the sign kept on
    // negative zero.
    EXPECT_EQ(pgText32(1e20f), QStringLiteral("1e+20"));
    EXPECT_EQ(pgText32(-0.0f), QStringLiteral("-0"));
}
