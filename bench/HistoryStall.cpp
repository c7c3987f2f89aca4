// The GUI thread's longest stall while query runs record history on a disk whose fsync takes
// 200 ms (this binary's own fsync waits that long before the C library's). Twenty runs, one
// every 20 ms, into a history file that already holds 500 entries:
//   BlockingSave  - each run saves the history itself and waits for the write (as it used to);
//   HistoryWriter - each run hands its entry to the app model's background writer.
// The counter longest_stall_ms is the longest single pass of the event loop, record included.
#include "app/workspace/AppModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

using namespace vorn;

namespace {

constexpr int fsyncDelayMs = 200;
constexpr int runs = 20;
constexpr int runIntervalMs = 20;

std::atomic<bool>& slowDisk() {
    static std::atomic<bool> slow{false};
    return slow;
}

QueryHistoryEntry entry(int i) {
    QueryHistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql =
        QStringLiteral("SELECT * FROM orders WHERE customer_id = %1 ORDER BY created_at").arg(i);
    e.executedAt = QDateTime::currentDateTimeUtc();
    e.durationSeconds = 0.012;
    e.succeeded = true;
    e.connectionName = QStringLiteral("bench");
    return e;
}

enum class Path { blockingSave, historyWriter };

void recordRuns(benchmark::State& state, Path path) {
    double longest = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        AppModel::Options options;
        options.storeDirectory = dir.path();
        options.keychainService = QStringLiteral("vorn-bench-history");
        AppModel app(options);
        QList<QueryHistoryEntry> full;
        for (int i = 0; i < AppModel::historyLimit; ++i)
            full.append(entry(i));
        if (app.store().saveHistory(full)) {
            state.SkipWithError("could not seed the history file");
            return;
        }
        slowDisk() = true;
        QList<QFuture<std::optional<FileWriteError>>> saves;
        QElapsedTimer clock;
        clock.start();
        int recorded = 0;
        const auto settled = [&] {
            return std::all_of(saves.cbegin(), saves.cend(),
                               [](const auto& save) { return save.isFinished(); });
        };
        while (recorded < runs || !settled()) {
            QElapsedTimer pass;
            pass.start();
            if (recorded < runs && clock.elapsed() >= recorded * runIntervalMs) {
                if (path == Path::blockingSave) {
                    const QueryHistoryEntry e = entry(recorded);
                    benchmark::DoNotOptimize(app.store().updateHistory(
                        [&](QList<QueryHistoryEntry>& list) { list.append(e); }));
                } else {
                    saves.append(app.recordHistory(entry(recorded)));
                }
                ++recorded;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, pass.nsecsElapsed() / 1e6);
            QThread::usleep(500);
        }
        slowDisk() = false;
    }
    state.counters["longest_stall_ms"] = longest;
}

void BlockingSave(benchmark::State& state) {
    recordRuns(state, Path::blockingSave);
}
BENCHMARK(BlockingSave)->Unit(benchmark::kMillisecond)->Iterations(1);

void HistoryWriter(benchmark::State& state) {
    recordRuns(state, Path::historyWriter);
}
BENCHMARK(HistoryWriter)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The slow disk: every fsync of this process waits before the C library's own.
extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const auto next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    if (slowDisk())
        usleep(fsyncDelayMs * 1000);
    return next(fd);
}

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true); // the settings file goes to a test location
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
