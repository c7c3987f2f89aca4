// Applying a 10000 x 50 result to the result grid and painting it, then scrolling page by page.
#include "BenchResultData.h"
#include "app/widgets/ResultGridView.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace vorn;

namespace {

double residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 : 0;
}

ResultGridInput inputFor(const QueryResult& result) {
    ResultGridInput input;
    input.columns = result.columns;
    input.rows = result.rows;
    input.keyColumns = {QStringLiteral("column_0")};
    return input;
}

} // namespace

// A new column set each time: the grid starts over, as when a different query's result arrives.
static void ApplyNewResult(benchmark::State& state) {
    const QueryResult result = bench::wideResult(int(state.range(0)), 50);
    QueryResult renamed = result;
    renamed.columns[0].name = QStringLiteral("renamed");
    const ResultGridInput inputs[] = {inputFor(result), inputFor(renamed)};
    ResultGridView grid;
    grid.resize(1400, 900);
    grid.show();
    QPixmap canvas(grid.size());
    const double before = residentBytes();
    int flip = 0;
    for (auto _ : state) {
        grid.setInput(inputs[flip ^= 1]);
        grid.render(&canvas);
    }
    state.counters["grid_rss_delta_bytes"] = residentBytes() - before;
}
BENCHMARK(ApplyNewResult)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same columns again (a re-run): widths and selection stay, rows change in place.
static void ApplySameColumns(benchmark::State& state) {
    const QueryResult result = bench::wideResult(int(state.range(0)), 50);
    const ResultGridInput input = inputFor(result);
    ResultGridView grid;
    grid.resize(1400, 900);
    grid.show();
    grid.setInput(input);
    QPixmap canvas(grid.size());
    for (auto _ : state) {
        grid.setInput(input);
        grid.render(&canvas);
    }
}
BENCHMARK(ApplySameColumns)->Arg(10'000)->Unit(benchmark::kMillisecond);

// One page down and a repaint: the cost of each step while scrolling through the result.
static void ScrollOnePage(benchmark::State& state) {
    const QueryResult result = bench::wideResult(10'000, 50);
    ResultGridView grid;
    grid.resize(1400, 900);
    grid.show();
    grid.setInput(inputFor(result));
    QPixmap canvas(grid.size());
    QScrollBar* bar = grid.verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        grid.render(&canvas);
    }
}
BENCHMARK(ScrollOnePage)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
