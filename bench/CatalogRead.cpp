// Reading the relations, every relation's columns and the database-wide foreign keys of a
// generated catalog of 10,000 tables (each with a foreign key to the one before), as the
// workspace does when it builds its completion schema. Needs the test server: run under
// scripts/test's environment (VORN_TEST_PG_* variables).
#include "BenchServer.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::benchConfig;

namespace {

const QString schema = QStringLiteral("bench_catalog_10k");

// Dropped in batches too: one transaction cannot lock 10,000 tables.
void dropCatalog(PostgresSession& session) {
    for (int last = 10000; last >= 1; last -= 500)
        (void)test::await(session.execute(
            QStringLiteral("DO $$ BEGIN FOR i IN REVERSE %2..%3 LOOP EXECUTE format("
                           "'DROP TABLE IF EXISTS %1.t%s CASCADE', i); END LOOP; END $$")
                .arg(schema)
                .arg(last)
                .arg(std::max(last - 499, 1))));
    (void)test::await(
        session.execute(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema)));
}

bool createCatalog(PostgresSession& session) {
    dropCatalog(session);
    QStringList statements = {QStringLiteral("CREATE SCHEMA %1").arg(schema)};
    // In batches: one transaction cannot lock 10,000 new tables.
    for (int first = 1; first <= 10000; first += 500)
        statements.append(
            QStringLiteral(
                "DO $$ BEGIN FOR i IN %2..%3 LOOP EXECUTE format("
                "'CREATE TABLE %1.t%s (id int PRIMARY KEY, ref int REFERENCES %1.t%s (id), "
                "note text)', i, greatest(i - 1, 1)); END LOOP; END $$")
                .arg(schema)
                .arg(first)
                .arg(first + 499));
    for (const QString& sql : statements) {
        auto result = test::await(session.execute(sql));
        if (!result.ok()) {
            qWarning("%s", qUtf8Printable(result.error().userDescription()));
            return false;
        }
    }
    return true;
}

void BM_ReadRelationsColumnsAndForeignKeysOf10000Tables(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    if (!test::await(session.connect()).ok() || !createCatalog(session)) {
        state.SkipWithError("cannot prepare the catalog");
        return;
    }
    const Introspector reader(session);
    for (auto _ : state) {
        auto relations = test::await(reader.relations(schema));
        auto keys = test::await(reader.foreignKeys());
        if (!relations.ok() || !keys.ok() || relations->size() != 10000) {
            state.SkipWithError("unexpected catalog");
            break;
        }
        qsizetype columns = 0;
        for (const RelationInfo& relation : *relations)
            columns += test::await(reader.columns(relation.oid)).value().size();
        benchmark::DoNotOptimize(columns);
    }
    dropCatalog(session);
}
BENCHMARK(BM_ReadRelationsColumnsAndForeignKeysOf10000Tables)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_ReadForeignKeysOf10000Tables(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    if (!test::await(session.connect()).ok() || !createCatalog(session)) {
        state.SkipWithError("cannot prepare the catalog");
        return;
    }
    const Introspector reader(session);
    for (auto _ : state) {
        auto relations = test::await(reader.relations(schema));
        auto keys = test::await(reader.foreignKeys());
        benchmark::DoNotOptimize(relations);
        benchmark::DoNotOptimize(keys);
    }
    dropCatalog(session);
}
BENCHMARK(BM_ReadForeignKeysOf10000Tables)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
