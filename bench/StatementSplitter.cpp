// Splitting a 5 MB script, the work of "Execute All" on a large migration file.
#include "data/sql/StatementSplitter.h"

#include <QString>

#include <benchmark/benchmark.h>

using namespace vorn;

namespace {

// Repeats the five pieces in turn until the UTF-8 size reaches at least utf8Bytes, so the result
// can overshoot by up to one piece. The pieces mix semicolons inside quotes, comments,
// dollar-quoted and BEGIN ATOMIC bodies, nested block comments, escape strings and non-ASCII text.
QString script(qsizetype utf8Bytes) {
    const QStringList pieces = {
        QStringLiteral("SELECT id, name, created_at FROM public.customers WHERE status = 'active' "
                       "AND name <> 'O''Brien; Ltd' ORDER BY created_at DESC LIMIT 50;\n"),
        QStringLiteral("-- refresh the totals; runs nightly\n"
                       "UPDATE orders SET total = total * 1.2 WHERE id IN (1, 2, 3);\n"),
        QStringLiteral("CREATE FUNCTION add_one(x int) RETURNS int AS $body$\n"
                       "BEGIN\n  RETURN x + 1; -- ;\nEND;\n$body$ LANGUAGE plpgsql;\n"),
        QStringLiteral("/* bulk load /* nested */ ; */ INSERT INTO \"Order Items\" (a, b) VALUES "
                       "(E'tab\\tand\\'quote', $1), ('😀 emoji', 'é');\r\n"),
        QStringLiteral("CREATE FUNCTION two() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; "
                       "SELECT CASE WHEN true THEN 2 END; END;\n"),
    };
    QString out;
    qsizetype bytes = 0;
    for (int i = 0; bytes < utf8Bytes; ++i) {
        const QString& piece = pieces[i % pieces.size()];
        out += piece;
        // The size is counted in UTF-8 bytes, not QString length, because the emoji and the
        // accented letter take more bytes than UTF-16 units.
        bytes += piece.toUtf8().size();
    }
    return out;
}

void splitFiveMegabytes(benchmark::State& state) {
    const QString text = script(5 * 1024 * 1024);
    const qsizetype bytes = text.toUtf8().size();
    qsizetype statements = 0;
    for (auto _ : state) {
        const auto result = StatementSplitter::split(text);
        statements = result.size();
        benchmark::DoNotOptimize(result);
    }
    // Throughput is reported per UTF-8 byte of input. The statements counter keeps the count from
    // the last split, which is the same on every iteration.
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["statements"] = double(statements);
}

} // namespace

BENCHMARK(splitFiveMegabytes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
