// Decoding 10000 rows x 20 mixed binary columns: the work a session does once a query tab's
// result has arrived, before the grid shows it.
#include "postgres/PGValueDecoder.h"

#include <QList>

#include <benchmark/benchmark.h>
#include <bit>

using namespace vorn;

namespace {

// Builds byte buffers in big-endian order, with each call appending and returning the same object
// so calls can be chained. be<T> converts the value to the unsigned type of the same width so that
// right shifts bring in zero bits, then writes the most significant byte first. For example,
// be<qint32>(1) appends 00 00 00 01, and be<qint16>(-2) appends FF FE.
struct Wire {
    QByteArray bytes;
    template <class T> Wire& be(T value) {
        using U = std::make_unsigned_t<T>;
        const U raw = static_cast<U>(value);
        // The shift starts at the top byte and steps down by 8 to 0. For qint16 that is 8 and then
        // 0; for qint64 it is 56 down to 0.
        for (int shift = int(sizeof(T)) * 8 - 8; shift >= 0; shift -= 8)
            bytes.append(char((raw >> shift) & 0xFF));
        return *this;
    }
    Wire& raw(const QByteArray& v) {
        bytes.append(v);
        return *this;
    }
    // Writes the inner buffer as a 4-byte big-endian length followed by its bytes. For example,
    // item(Wire().be<qint32>(5)) appends 00 00 00 04 00 00 00 05. The array elements and the range
    // bounds below are written this way.
    Wire& item(const Wire& inner) {
        return be<qint32>(qint32(inner.bytes.size())).raw(inner.bytes);
    }
};

// One decoder input: the type oid passed to decode() and the cell's binary bytes.
struct Cell {
    quint32 oid;
    QByteArray bytes;
};

// The values vary with i, so the 10000 rows do not all carry identical bytes. Several cells are
// plain text bytes with no Wire framing.
QList<Cell> rowOfTwenty(int i) {
    // Header fields, including element oid 23 (int4 in typeMap), then three length-prefixed int4
    // elements i, i+1 and i+2.
    const Wire int4Array = Wire()
                               .be<qint32>(1)
                               .be<qint32>(0)
                               .be<quint32>(23)
                               .be<qint32>(3)
                               .be<qint32>(1)
                               .item(Wire().be<qint32>(i))
                               .item(Wire().be<qint32>(i + 1))
                               .item(Wire().be<qint32>(i + 2));
    // The same layout with element oid 25 (text) and two length-prefixed raw strings.
    const Wire textArray = Wire()
                               .be<qint32>(1)
                               .be<qint32>(0)
                               .be<quint32>(25)
                               .be<qint32>(2)
                               .be<qint32>(1)
                               .item(Wire().raw("alpha beta"))
                               .item(Wire().raw("gamma"));
    // A flag byte followed by two length-prefixed int4 bounds, i and i+10.
    const Wire range =
        Wire().be<quint8>(0x02).item(Wire().be<qint32>(i)).item(Wire().be<qint32>(i + 10));
    return {
        {16, Wire().be<quint8>(i & 1).bytes},
        {21, Wire().be<qint16>(qint16(i)).bytes},
        {23, Wire().be<qint32>(i * 31).bytes},
        {20, Wire().be<qint64>(qint64(i) * 1000003).bytes},
        {700, Wire().be<quint32>(std::bit_cast<quint32>(float(i) / 3)).bytes},
        {701, Wire().be<quint64>(std::bit_cast<quint64>(double(i) * 0.37)).bytes},
        {1700, Wire()
                   .be<qint16>(2)
                   .be<qint16>(1)
                   .be<quint16>(0)
                   .be<qint16>(2)
                   .be<qint16>(i % 10000)
                   .be<qint16>(2500)
                   .bytes},
        {25, QByteArray("customer-") + QByteArray::number(i)},
        {1043, QByteArray("varchar value")},
        {2950, QByteArray::fromHex("a0eebc999c0b4ef8bb6d6bb9bd380a11")},
        {17, QByteArray(24, char(i))},
        {3802, QByteArray("\x01{\"id\": ") + QByteArray::number(i) + "}"},
        {1082, Wire().be<qint32>(i).bytes},
        {1114, Wire().be<qint64>(qint64(i) * 86400000000LL + 123456).bytes},
        {1184, Wire().be<qint64>(qint64(i) * 3600000000LL).bytes},
        {1186, Wire().be<qint64>(5400000000LL).be<qint32>(i % 30).be<qint32>(i % 14).bytes},
        {869, Wire()
                  .be<quint8>(2)
                  .be<quint8>(32)
                  .be<quint8>(0)
                  .be<quint8>(4)
                  .be<quint32>(0xC0A80000u + i)
                  .bytes},
        {1007, int4Array.bytes},
        {1009, textArray.bytes},
        {3904, range.bytes},
    };
}

// Registers only four types. The two array entries carry element oids 23 and 25, matching the
// element oid written in each array header above.
PGTypeMap typeMap() {
    // Every entry gets schema "pg_catalog" and the fixed 'b' and zero fields. Only oid, name,
    // category and element differ.
    auto row = [](quint32 oid, const char* name, char category, quint32 element = 0) {
        return PGTypeInfo{oid,
                          QString::fromLatin1(name),
                          QStringLiteral("pg_catalog"),
                          QLatin1Char(category),
                          element,
                          0,
                          QLatin1Char('b'),
                          0};
    };
    return PGTypeMap({row(23, "int4", 'N'), row(25, "text", 'S'), row(1007, "_int4", 'A', 23),
                      row(1009, "_text", 'A', 25)});
}

// All 10000 rows are built before the timed loop, so only decoding is measured.
void BM_DecodeTenThousandRowsOfTwentyColumns(benchmark::State& state) {
    QList<QList<Cell>> rows;
    for (int i = 0; i < 10000; ++i)
        rows.append(rowOfTwenty(i));
    const PGValueDecoder decoder(typeMap());
    for (auto _ : state) {
        qsizetype decoded = 0;
        for (const QList<Cell>& row : rows) {
            for (const Cell& cell : row) {
                const PGValue value = decoder.decode(QByteArrayView(cell.bytes), cell.oid,
                                                     PGValueDecoder::Format::binary);
                // Counts every cell that did not come back as unknownBinary.
                decoded += value.valueCase() != PGValue::Case::unknownBinary;
            }
        }
        // 10000 rows × 20 cells = 200000. Any shortfall means a cell fell back to unknownBinary.
        if (decoded != 200000)
            state.SkipWithError("a cell did not decode");
        benchmark::DoNotOptimize(decoded);
    }
    // Reports throughput per cell: 200000 items per iteration.
    state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_DecodeTenThousandRowsOfTwentyColumns)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
