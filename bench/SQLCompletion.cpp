// Completion latency per keystroke: a query typed at the end of a 200 KB script against a
// schema of 5,000 tables of 30 columns each.
#include "data/SQLCompletionEngine.h"

#include <QStringList>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <random>

using namespace vorn;

namespace {

double threadCpuMillis() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

QStringList vocabulary() {
    return QString("account address amount balance batch billing brand budget campaign category "
                   "channel city code comment company contact cost country coupon currency "
                   "customer date delivery department description device discount document "
                   "domain email employee event expiry fee file flag grade group height invoice "
                   "item label language level limit line location manager margin member message "
                   "method mode name note number offer order owner package page parent partner "
                   "payment period phone plan point position price priority product profile "
                   "project quantity rate reason record region release report request revenue "
                   "role route sale score segment session shipment size source stage state "
                   "status step store subject supplier tag target task tax team term ticket "
                   "title token total type unit user value vendor version warehouse weight zone")
        .split(' ');
}

CompletionSchema bigSchema() {
    const QStringList words = vocabulary();
    std::mt19937 random(42);
    const auto pick = [&](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, n - 1)(random);
    };
    QStringList names;
    QList<CompletionSchema::Table> tables;
    for (int i = 0; i < 5000; ++i) {
        const QString schema = i % 10 == 8 ? "sales" : i % 10 == 9 ? "audit" : "public";
        const QString name =
            words[pick(words.size())] + '_' + words[pick(words.size())] + '_' + QString::number(i);
        names.append(name);
        tables.append({schema, name, {}, {}});
    }
    tables[0].name = "orders";
    tables[1].name = "customers";
    for (int i = 0; i < 5000; ++i) {
        auto& columns = tables[i].columns;
        columns.append({"id", "int8", true, std::nullopt, std::nullopt});
        columns.append({"created_at", "timestamptz", false, std::nullopt, std::nullopt});
        columns.append(
            {"status", "order_status", false, QStringList{"new", "paid", "shipped"}, std::nullopt});
        for (int k = 0; k < 2; ++k) {
            const auto& target = tables[pick(5000)];
            columns.append({target.name + "_id", "int8", false, std::nullopt,
                            CompletionSchema::ForeignKey{target.schema, target.name, "id"}});
        }
        if (i == 0)
            columns.append({"customer_id", "int8", false, std::nullopt,
                            CompletionSchema::ForeignKey{"public", "customers", "id"}});
        while (columns.size() < 30) {
            const QString column = words[pick(words.size())] + '_' + words[pick(words.size())];
            columns.append({column, "text", false, std::nullopt, std::nullopt});
        }
    }
    return CompletionSchema(tables);
}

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
    const CompletionSchema schema = bigSchema();
    const QString script = bigScript();
    const QString typed = "SELECT o.id, c.name, total FROM orders o JOIN customers c ON c.id = "
                          "o.customer_id WHERE o.status = 'pa' AND c.na";
    std::vector<double> millis;
    std::vector<double> cpuMillis; // this thread's CPU time: the figure without other load
    qsizetype k = 0;
    qsizetype items = 0;
    for (auto _ : state) {
        const qsizetype length = 1 + k++ % typed.size();
        const CompletionContext context{script + typed.first(length), script.size() + length};
        const double cpuStart = threadCpuMillis();
        const auto start = std::chrono::steady_clock::now();
        const QList<Completion> result = SQLCompletionEngine::completions(context, schema);
        const auto end = std::chrono::steady_clock::now();
        cpuMillis.push_back(threadCpuMillis() - cpuStart);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        items = std::max(items, result.size());
        benchmark::DoNotOptimize(result);
    }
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

BENCHMARK(completionPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1000);

BENCHMARK_MAIN();
