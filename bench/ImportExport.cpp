// CSV export of a 100,000-row table (and of 1M rows) next to psql's \copy doing the same on the
// same server, and the CSV reader on a file of about 100 MB (its peak memory growth over the
// decoded text, every row read once). The import is measured in ImportPipeline.cpp, on loopback
// and over a slow link. The export runs need the test server: run under scripts/test's
// environment (VORN_TEST_PG_* variables), e.g. after `scripts/test-servers start DIR` and
// sourcing DIR/env.
#include "BenchServer.h"
#include "app/browse/TableExport.h"
#include "app/widgets/ExportSheet.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/browse/CSVReader.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::benchConfig;
using vorn::bench::peakRSSMiB;

namespace {

constexpr int rowCount = 100000;

// A connected workspace and a table of its own, dropped again at the end.
struct BenchTable {
    WorkspaceModel workspace{benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"), nullptr};
    QString name =
        QStringLiteral("bench_csv_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    bool ready = false;

    BenchTable() {
        test::await(workspace.connectAndLoad());
        ready = workspace.status().isConnected() &&
                run(QStringLiteral("CREATE TABLE public.%1 (id integer PRIMARY KEY, note text, "
                                   "amount numeric(12,2), at timestamp)")
                        .arg(name));
    }
    ~BenchTable() {
        if (ready)
            run(QStringLiteral("DROP TABLE public.%1").arg(name));
        test::await(workspace.disconnect());
    }
    bool run(const QString& sql) { return test::await(workspace.session()->execute(sql)).ok(); }
    QList<ColumnInfo> columns() const {
        QList<ColumnInfo> list;
        for (const auto& [column, type] : {std::pair{"id", "integer"},
                                           {"note", "text"},
                                           {"amount", "numeric"},
                                           {"at", "timestamp"}})
            list << ColumnInfo{.name = QString::fromLatin1(column),
                               .typeName = QString::fromLatin1(type)};
        return list;
    }
};

// Lets the peak resident size start again from the current one (Linux), so a peak reached while
// the input was built does not hide the one measured.
void resetPeakRSS() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_CSVReader100MB(benchmark::State& state) {
    QString text = bench::benchCSVText(rowCount);
    while (text.size() < 100 * 1000 * 1000 / 2) // UTF-16 units: about 100 MB of file
        text += text.mid(text.indexOf(QLatin1Char('\n')) + 1);
    text.squeeze();
    resetPeakRSS();
    const double before = peakRSSMiB();
    qsizetype rows = 0;
    for (auto _ : state) {
        CSVReader reader(text, CSVReader::Options{QStringLiteral(","), true, QString()});
        rows = reader.rows().size();
        // Every row once, as an import reads them.
        qsizetype values = 0;
        for (qsizetype i = 0; i < rows; ++i)
            values += reader.rows()[i].size();
        benchmark::DoNotOptimize(values);
    }
    state.counters["rows"] = double(rows);
    state.counters["MB_per_s"] = benchmark::Counter(
        double(text.size()) * 2 / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rss_growth_MiB"] = peakRSSMiB() - before;
}
BENCHMARK(BM_CSVReader100MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ExportStreamed(benchmark::State& state) {
    const qint64 rows = state.range(0);
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    BenchTable table;
    if (!table.ready ||
        !table.run(QStringLiteral("INSERT INTO public.%1 SELECT g, 'note ' || g, g * 1.25, "
                                  "timestamp '2024-01-01' + g * interval '1 second' "
                                  "FROM generate_series(1, %2) g")
                       .arg(table.name)
                       .arg(rows))) {
        state.SkipWithError("cannot connect or fill the table");
        return;
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.csv"));
    resetPeakRSS();
    const double before = peakRSSMiB();
    double psqlTotal = 0;
    for (auto _ : state) {
        const ExportOutcome outcome = test::await(
            exportTable(&table.workspace, QStringLiteral("public"), table.name, table.columns(),
                        target, ExportFormat::csv, ExportOptions{true, QString()}, table.name,
                        std::make_shared<ExportProgress>()));
        state.PauseTiming();
        if (outcome.error) {
            state.SkipWithError(qPrintable(*outcome.error));
            break;
        }
        const double ms =
            bench::psqlMs(QStringLiteral("\\copy public.%1 TO '%2' WITH (FORMAT csv, "
                                         "HEADER true)")
                              .arg(table.name, dir.filePath(QStringLiteral("psql.csv"))));
        if (ms < 0) {
            state.SkipWithError("psql \\copy failed");
            break;
        }
        psqlTotal += ms;
        state.ResumeTiming();
    }
    const double psqlMean = psqlTotal / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["psql_copy_ms"] = psqlMean;
    state.counters["rss_growth_MiB"] = peakRSSMiB() - before;
    state.counters["bytes"] = double(QFileInfo(target).size());
}
// 1M rows is the size the export is held to: at most 1.5 times psql's \\copy in the same run.
BENCHMARK(BM_ExportStreamed)
    ->Arg(rowCount)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
