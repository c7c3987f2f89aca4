// Display text of 100k cells, the work a result grid does when it first paints a full result.
#include "core/PGValue.h"

#include <QList>

#include <benchmark/benchmark.h>

using namespace vorn;

namespace {

// Both cell sets have this size.
constexpr int cellCount = 100'000;

// Cycles through eight kinds by i % 8, so each kind fills 12500 cells. UUIDs are random, but they
// are created here, outside the timed loop.
QList<PGValue> mixedCells() {
    QList<PGValue> cells;
    cells.reserve(cellCount);
    for (int i = 0; i < cellCount; ++i) {
        switch (i % 8) {
        case 0:
            // i = 0 gives -400000 and i = 8 gives -336648, so both signs appear.
            cells.append(PGValue::integer(i * 7919LL - 400000));
            break;
        case 1:
            cells.append(PGValue::floating(i * 0.37));
            break;
        case 2:
            cells.append(PGValue::floating(static_cast<double>(i)));
            break;
        case 3:
            cells.append(PGValue::string(QStringLiteral("customer-%1").arg(i)));
            break;
        case 4:
            cells.append(PGValue::null());
            break;
        case 5:
            cells.append(PGValue::uuid(QUuid::createUuid()));
            break;
        case 6:
            cells.append(PGValue::bytea(QByteArray(16, static_cast<char>(i))));
            break;
        default:
            cells.append(PGValue::typedText(PGTypeKind::timestamp, "2024-02-29 12:30:00+00"));
            break;
        }
    }
    return cells;
}

// Odd i gives fractions (i = 1 gives 0.333…), and even i gives large magnitudes (i = 2 gives
// 2e13).
QList<PGValue> floatCells() {
    QList<PGValue> cells;
    cells.reserve(cellCount);
    for (int i = 0; i < cellCount; ++i)
        cells.append(PGValue::floating(i % 2 ? i / 3.0 : i * 1e13));
    return cells;
}

// Summing the display text lengths gives the loop a result, which DoNotOptimize keeps alive.
void displayAll(benchmark::State& state, const QList<PGValue>& cells) {
    for (auto _ : state) {
        qsizetype characters = 0;
        for (const PGValue& cell : cells)
            characters += cell.displayText().size();
        benchmark::DoNotOptimize(characters);
    }
    // Throughput is counted per cell, not per pass.
    state.SetItemsProcessed(state.iterations() * cells.size());
}

void BM_PGValueDisplayMixed(benchmark::State& state) {
    displayAll(state, mixedCells());
}
void BM_PGValueDisplayFloats(benchmark::State& state) {
    displayAll(state, floatCells());
}

} // namespace

BENCHMARK(BM_PGValueDisplayMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PGValueDisplayFloats)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
