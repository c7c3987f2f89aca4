// The CSV import as a user runs it: a file on disk chosen in the import sheet of a browsed table
// (read, decode, header guess, CSV reader, preview) and imported with its Import button, 100,000
// rows on loopback and over a link with a 2 ms round trip (a delaying proxy), and 1,000,000 rows
// on loopback, next to psql's \copy of the same file over the same link; the sheet's read of a
// file of about 100 MB and of a 200 MB file of one line; and the round trips of one small
// statement over a 20 ms link. Needs the test server: run under scripts/test's environment
// (VORN_TEST_PG_* variables), e.g. after `scripts/test-servers start DIR` and sourcing DIR/env,
// with QT_QPA_PLATFORM=offscreen. The tables it makes are dropped at the end of each case.
#include "BenchServer.h"
#include "app/browse/CSVImportModel.h"
#include "app/browse/DataBrowseModel.h"
#include "app/browse/ImportSheet.h"
#include "app/shell/Features.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/browse/CSVReader.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DelayingProxy.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::benchConfig;
using vorn::bench::peakRSSMiB;

namespace {

// The application's model as the program makes it, with every feature registered (the Data
// screen's model of a selected table comes from there), over a settings folder and a keyring
// service of its own: never the user's.
struct BenchApp {
    BenchApp() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        model = std::make_unique<AppModel>(AppModel::Options{
            folder.path() + QStringLiteral("/Vorn"),
            QStringLiteral("dev.vorn.bench.") + QUuid::createUuid().toString(QUuid::Id128)});
        registerFeatures(model->extensions());
    }

    QTemporaryDir folder;
    std::unique_ptr<AppModel> model;
};

// Whether the test server's variables are set; a run without them is skipped.
bool haveServer(benchmark::State& state) {
    if (!qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT"))
        return true;
    state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
    return false;
}

// A workspace connected through `port` and a table of its own, shown on the Data screen, dropped
// again at the end (also when it could not be shown).

struct BenchTable {
    explicit BenchTable(quint16 port) : workspace(configAt(port), password(), app.model.get()) {
        test::await(workspace.connectAndLoad());
        created = workspace.status().isConnected() &&
                  run(QStringLiteral("CREATE TABLE public.%1 (id integer PRIMARY KEY, note text, "
                                     "amount numeric(12,2), at timestamp)")
                          .arg(name));
        if (!created || test::await(workspace.reloadSidebar()).has_value())
            return;
        workspace.select(workspace.relation(RelationID{QStringLiteral("public"), name})
                             .value_or(RelationInfo{}));
        browse = DataBrowseModel::of(workspace);
        ready = browse &&
                test::waitUntil(
                    [&] { return !browse->columns().isEmpty() && !browse->isLoading(); }, 60000);
    }
    ~BenchTable() {
        if (created && !run(QStringLiteral("DROP TABLE IF EXISTS public.%1").arg(name)))
            qWarning("bench table public.%s was left behind", qPrintable(name));
        test::await(workspace.disconnect());
    }
    static ConnectionConfig configAt(quint16 port) {
        ConnectionConfig config = benchConfig();
        config.port = port;
        return config;
    }
    static QString password() { return qEnvironmentVariable("VORN_TEST_PG_PASSWORD"); }
    // Whether the table is ready; a run without it is skipped.
    bool readyOrSkip(benchmark::State& state) const {
        if (!ready)
            state.SkipWithError("cannot connect or create the table");
        return ready;
    }
    bool run(const QString& sql) {
        return workspace.session() && test::await(workspace.session()->execute(sql)).ok();
    }

    BenchApp app;
    WorkspaceModel workspace;
    QString name =
        QStringLiteral("bench_pipe_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    DataBrowseModel* browse = nullptr;
    bool created = false;
    bool ready = false;
};

// Lets the peak resident size start again from the current one (Linux), so a peak reached
// before (the file written, an earlier run) does not hide the one measured.
void resetPeakRSS() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The resident size now, in MiB (VmRSS).
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Writes the bench's CSV rows (a NULL in every seventh) to `path`, at least `rows` of them or
// about `bytes` bytes, whichever is more; the rows written, or -1.
qint64 writeCSV(const QString& path, int rows, qint64 bytes = 0) {
    const QByteArray text = bench::benchCSVText(rows).toUtf8();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) < 0)
        return -1;
    // Repeats of the rows (not the header) up to the size asked for; keys repeat, which a read
    // does not mind.
    const QByteArray body = text.mid(text.indexOf('\n') + 1);
    qint64 written = rows;
    while (out.size() < bytes) {
        if (out.write(body) < 0)
            return -1;
        written += rows;
    }
    return written;
}

// psql's own binary, as a user timing it runs it: no psqlrc, no wrapper.
double psqlCopyMs(const QString& command, quint16 port) {
    const ConnectionConfig config = benchConfig();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    QProcess psql;
    psql.setProcessEnvironment(environment);
    psql.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    psql.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), config.host,
                QStringLiteral("-p"), QString::number(port), QStringLiteral("-U"), config.username,
                QStringLiteral("-d"), config.database, QStringLiteral("-c"), command});
    if (!psql.waitForFinished(-1) || psql.exitStatus() != QProcess::NormalExit ||
        psql.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Opens `path` in the import sheet, as its file panel does, and waits for the reader.
bool openInSheet(ImportSheet& sheet, const QString& path) {
    sheet.model().openFile(path);
    return test::waitUntil([&] { return !sheet.model().isParsing(); }, 600000) &&
           sheet.model().hasReader();
}

// Arguments: the rows, and the proxy's one-way delay in microseconds (0 connects directly).
// Timed: the model's read of the file and the import. Counters: the two apart, psql's \copy of
// the same file, and the peak growth of the resident size over the run.
void BM_ImportPipelined(benchmark::State& state) {
    const int rowCount = int(state.range(0));
    if (!haveServer(state))
        return;
    const auto serverPort = quint16(benchConfig().port);
    std::unique_ptr<test::DelayingProxy> proxy;
    if (state.range(1) > 0)
        proxy = std::make_unique<test::DelayingProxy>(serverPort,
                                                      std::chrono::microseconds(state.range(1)));
    const quint16 port = proxy ? proxy->port() : serverPort;
    BenchTable table(port);
    if (!table.readyOrSkip(state))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rows.csv"));
    if (writeCSV(file, rowCount) != rowCount) {
        state.SkipWithError("cannot write the CSV file");
        return;
    }
    double readTotal = 0;
    double importTotal = 0;
    double psqlTotal = 0;
    double growth = 0;
    double peak = 0;
    for (auto _ : state) {
        auto sheet = std::make_unique<ImportSheet>(*table.browse);
        sheet->show();
        resetPeakRSS();
        const double before = residentMiB();
        QElapsedTimer timer;
        timer.start();
        if (!openInSheet(*sheet, file)) {
            state.SkipWithError("the import did not read the file");
            break;
        }
        readTotal += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        sheet->findChild<QPushButton*>(QStringLiteral("import-run"))->click();
        test::waitUntil([&] { return !sheet->model().isImporting(); }, 3600000);
        importTotal += double(timer.nsecsElapsed()) / 1e6;
        const double reached = peakRSSMiB();
        peak = std::max(peak, reached);
        growth = std::max(growth, reached - before);
        state.PauseTiming();
        const QString report = sheet->model().report().value_or(QString());
        sheet.reset();
        if (report != QStringLiteral("Imported %1 rows.").arg(rowCount)) {
            state.SkipWithError(qPrintable(report));
            break;
        }
        table.run(QStringLiteral("TRUNCATE public.%1").arg(table.name));
        const double ms =
            psqlCopyMs(QStringLiteral("\\copy public.%1 FROM '%2' WITH (FORMAT csv, HEADER true)")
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
    const double runs = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["read_ms"] = readTotal / runs;
    state.counters["import_ms"] = importTotal / runs;
    state.counters["psql_copy_ms"] = psqlTotal / runs;
    state.counters["x_psql"] = (readTotal + importTotal) / std::max(psqlTotal, 1.0);
    state.counters["rss_growth_MiB"] = growth;
    // The whole process's peak: what the user sees the application take.
    state.counters["peak_rss_MiB"] = peak;
    state.counters["file_MiB"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
}
// 100k rows are held to 6x psql's \copy on loopback and over a 2 ms round trip; 1M rows to 30 s
// and 250 MiB.
BENCHMARK(BM_ImportPipelined)
    ->Args({100000, 0})
    ->Args({100000, 1000})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The import's read of a CSV file of about 100 MB: its peak growth of the resident size over
// the file's size (held to 2x), with every row read once as an import reads them.
void BM_CSVFileRead100MB(benchmark::State& state) {
    if (!haveServer(state))
        return;
    BenchTable table(quint16(benchConfig().port));
    if (!table.readyOrSkip(state))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.csv"));
    const qint64 rows = writeCSV(file, 100000, 100 * 1000 * 1000);
    if (rows < 0) {
        state.SkipWithError("cannot write the CSV file");
        return;
    }
    const double fileMiB = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
    double growth = 0;
    for (auto _ : state) {
        auto sheet = std::make_unique<ImportSheet>(*table.browse);
        resetPeakRSS();
        const double before = residentMiB();
        if (!openInSheet(*sheet, file) || sheet->model().reader()->rows().size() != rows) {
            state.SkipWithError("the import did not read the file");
            break;
        }
        qsizetype values = 0;
        const CSVRows& read = sheet->model().reader()->rows();
        for (qsizetype i = 0; i < read.size(); ++i)
            values += read[i].size();
        benchmark::DoNotOptimize(values);
        growth = std::max(growth, peakRSSMiB() - before);
    }
    state.counters["file_MiB"] = fileMiB;
    state.counters["rss_growth_MiB"] = growth;
    state.counters["growth_over_file"] = growth / fileMiB;
}
BENCHMARK(BM_CSVFileRead100MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A file of one line of about 200 MB chosen in the import sheet: the time until the sheet shows
// its mapping and preview (or why it cannot), and the peak growth of the resident size. Shapes:
// 0, one field that fills the line after a short one; 1, fields of 100 bytes (two million of
// them); 2, fields of one byte (a hundred million: more than an import reads, so refused).
void BM_OneLineFileReady(benchmark::State& state) {
    if (!haveServer(state))
        return;
    BenchTable table(quint16(benchConfig().port));
    if (!table.readyOrSkip(state))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.csv"));
    {
        constexpr qint64 size = 200 * 1000 * 1000;
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the CSV file");
            return;
        }
        QByteArray chunk = QByteArray(1000 * 1000, 'x');
        if (state.range(0) == 1)
            chunk = QByteArray("1").repeated(99).append(',').repeated(10000);
        else if (state.range(0) == 2)
            chunk = QByteArray("a,").repeated(500 * 1000);
        out.write("1,");
        while (out.size() < size)
            out.write(chunk);
        out.write("\n");
    }
    double readyTotal = 0;
    double growth = 0;
    for (auto _ : state) {
        auto sheet = std::make_unique<ImportSheet>(*table.browse);
        resetPeakRSS();
        const double before = residentMiB();
        QElapsedTimer timer;
        timer.start();
        sheet->model().openFile(file);
        if (!test::waitUntil([&] { return !sheet->model().isParsing(); }, 600000) ||
            (!sheet->model().hasReader() && !sheet->model().fileProblem())) {
            state.SkipWithError("the import did not read the file");
            break;
        }
        QCoreApplication::processEvents(); // the sheet shows what it read
        readyTotal += double(timer.nsecsElapsed()) / 1e6;
        growth = std::max(growth, peakRSSMiB() - before);
    }
    state.counters["ready_ms"] = readyTotal / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["rss_growth_MiB"] = growth;
    state.counters["file_MiB"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OneLineFileReady)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Small statements over a 20 ms link, in round trips: one INSERT run again and again, and
// one-off statements (a SET whose text is new each time).
void BM_SmallStatementRoundTrips(benchmark::State& state) {
    if (!haveServer(state))
        return;
    constexpr int oneWayMs = 10;
    test::DelayingProxy proxy(quint16(benchConfig().port), std::chrono::milliseconds(oneWayMs));
    BenchTable table(proxy.port());
    if (!table.readyOrSkip(state))
        return;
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
