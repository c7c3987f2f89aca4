// Layout engine speed: a large schema laid out from scratch, and a very deep foreign-key chain.
#include "data/diagram/ERDLayoutEngine.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace vorn;

namespace {

ERDTableKey tableKey(int i) {
    // Tables spread over seven schemas by i % 7: table 9 goes in schema_2.
    return ERDTableKey(QStringLiteral("schema_%1").arg(i % 7), QStringLiteral("table_%1").arg(i));
}

// `tables` tables with `foreignKeys` edges pointing at random other tables.
ERDGraph randomSchema(int tables, int foreignKeys) {
    // A fixed seed gives the same graph on every run, so timings can be compared.
    std::mt19937 random(42);
    ERDGraph graph;
    for (int i = 0; i < tables; ++i)
        graph.nodes.append({tableKey(i), {}});
    std::uniform_int_distribution<int> pick(0, tables - 1);
    // Both ends are drawn independently, so an edge can join a table to itself or repeat another
    // edge.
    for (int i = 0; i < foreignKeys; ++i) {
        graph.edges.append({QStringLiteral("fk_%1").arg(i),
                            tableKey(pick(random)),
                            tableKey(pick(random)),
                            {{0, 0}}});
    }
    return graph;
}

// Each table after the first gets an edge from the one before it, so n tables have n − 1 edges,
// all named "fk".
ERDGraph chain(int tables) {
    ERDGraph graph;
    for (int i = 0; i < tables; ++i) {
        graph.nodes.append({tableKey(i), {}});
        if (i > 0)
            graph.edges.append({QStringLiteral("fk"), tableKey(i - 1), tableKey(i), {{0, 0}}});
    }
    return graph;
}

void fullLayout(benchmark::State& state, const ERDGraph& graph) {
    // Every card gets the same 240×180 size, so only the graph's shape affects the layout.
    QHash<ERDTableKey, ERDSize> sizes;
    for (const auto& node : graph.nodes)
        sizes.insert(node.key, {240, 180});
    for (auto _ : state)
        benchmark::DoNotOptimize(ERDLayoutEngine::fullLayout(graph, sizes));
}

// Goal: under 50 ms.
void BM_FullLayout500Tables2000ForeignKeys(benchmark::State& state) {
    fullLayout(state, randomSchema(500, 2000));
}
BENCHMARK(BM_FullLayout500Tables2000ForeignKeys)->Unit(benchmark::kMillisecond);

// Goal: under 1 s.
void BM_FullLayout3000Tables(benchmark::State& state) {
    // Two edges per table here, against four in the 500-table case.
    fullLayout(state, randomSchema(3000, 6000));
}
BENCHMARK(BM_FullLayout3000Tables)->Unit(benchmark::kMillisecond);

void BM_FullLayoutChain10000Tables(benchmark::State& state) {
    fullLayout(state, chain(10000));
}
BENCHMARK(BM_FullLayoutChain10000Tables)->Unit(benchmark::kMillisecond);

void BM_FkDepthsChain200000Tables(benchmark::State& state) {
    // Built once outside the loop, so only fkDepths is timed.
    const ERDGraph graph = chain(200000);
    for (auto _ : state)
        benchmark::DoNotOptimize(ERDLayoutEngine::fkDepths(graph));
}
BENCHMARK(BM_FkDepthsChain200000Tables)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
