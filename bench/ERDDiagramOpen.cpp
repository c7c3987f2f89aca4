// Opening the diagram of a 500-table schema as the Diagram screen's "Expand All" does: the
// database's foreign keys read through the workspace, every table's node built from the
// completion schema, edges, card sizes measured with the card fonts, and the full layout.
// Needs the test server: run under scripts/test's environment (VORN_TEST_PG_* variables), e.g.
// after `scripts/test-servers start DIR` and sourcing DIR/env.
//
// BM_OpenDiagram500Tables times one open (load + layout + card sizes) on a connected workspace;
// BM_LayoutAndSizes500Tables leaves the catalog read out; BM_MeasureCards500Tables only measures.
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

using namespace vorn;
using vorn::bench::benchConfig;

namespace {

constexpr int tableCount = 500;

// 500 tables of 8 columns over 5 schemas; each table references the one before it and every
// third one also references a table 7 back through a two-column key.
struct BenchDatabase {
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
        QStringList statements;
        for (int s = 0; s < 5; ++s)
            statements << QStringLiteral("CREATE SCHEMA s%1").arg(s);
        const QString table = QStringLiteral("s%1.t%2");
        for (int i = 0; i < tableCount; ++i) {
            QString sql = QStringLiteral("CREATE TABLE %1 (id int, code int, name text, "
                                         "created_at timestamptz, amount numeric(12,2), "
                                         "parent_id int, link_id int, link_code int, "
                                         "PRIMARY KEY (id, code)")
                              .arg(table.arg(i % 5).arg(i));
            if (i > 0)
                sql += QStringLiteral(", FOREIGN KEY (parent_id, code) REFERENCES %1")
                           .arg(table.arg((i - 1) % 5).arg(i - 1));
            if (i >= 7 && i % 3 == 0)
                sql += QStringLiteral(", FOREIGN KEY (link_id, link_code) REFERENCES %1")
                           .arg(table.arg((i - 7) % 5).arg(i - 7));
            statements << sql + u')';
        }
        for (const QString& sql : statements)
            if (!test::await(session.execute(sql)).ok())
                return false;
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

std::unique_ptr<BenchDatabase>& sharedDatabase() {
    static std::unique_ptr<BenchDatabase> shared;
    return shared;
}

BenchDatabase* database(benchmark::State& state) {
    std::unique_ptr<BenchDatabase>& shared = sharedDatabase();
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return nullptr;
    }
    if (!shared) {
        shared = std::make_unique<BenchDatabase>();
        if (!shared->create()) {
            state.SkipWithError("cannot prepare the schema");
            shared.reset();
            return nullptr;
        }
    }
    return shared.get();
}

void BM_OpenDiagram500Tables(benchmark::State& state) {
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
        if (model.graph().nodes.size() != tableCount) {
            state.SkipWithError("unexpected schema");
            break;
        }
        benchmark::DoNotOptimize(model.layout());
    }
}
BENCHMARK(BM_OpenDiagram500Tables)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LayoutAndSizes500Tables(benchmark::State& state) {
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
BENCHMARK(BM_LayoutAndSizes500Tables)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureCards500Tables(benchmark::State& state) {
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
BENCHMARK(BM_MeasureCards500Tables)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedDatabase().reset(); // drops the database while the application object still exists
    return 0;
}
