// Opening the diagram of a large schema as the Diagram screen's "Expand All" does: the
// database's foreign keys read through the workspace, every table's node built from the
// completion schema, edges, card sizes measured with the card fonts, and the full layout; at 500
// and 3000 tables.
// Needs the test server: run under scripts/test's environment (VORN_TEST_PG_* variables), e.g.
// after `scripts/test-servers start DIR` and sourcing DIR/env.
//
// BM_OpenDiagram times one open (load + layout + card sizes) on a connected workspace;
// BM_ExpandAll leaves the catalog read out (Expand All on a diagram whose keys are loaded);
// BM_MeasureCards only measures.
#include "BenchServer.h"
#include "app/diagram/ERDNodeText.h"
#include "app/diagram/ERDViewModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

using namespace vorn;
using vorn::bench::benchConfig;

namespace {

// `tableCount` tables of 8 columns over 5 schemas; each table references the one before it and
// every third one also references a table 7 back through a two-column key.
struct BenchDatabase {
    int tableCount = 0;
    QString name =
        QStringLiteral("bench_erd_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    std::unique_ptr<PostgresSession> admin;
    std::unique_ptr<WorkspaceModel> workspace;

    bool create() {
        admin = std::make_unique<PostgresSession>(benchConfig(),
                                                  qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        if (!test::await(admin->connect()).ok() ||
            !test::await(admin->execute(QStringLiteral("CREATE DATABASE %1").arg(name))).ok())
            return false;
        ConnectionConfig config = benchConfig();
        config.database = name;
        PostgresSession session(config, qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        if (!test::await(session.connect()).ok())
            return false;
        if (!test::await(
                 session.execute(QStringLiteral(
                     "DO $$ BEGIN FOR s IN 0..4 LOOP EXECUTE format('CREATE SCHEMA s%s', s); "
                     "END LOOP; END $$")))
                 .ok())
            return false;
        // One statement per 500 tables: thousands of single statements take minutes, and one
        // transaction for all would outgrow the server's lock table.
        for (int first = 0; first < tableCount; first += 500) {
            const QString script = QStringLiteral(R"(DO $$
BEGIN
  FOR i IN %1..%2 LOOP
    EXECUTE format('CREATE TABLE s%s.t%s (id int, code int, name text, created_at timestamptz, '
                   'amount numeric(12,2), parent_id int, link_id int, link_code int, '
                   'PRIMARY KEY (id, code)%s%s)', i % 5, i,
      CASE WHEN i > 0 THEN format(', FOREIGN KEY (parent_id, code) REFERENCES s%s.t%s',
                                  (i - 1) % 5, i - 1) ELSE '' END,
      CASE WHEN i >= 7 AND i % 3 = 0
           THEN format(', FOREIGN KEY (link_id, link_code) REFERENCES s%s.t%s', (i - 7) % 5, i - 7)
           ELSE '' END);
  END LOOP;
END $$)")
                                       .arg(first)
                                       .arg(std::min(first + 500, tableCount) - 1);
            if (!test::await(session.execute(script)).ok())
                return false;
        }
        test::await(session.disconnect());

        workspace = std::make_unique<WorkspaceModel>(
            config, qEnvironmentVariable("VORN_TEST_PG_PASSWORD"), nullptr);
        test::await(workspace->connectAndLoad());
        return workspace->status().isConnected() &&
               test::waitUntil([&] { return workspace->completionSchema().has_value(); }, 120000);
    }

    ~BenchDatabase() {
        if (workspace)
            test::await(workspace->disconnect());
        workspace.reset();
        if (admin)
            (void)test::await(admin->execute(
                QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name)));
    }
};

// One database per table count, kept for the run.
std::map<int, std::unique_ptr<BenchDatabase>>& sharedDatabases() {
    static std::map<int, std::unique_ptr<BenchDatabase>> shared;
    return shared;
}

BenchDatabase* database(benchmark::State& state) {
    const int tableCount = int(state.range(0));
    std::unique_ptr<BenchDatabase>& shared = sharedDatabases()[tableCount];
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return nullptr;
    }
    if (!shared) {
        shared = std::make_unique<BenchDatabase>();
        shared->tableCount = tableCount;
        if (!shared->create()) {
            state.SkipWithError("cannot prepare the schema");
            shared.reset();
            return nullptr;
        }
    }
    return shared.get();
}

void BM_OpenDiagram(benchmark::State& state) {
    BenchDatabase* db = database(state);
    if (!db)
        return;
    for (auto _ : state) {
        ERDViewModel model(db->workspace.get());
        model.loadForeignKeysIfNeeded();
        if (!test::waitUntil([&] { return model.fkLoaded(); }, 60000)) {
            state.SkipWithError("the foreign keys did not load");
            break;
        }
        model.expandAllSchema();
        if (model.graph().nodes.size() != db->tableCount) {
            state.SkipWithError("unexpected schema");
            break;
        }
        benchmark::DoNotOptimize(model.layout());
    }
}
BENCHMARK(BM_OpenDiagram)
    ->ArgName("tables")
    ->Arg(500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_ExpandAll(benchmark::State& state) {
    BenchDatabase* db = database(state);
    if (!db)
        return;
    ERDViewModel model(db->workspace.get());
    model.loadForeignKeysIfNeeded();
    if (!test::waitUntil([&] { return model.fkLoaded(); }, 60000)) {
        state.SkipWithError("the foreign keys did not load");
        return;
    }
    for (auto _ : state) {
        model.newLayout();
        model.expandAllSchema();
        benchmark::DoNotOptimize(model.layout());
    }
    state.counters["edges"] = double(model.graph().edges.size());
}
BENCHMARK(BM_ExpandAll)
    ->ArgName("tables")
    ->Arg(500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MeasureCards(benchmark::State& state) {
    BenchDatabase* db = database(state);
    if (!db)
        return;
    ERDViewModel model(db->workspace.get());
    QList<ERDGraph::Node> nodes;
    for (const ERDTableKey& key : model.allTableKeys())
        nodes.append(*model.makeNode(key));
    const QStringList footer{QStringLiteral("s1.t101.parent_id, code")};
    for (auto _ : state)
        for (const ERDGraph::Node& node : nodes)
            benchmark::DoNotOptimize(ERDNodeText::measuredSize(node, footer));
}
BENCHMARK(BM_MeasureCards)->ArgName("tables")->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedDatabases().clear(); // drops the databases while the application object still exists
    return 0;
}
