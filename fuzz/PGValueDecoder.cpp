// libFuzzer target over the binary value decoder: whatever bytes a server (or something posing
// as one) sends for a column, decoding must end in a value without crashing. The first byte
// picks the column type among built-in, container and extension types; the rest is the value.

#include "postgres/PGValueDecoder.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

using namespace vorn;

namespace {

// Builds one type row with the schema fixed to "public"; subtype defaults to 0 and is given only
// for the range and multirange rows.
PGTypeInfo row(quint32 oid, const char* name, char category, quint32 element, quint32 base,
               char typeType, quint32 subtype = 0) {
    return {oid,
            QString::fromLatin1(name),
            QStringLiteral("public"),
            QLatin1Char(category),
            element,
            base,
            QLatin1Char(typeType),
            subtype};
}

const PGTypeMap& typeMap() {
    // Built once on first call and shared by every input, so each run pays only for decoding. Row
    // 70012 names itself as base and row 70013 names itself as element, so lookups meet types that
    // refer to themselves.
    static const PGTypeMap map({
        row(16, "bool", 'B', 0, 0, 'b'),
        row(20, "int8", 'N', 0, 0, 'b'),
        row(23, "int4", 'N', 0, 0, 'b'),
        row(25, "text", 'S', 0, 0, 'b'),
        row(1700, "numeric", 'N', 0, 0, 'b'),
        row(1114, "timestamp", 'D', 0, 0, 'b'),
        row(1007, "_int4", 'A', 23, 0, 'b'),
        row(1009, "_text", 'A', 25, 0, 'b'),
        row(1231, "_numeric", 'A', 1700, 0, 'b'),
        row(3904, "int4range", 'R', 0, 0, 'r', 23),
        row(4451, "int4multirange", 'R', 0, 0, 'm', 23),
        row(70001, "pair", 'C', 0, 0, 'c'),
        row(70002, "_pair", 'A', 70001, 0, 'b'),
        row(70003, "vector", 'U', 0, 0, 'b'),
        row(70004, "halfvec", 'U', 0, 0, 'b'),
        row(70005, "sparsevec", 'U', 0, 0, 'b'),
        row(70006, "hstore", 'U', 0, 0, 'b'),
        row(70007, "mood", 'E', 0, 0, 'e'),
        row(70008, "small", 'N', 0, 23, 'd'),
        row(70009, "citext", 'S', 0, 0, 'b'),
        row(70010, "ltree", 'U', 0, 0, 'b'),
        row(70011, "tsrange2", 'R', 0, 0, 'r', 1114),
        row(70012, "loop", 'N', 0, 70012, 'd'),
        row(70013, "_loop", 'A', 70013, 0, 'b'),
    });
    return map;
}

// Candidate oids for the first byte; many have no row in the map above, and 99999 matches no row
// at all.
const quint32 oids[] = {
    16,    17,    18,    19,    20,    21,    23,    24,    25,    26,    27,    28,
    29,    114,   142,   600,   601,   602,   603,   604,   628,   650,   700,   701,
    705,   718,   774,   790,   829,   869,   1033,  1042,  1043,  1082,  1083,  1114,
    1184,  1186,  1266,  1560,  1562,  1700,  2950,  3614,  3615,  3802,  3904,  3906,
    3908,  3910,  3912,  3926,  1007,  1009,  1231,  4451,  70001, 70002, 70003, 70004,
    70005, 70006, 70007, 70008, 70009, 70010, 70011, 70012, 70013, 99999,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no type byte to read.
    if (size == 0)
        return 0;
    // With 70 entries, byte 70 picks index 0 (oid 16) and byte 69 picks 99999. Since 256 = 3 × 70
    // + 46, indices 0 to 45 are reached by four byte values and the rest by three.
    const quint32 oid = oids[data[0] % (sizeof oids / sizeof oids[0])];
    // A view over the remaining bytes, possibly empty; nothing is copied.
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const PGValueDecoder decoder(typeMap());
    const PGValue binary = decoder.decodeBinary(bytes, oid);
    // The same bytes are also decoded as text, so one input drives both formats for the chosen
    // oid.
    const PGValue text = decoder.decode(bytes, oid, PGValueDecoder::Format::text);
    // Every value must also survive being shown.
    volatile qsizetype shown = binary.displayText().size() + text.displayText().size();
    (void)shown;
    return 0;
}
