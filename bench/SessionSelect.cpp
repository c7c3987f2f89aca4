// A 1,000,000- and a 5,000,000-row x 5-column SELECT kept at 10000 rows, as a query tab runs it,
// next to psql printing the same query. Needs the test server: run under scripts/test's environment
// (VORN_TEST_PG_* variables), e.g. after `scripts/test-servers start DIR` and sourcing DIR/env.
#include "BenchServer.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace vorn;
using vorn::bench::benchConfig;
using vorn::bench::peakRSSMiB;

namespace {

// Builds the five-column query over generate_series with the row count put in place of %1. Both
// benchmarks run this exact text, so their timings cover the same server work.
QString query(qint64 rows) {
    return QStringLiteral(
               "SELECT g AS id, g * 2 AS twice, 'row number ' || g AS label, "
               "timestamp '2024-01-01' + g * interval '1 second' AS at, g::numeric / 7 AS ratio "
               "FROM generate_series(1, %1) g")
        .arg(rows);
}

// Times a query tab's execution. It connects once, outside the timed loop, and then each iteration
// runs the query and asks for at most 10000 rows back. An iteration counts only if exactly 10000
// rows arrived and affectedRows equals the full generated count, which shows that every row was
// produced while only the cap was kept.
void BM_SessionSelectLimit10000(benchmark::State& state) {
    // Without the port variable there is no test server to reach, so the benchmark is reported as
    // skipped instead of failing later at connect.
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    if (!test::await(session.connect()).ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    // The peak resident size before the loop is the baseline. For example, a peak of 180 MiB
    // before and 260 MiB after gives a growth of 80. Because it is a peak, the figure never
    // shrinks when memory is freed.
    const double before = peakRSSMiB();
    for (auto _ : state) {
        auto result = test::await(session.execute(query(state.range(0)), {}, 10000));
        if (!result.ok() || result->rows.size() != 10000 ||
            result->affectedRows != state.range(0)) {
            state.SkipWithError("unexpected result");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["peak_rss_MiB"] = peakRSSMiB();
    state.counters["rss_growth_MiB"] = peakRSSMiB() - before;
}
// Each row count runs exactly three iterations, timed by wall clock, since most of the work
// happens on the server.
BENCHMARK(BM_SessionSelectLimit10000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_PsqlSameQuery(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    const ConnectionConfig config = benchConfig();
    // -X skips the psqlrc file and -q silences notices. -o /dev/null discards the printed rows, so
    // the cost measured is psql fetching and formatting, not a terminal drawing output.
    const QStringList arguments = {QStringLiteral("-X"), QStringLiteral("-q"),
                                   QStringLiteral("-h"), config.host,
                                   QStringLiteral("-p"), QString::number(config.port),
                                   QStringLiteral("-U"), config.username,
                                   QStringLiteral("-d"), config.database,
                                   QStringLiteral("-c"), query(state.range(0)),
                                   QStringLiteral("-o"), QStringLiteral("/dev/null")};
    for (auto _ : state) {
        QProcess psql;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The password reaches psql through PGPASSWORD in the child's environment, so psql never
        // prompts and would not block the wait below.
        environment.insert(QStringLiteral("PGPASSWORD"),
                           qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        psql.setProcessEnvironment(environment);
        psql.start(QStringLiteral("psql"), arguments);
        // Waits up to 120000 ms. A timeout or a non-zero exit code skips the benchmark, so a
        // failed run never reports a time.
        if (!psql.waitForFinished(120000) || psql.exitCode() != 0) {
            state.SkipWithError("psql failed");
            return;
        }
    }
    rusage usage{};
    // RUSAGE_CHILDREN covers the psql children that have been waited for. ru_maxrss is taken as
    // kibibytes, so dividing by 1024 gives MiB.
    getrusage(RUSAGE_CHILDREN, &usage);
    state.counters["psql_peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PsqlSameQuery)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The application object exists before any benchmark starts the Qt work that the session and
    // QProcess rely on.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
