// Completion latency per keystroke: a query typed at the end of a 200 KB script against a
// schema of 5,000 tables of 30 columns each.
#include "BenchCompletionSchema.h"
#include "data/completion/SQLCompletionEngine.h"

#include <QStringList>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <random>

using namespace vorn;

namespace {

// This thread's CPU time in milliseconds. For example, 1 s plus 500000 ns gives 1000.5.
double threadCpuMillis() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Repeats the statement until the size reaches at least 200 × 1024 UTF-16 units, so the script can
// end up to one statement past that.
QString bigScript() {
    const QString statement =
        "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id "
        "WHERE o.status = 'paid' AND c.name ILIKE '%smith%' -- recent; only\n"
        "ORDER BY o.created_at DESC LIMIT 100;\n";
    QString out;
    while (out.size() < 200 * 1024)
        out += statement;
    return out;
}

void completionPerKeystroke(benchmark::State& state) {
    const CompletionSchema schema = bigCompletionSchema();
    const QString script = bigScript();
    const QString typed = "SELECT o.id, c.name, total FROM orders o JOIN customers c ON c.id = "
                          "o.customer_id WHERE o.status = 'pa' AND c.na";
    std::vector<double> millis;
    std::vector<double> cpuMillis; // this thread's CPU time: the figure without other load
    qsizetype k = 0;
    qsizetype items = 0;
    for (auto _ : state) {
        // Cycles the prefix length from 1 up to typed.size() and then back to 1, so iterations
        // step through every prefix of the query in turn.
        const qsizetype length = 1 + k++ % typed.size();
        // The cursor sits at the end of the script plus the typed prefix.
        const CompletionContext context{script + typed.first(length), script.size() + length};
        const double cpuStart = threadCpuMillis();
        const auto start = std::chrono::steady_clock::now();
        const QList<Completion> result = SQLCompletionEngine::completions(context, schema);
        const auto end = std::chrono::steady_clock::now();
        cpuMillis.push_back(threadCpuMillis() - cpuStart);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // Keeps the largest list size seen over all keystrokes.
        items = std::max(items, result.size());
        benchmark::DoNotOptimize(result);
    }
    // Sorts its own copy, then takes index floor(p × n), clamped to n - 1. With 1000 samples, p50
    // is element 500 and p99 is element 990.
    const auto percentile = [](std::vector<double> values, double p) {
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
    };
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["cpu_p50_ms"] = percentile(cpuMillis, 0.50);
    state.counters["cpu_p99_ms"] = percentile(cpuMillis, 0.99);
    state.counters["max_items"] = double(items);
}

} // namespace

// A fixed 1000 iterations keeps the percentile indexes stable and cycles through the typed
// prefixes several times.
BENCHMARK(completionPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1000);

BENCHMARK_MAIN();
