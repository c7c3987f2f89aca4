// Parse, time, judge and render the EXPLAIN ANALYZE output of a query over a table with 9,999
// partitions: an Append over one sequential scan per partition, 10,000 nodes in all.
#include "BenchExplainPlan.h"
#include "data/ExplainPlan.h"
#include "data/ExplainTextRendering.h"
#include "data/Verdict.h"

#include <QByteArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::partitionCount;
using vorn::bench::partitionedPlan;

namespace {

void BM_ExplainPipeline(benchmark::State& state) {
    const QByteArray json = partitionedPlan();
    for (auto _ : state) {
        auto plans = ExplainPlan::parse(json);
        const ExplainPlan& plan = plans->front();
        Verdict verdict = Verdict::assess(plan);
        QString text = ExplainTextRendering::render(plan);
        benchmark::DoNotOptimize(verdict);
        benchmark::DoNotOptimize(text);
    }
    state.counters["nodes"] = partitionCount + 1;
    state.counters["jsonMB"] = double(json.size()) / (1024 * 1024);
}
BENCHMARK(BM_ExplainPipeline)->Unit(benchmark::kMillisecond);

void BM_JsonDocumentOnly(benchmark::State& state) {
    const QByteArray json = partitionedPlan();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(json));
}
BENCHMARK(BM_JsonDocumentOnly)->Unit(benchmark::kMillisecond);

// The three stages alone, to see where the time goes.
void BM_ExplainParse(benchmark::State& state) {
    const QByteArray json = partitionedPlan();
    for (auto _ : state)
        benchmark::DoNotOptimize(ExplainPlan::parse(json));
}
BENCHMARK(BM_ExplainParse)->Unit(benchmark::kMillisecond);

void BM_ExplainAssess(benchmark::State& state) {
    const auto plans = ExplainPlan::parse(partitionedPlan());
    for (auto _ : state)
        benchmark::DoNotOptimize(Verdict::assess(plans->front()));
}
BENCHMARK(BM_ExplainAssess)->Unit(benchmark::kMillisecond);

void BM_ExplainRender(benchmark::State& state) {
    const auto plans = ExplainPlan::parse(partitionedPlan());
    for (auto _ : state)
        benchmark::DoNotOptimize(ExplainTextRendering::render(plans->front()));
}
BENCHMARK(BM_ExplainRender)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
