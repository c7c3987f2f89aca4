// Parse, time, judge and render the EXPLAIN ANALYZE output of a query over a table with 9,999
// partitions: an Append over one sequential scan per partition, 10,000 nodes in all.
#include "BenchExplainPlan.h"
#include "data/plan/ExplainPlan.h"
#include "data/plan/ExplainTextRendering.h"
#include "data/plan/Verdict.h"

#include <QByteArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::partitionCount;
using vorn::bench::partitionedPlan;

namespace {

void BM_ExplainPipeline(benchmark::State& state) {
    // The plan JSON is built once, so every iteration parses the same bytes.
    const QByteArray json = partitionedPlan();
    for (auto _ : state) {
        auto plans = ExplainPlan::parse(json);
        // The first plan parsed, used by both the verdict and the text rendering.
        const ExplainPlan& plan = plans->front();
        Verdict verdict = Verdict::assess(plan);
        QString text = ExplainTextRendering::render(plan);
        // Both results are passed to DoNotOptimize so neither stage can be optimised away.
        benchmark::DoNotOptimize(verdict);
        benchmark::DoNotOptimize(text);
    }
    // One scan per partition plus the Append above them: 9,999 + 1 = 10,000.
    state.counters["nodes"] = partitionCount + 1;
    // Bytes divided by 1,048,576.
    state.counters["jsonMB"] = double(json.size()) / (1024 * 1024);
}
BENCHMARK(BM_ExplainPipeline)->Unit(benchmark::kMillisecond);

void BM_JsonDocumentOnly(benchmark::State& state) {
    // Qt's JSON parsing alone, to compare with BM_ExplainParse and see what the plan building
    // adds.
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
    // Parsed once outside the loop, so only the assessment is timed.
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

// SELECT (SELECT 1), (SELECT 2), …: a Result over one InitPlan per subquery, each used by name
// in the root's output. Reading the plan should grow in proportion to the number of InitPlans.
QByteArray initPlans(int count) {
    // output collects the root's column names and children the InitPlan nodes. Both get a comma
    // before every entry but the first, so for count 2 output is "(InitPlan 1).col1", "(InitPlan
    // 2).col1".
    QByteArray output;
    QByteArray children;
    for (int i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i > 1) {
            output += ", ";
            children += ", ";
        }
        output += "\"(InitPlan " + n + ").col1\"";
        // Child n is a Result named "InitPlan n" whose single output is n, matching the name used
        // in the root's output list.
        children += R"json({"Node Type": "Result", "Parent Relationship": "InitPlan",
"Subplan Name": "InitPlan )json" +
                    n + R"json(", "Parallel Aware": false, "Async Capable": false,
"Startup Cost": 0.00, "Total Cost": 0.01, "Plan Rows": 1, "Plan Width": 4,
"Actual Startup Time": 0.001, "Actual Total Time": 0.001, "Actual Rows": 1, "Actual Loops": 1,
"Output": [")json" + n +
                    R"json("], "Shared Hit Blocks": 0, "Shared Read Blocks": 0,
"Shared Dirtied Blocks": 0, "Shared Written Blocks": 0, "Local Hit Blocks": 0,
"Local Read Blocks": 0, "Local Dirtied Blocks": 0, "Local Written Blocks": 0,
"Temp Read Blocks": 0, "Temp Written Blocks": 0})json";
    }
    // The root Result wraps the generated output list and children in a one-element plan array.
    return R"json([{"Plan": {"Node Type": "Result", "Parallel Aware": false, "Async Capable": false,
"Startup Cost": 0.00, "Total Cost": 60.00, "Plan Rows": 1, "Plan Width": 24000,
"Actual Startup Time": 9.0, "Actual Total Time": 9.5, "Actual Rows": 1, "Actual Loops": 1,
"Output": [)json" +
           output + R"json(], "Plans": [)json" + children +
           R"json(]}, "Planning Time": 80.0, "Triggers": [], "Execution Time": 12.0}])json";
}

void BM_ExplainParseInitPlans(benchmark::State& state) {
    // Built once per argument, outside the timed loop.
    const QByteArray json = initPlans(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ExplainPlan::parse(json));
    state.counters["initPlans"] = double(state.range(0));
    state.counters["jsonMB"] = double(json.size()) / (1024 * 1024);
}
// Each argument doubles the last, so growth in proportion to the InitPlan count shows as doubling
// times.
BENCHMARK(BM_ExplainParseInitPlans)
    ->Arg(1'500)
    ->Arg(3'000)
    ->Arg(6'000)
    ->Unit(benchmark::kMillisecond);

// The main here runs every benchmark registered above.
BENCHMARK_MAIN();
