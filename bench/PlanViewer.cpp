// The plan viewer showing the 10,000-node plan of a query over 9,999 partitions, from the parsed
// plan to the first painted frame, and a finding's jump to a node deep in the grid.
#include "BenchExplainPlan.h"
#include "app/query/PlanView.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

using namespace vorn;

namespace {

std::shared_ptr<const PlanView::Content> partitionedContent() {
    const QByteArray json = bench::partitionedPlan();
    auto plans = ExplainPlan::parse(json);
    ExplainPlan plan = plans->front();
    Verdict verdict = Verdict::assess(plan);
    return std::make_shared<const PlanView::Content>(
        PlanView::Content{std::move(plan), std::move(verdict), QString::fromUtf8(json)});
}

// A new viewer handed the plan, laid out and painted once: what the user waits for after the
// server answered.
void TimeToFirstPaint(benchmark::State& state) {
    const auto content = partitionedContent();
    for (auto _ : state) {
        PlanView view;
        view.resize(1400, 900);
        view.setContent(content);
        view.show();
        QApplication::processEvents(); // layouts and the table's pending updates
        QPixmap canvas(view.size());
        view.render(&canvas);
        benchmark::DoNotOptimize(canvas);
    }
    state.counters["nodes"] = double(bench::partitionCount + 1);
}
BENCHMARK(TimeToFirstPaint)->Unit(benchmark::kMillisecond);

// The same viewer given the next explain's plan (a new copy of the same shape).
void ReplacePlan(benchmark::State& state) {
    const auto first = partitionedContent();
    const auto second = std::make_shared<const PlanView::Content>(*first);
    PlanView view;
    view.resize(1400, 900);
    view.show();
    QPixmap canvas(view.size());
    bool flip = false;
    for (auto _ : state) {
        view.setContent((flip = !flip) ? first : second);
        view.render(&canvas);
    }
}
BENCHMARK(ReplacePlan)->Unit(benchmark::kMillisecond);

// Selecting a node near the end (a finding's click) and repainting.
void SelectDeepNode(benchmark::State& state) {
    PlanView view;
    view.resize(1400, 900);
    view.setContent(partitionedContent());
    view.show();
    QPixmap canvas(view.size());
    int id = 9'000;
    for (auto _ : state) {
        view.selectNode(id = id == 9'000 ? 9'990 : 9'000);
        view.render(&canvas);
    }
}
BENCHMARK(SelectDeepNode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
