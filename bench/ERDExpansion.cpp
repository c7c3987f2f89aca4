// Pending expansions of every card of a large diagram, as the diagram model computes them after
// each change: 500 cards against 2000 foreign keys one card at a time, and all cards at once for
// 500 and 3000 cards (the model's way).
#include "data/diagram/ERDExpansion.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace vorn;

namespace {

QString table(int i) {
    return QStringLiteral("table_%1").arg(i);
}

// `count` foreign keys between pseudo-random pairs of `tables` tables (fixed seed).
QList<ForeignKeyInfo> randomForeignKeys(int count, int tables) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, tables - 1);
    QList<ForeignKeyInfo> foreignKeys;
    for (int i = 0; i < count; ++i) {
        ForeignKeyInfo fk;
        fk.constraintName = QStringLiteral("fk_%1").arg(i);
        fk.fromSchema = fk.toSchema = QStringLiteral("public");
        fk.fromTable = table(pick(random));
        fk.toTable = table(pick(random));
        fk.fromColumns = fk.toColumns = {QStringLiteral("id")};
        foreignKeys.append(fk);
    }
    return foreignKeys;
}

void BM_PendingForEveryCard500Tables2000ForeignKeys(benchmark::State& state) {
    const QList<ForeignKeyInfo> foreignKeys = randomForeignKeys(2000, 1000);
    QSet<ERDTableKey> displayed;
    for (int i = 0; i < 500; ++i)
        displayed.insert(ERDTableKey(QStringLiteral("public"), table(i)));
    for (auto _ : state) {
        for (const ERDTableKey& key : displayed)
            benchmark::DoNotOptimize(ERDExpansion::pending(key, foreignKeys, displayed));
    }
}
BENCHMARK(BM_PendingForEveryCard500Tables2000ForeignKeys)->Unit(benchmark::kMillisecond);

// All cards in one pass: state.range(0) tables of which half are shown, with 4 keys per table.
void BM_PendingAllCards(benchmark::State& state) {
    const int tables = int(state.range(0));
    const QList<ForeignKeyInfo> foreignKeys = randomForeignKeys(tables * 4, tables);
    QList<ERDTableKey> shown;
    for (int i = 0; i < tables / 2; ++i)
        shown.append(ERDTableKey(QStringLiteral("public"), table(i)));
    const QSet<ERDTableKey> displayed(shown.begin(), shown.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(ERDExpansion::pendingAll(shown, foreignKeys, displayed));
}
BENCHMARK(BM_PendingAllCards)
    ->ArgName("tables")
    ->Arg(1000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
