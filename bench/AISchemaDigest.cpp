/*
 * Times AIPrompts::schemaSection with the default budget over 20,000 tables, each with an id and a
 * name column; the schema and statement are built once, outside the timed loop.
 */
#include "data/assistant/AIPrompts.h"

#include <benchmark/benchmark.h>

// The schema section of a prompt over 20,000 tables with the default budget.
static void digest(benchmark::State& state) {
    QList<vorn::CompletionSchema::Table> tables;
    for (int i = 0; i < 20'000; ++i) {
        // i % 50 spreads tables over s0 to s49: table_1 lands in s1, as the statement qualifies
        // it, and table_77 in s27, which the statement leaves unqualified.
        vorn::CompletionSchema::Table table{
            QStringLiteral("s%1").arg(i % 50), QStringLiteral("table_%1").arg(i), {}, {}};
        table.columns.append({QStringLiteral("id"), QStringLiteral("bigint"), true, {}, {}});
        table.columns.append({QStringLiteral("name"), QStringLiteral("text"), false, {}, {}});
        tables.append(table);
    }
    vorn::AIContext context;
    context.schema = vorn::CompletionSchema(tables);
    context.statement = QStringLiteral("SELECT * FROM s1.table_1 JOIN table_77 ON true");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vorn::AIPrompts::schemaSection(context, vorn::AIPrompts::defaultSchemaBudget));
}
BENCHMARK(digest)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
