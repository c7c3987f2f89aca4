// One Data screen page of 5000 rows x 50 columns (integers, texts, numerics, timestamps,
// booleans, every column read as text and decoded by its type), loaded by DataBrowseModel: the
// wall time, the CPU time the GUI thread spends on it, and the process's peak memory. Needs the
// test server: run under scripts/test's environment (VORN_TEST_PG_* variables), e.g. after
// `scripts/test-servers start DIR` and sourcing DIR/env.
#include "BenchServer.h"
#include "app/browse/DataBrowseModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"

#include <QApplication>
#include <QFile>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <time.h>

using namespace vorn;
using vorn::bench::benchConfig;
using vorn::bench::peakRSSMiB;

namespace {

constexpr int rowCount = 5000;
constexpr int columnCount = 50;

// Counts only CPU time used by the calling thread, in milliseconds: 2 s plus 500,000,000 ns gives
// 2500.0. Time the thread spends waiting does not count.
double threadCPUMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Column i: integer, text, numeric, timestamp or boolean, in turn.
QString columnDefinitions() {
    // Indexed by i % 5, so c1 is text, c2 numeric, c3 timestamp, c4 boolean and c5 integer again.
    // Column 0 is always the integer id.
    static const char* types[] = {"integer", "text", "numeric(12,2)", "timestamp", "boolean"};
    QStringList columns{QStringLiteral("id integer PRIMARY KEY")};
    for (int i = 1; i < columnCount; ++i)
        columns << QStringLiteral("c%1 %2").arg(i).arg(QLatin1String(types[i % 5]));
    return columns.join(QStringLiteral(", "));
}

QString columnValues() {
    // These use the same i % 5 order as columnDefinitions, so each value matches its column's
    // type. %1 becomes the column number, so c3 gets timestamp '2024-01-01' + g * interval '3
    // second'.
    static const char* values[] = {"g * %1", "'text value ' || g || ' of column %1'",
                                   "(g * %1)::numeric / 7",
                                   "timestamp '2024-01-01' + g * "
                                   "interval '%1 second'",
                                   "(g + %1) % 2 = 0"};
    // g, the generate_series value, fills id, so ids run from 1 to rowCount with no repeats.
    QStringList columns{QStringLiteral("g")};
    for (int i = 1; i < columnCount; ++i)
        columns << QString::fromLatin1(values[i % 5]).arg(i);
    return columns.join(QStringLiteral(", "));
}

void BM_DataBrowseLoad5000x50(benchmark::State& state) {
    // An unset port means no test server was configured, so the benchmark is skipped instead of
    // failing on connect.
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    WorkspaceModel workspace(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"), nullptr);
    test::await(workspace.connectAndLoad());
    if (!workspace.status().isConnected()) {
        state.SkipWithError("cannot connect");
        return;
    }
    PostgresSession& session = *workspace.session();
    // A random suffix from the UUID's hex digits gives each run its own table name.
    const QString table =
        QStringLiteral("bench_browse_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const auto ok = [&](const QString& sql) { return test::await(session.execute(sql)).ok(); };
    if (!ok(QStringLiteral("CREATE TABLE public.%1 (%2)").arg(table, columnDefinitions())) ||
        !ok(QStringLiteral("INSERT INTO public.%1 SELECT %2 FROM generate_series(1, %3) g")
                .arg(table, columnValues())
                .arg(rowCount))) {
        state.SkipWithError("cannot create the table");
        return;
    }
    auto oid = test::await(
        session.execute(QStringLiteral("SELECT 'public.%1'::regclass::oid::int8").arg(table)));
    RelationInfo relation;
    // If the oid lookup fails, the relation keeps oid 0.
    relation.oid = oid.ok() ? quint32(*oid->rows[0].values[0].toInt()) : 0;
    relation.schema = QStringLiteral("public");
    relation.name = table;
    relation.kind = RelationKind::table;
    relation.estimatedRowCount = rowCount;

    // Read before the loop so rss_growth_MiB leaves out the connection and the table setup.
    const double before = peakRSSMiB();
    double guiMs = 0;
    for (auto _ : state) {
        // A new model each iteration, so every load starts from an empty model.
        DataBrowseModel model(&workspace, relation);
        // A page size equal to the row count puts the whole table in one page.
        model.setPageSize(rowCount);
        // The two readings surround only the load, so guiMs adds up this thread's work for loads
        // alone.
        const double cpu = threadCPUMs();
        test::await(model.load());
        guiMs += threadCPUMs() - cpu;
        // Needs exactly 5000 rows of 50 values. Otherwise the model's error, or "wrong page" when
        // there is none, skips the run.
        if (model.error() || model.rows().size() != rowCount ||
            model.rows()[0].values.size() != columnCount) {
            state.SkipWithError(qPrintable(model.error().value_or(QStringLiteral("wrong page"))));
            break;
        }
        benchmark::DoNotOptimize(model.rows());
    }
    // Average per iteration: five loads using 400 ms in total give 80.
    state.counters["gui_thread_cpu_ms"] = guiMs / double(state.iterations());
    state.counters["peak_rss_MiB"] = peakRSSMiB();
    state.counters["rss_growth_MiB"] = peakRSSMiB() - before;
    ok(QStringLiteral("DROP TABLE public.%1").arg(table));
    test::await(workspace.disconnect());
}
// Five fixed iterations, reported in wall time rather than the main thread's CPU time.
BENCHMARK(BM_DataBrowseLoad5000x50)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The application object is created before any benchmark runs and outlives them all.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
