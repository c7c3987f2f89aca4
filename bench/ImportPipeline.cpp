// The CSV import of 100,000 rows on loopback and over a link with a 2 ms round trip (a delaying
// proxy), and of 1,000,000 rows on loopback, next to psql's \copy over the same link; and the round
// trips of one small statement over a 20 ms link. Needs the test server: run under scripts/test's
// environment (VORN_TEST_PG_* variables), e.g. after `scripts/test-servers start DIR` and sourcing
// DIR/env.
#include "BenchServer.h"
#include "app/browse/CSVImportModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/browse/CSVReader.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DelayingProxy.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::benchConfig;
using vorn::bench::peakRSSMiB;

namespace {

// A workspace connected through `port` and a table of its own, dropped again at the end.
struct BenchTable {
    explicit BenchTable(quint16 port) : workspace(configAt(port), password(), nullptr) {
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
    static ConnectionConfig configAt(quint16 port) {
        ConnectionConfig config = benchConfig();
        config.port = port;
        return config;
    }
    static QString password() { return qEnvironmentVariable("VORN_TEST_PG_PASSWORD"); }
    bool run(const QString& sql) { return test::await(workspace.session()->execute(sql)).ok(); }

    WorkspaceModel workspace;
    QString name =
        QStringLiteral("bench_pipe_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    bool ready = false;
};

// Arguments: the rows, and the proxy's one-way delay in microseconds (0 connects directly).
void BM_ImportPipelined(benchmark::State& state) {
    const int rowCount = int(state.range(0));
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    const auto serverPort = quint16(benchConfig().port);
    std::unique_ptr<test::DelayingProxy> proxy;
    if (state.range(1) > 0)
        proxy = std::make_unique<test::DelayingProxy>(serverPort,
                                                      std::chrono::microseconds(state.range(1)));
    const quint16 port = proxy ? proxy->port() : serverPort;
    BenchTable table(port);
    if (!table.ready) {
        state.SkipWithError("cannot connect or create the table");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rows.csv"));
    const QString text = bench::benchCSVText(rowCount);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0) {
        state.SkipWithError("cannot write the CSV file");
        return;
    }
    out.close();
    const CSVReader reader(text, CSVReader::Options{QStringLiteral(","), true, QString()});
    const QList<MappedColumn> mapped = {{QStringLiteral("id"), QStringLiteral("integer"), 0},
                                        {QStringLiteral("note"), QStringLiteral("text"), 1},
                                        {QStringLiteral("amount"), QStringLiteral("numeric"), 2},
                                        {QStringLiteral("at"), QStringLiteral("timestamp"), 3}};
    double psqlTotal = 0;
    for (auto _ : state) {
        auto progress = std::make_shared<ImportProgress>();
        const QString report =
            test::await(runCSVImport(&table.workspace, QStringLiteral("public"), table.name, mapped,
                                     reader.rows(), progress))
                .text;
        state.PauseTiming();
        if (progress->inserted != rowCount) {
            state.SkipWithError(qPrintable(report));
            break;
        }
        table.run(QStringLiteral("TRUNCATE public.%1").arg(table.name));
        const double ms = bench::psqlMs(
            QStringLiteral("\\copy public.%1 FROM '%2' WITH (FORMAT csv, HEADER true)")
                .arg(table.name, file),
            port);
        if (ms < 0) {
            state.SkipWithError("psql \\copy failed");
            break;
        }
        psqlTotal += ms;
        table.run(QStringLiteral("TRUNCATE public.%1").arg(table.name));
        state.ResumeTiming();
    }
    state.counters["psql_copy_ms"] = psqlTotal / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["peak_rss_MiB"] = peakRSSMiB();
}
// 100k rows are held to 3.0 s on loopback and 4.0 s over a 2 ms round trip; 1M rows to 30 s
// and 250 MiB.
BENCHMARK(BM_ImportPipelined)
    ->Args({100000, 0})
    ->Args({100000, 1000})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Small statements over a 20 ms link, in round trips: one INSERT run again and again, and
// one-off statements (a SET whose text is new each time).
void BM_SmallStatementRoundTrips(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    constexpr int oneWayMs = 10;
    test::DelayingProxy proxy(quint16(benchConfig().port), std::chrono::milliseconds(oneWayMs));
    BenchTable table(proxy.port());
    if (!table.ready) {
        state.SkipWithError("cannot connect or create the table");
        return;
    }
    const QString sql =
        QStringLiteral("INSERT INTO public.%1 (id) VALUES ($1::integer)").arg(table.name);
    int id = 0;
    qint64 runs = 0;
    qint64 repeatedNs = 0;
    qint64 oneOffNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto inserted =
            test::await(table.workspace.session()->execute(sql, {QString::number(++id)}));
        repeatedNs += timer.nsecsElapsed();
        timer.restart();
        const auto set = test::await(table.workspace.session()->execute(
            QStringLiteral("SET application_name = 'bench_%1'").arg(id)));
        oneOffNs += timer.nsecsElapsed();
        if (!inserted.ok() || !set.ok()) {
            state.SkipWithError(qPrintable(inserted.ok() ? set.error().userDescription()
                                                         : inserted.error().userDescription()));
            break;
        }
        ++runs;
    }
    const double tripMs = 2.0 * oneWayMs * double(std::max<qint64>(runs, 1));
    state.counters["insert_round_trips"] = double(repeatedNs) / 1e6 / tripMs;
    state.counters["one_off_set_round_trips"] = double(oneOffNs) / 1e6 / tripMs;
}
BENCHMARK(BM_SmallStatementRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
