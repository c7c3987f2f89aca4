/*
 * Times OpenAIStreamParser::consume over 20,000 content deltas and a closing [DONE] event, fed in
 * pieces of the benchmark argument's size: one byte or 16,384.
 */
#include "data/assistant/AIStreamParsers.h"

#include <benchmark/benchmark.h>

// A 5 MB answer of 20,000 deltas, handed over in network-sized pieces and one byte at a time.
static QByteArray stream() {
    QByteArray bytes;
    const QByteArray text(220, 'x');
    for (int i = 0; i < 20'000; ++i)
        bytes += "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
    return bytes + "data: [DONE]\n\n";
}

static void parse(benchmark::State& state) {
    const QByteArray bytes = stream();
    const qsizetype chunk = state.range(0);
    for (auto _ : state) {
        vorn::OpenAIStreamParser parser;
        qsizetype events = 0;
        // Through std::min the last piece is whatever remains; summing the event counts keeps the
        // parsing from being optimized away.
        for (qsizetype at = 0; at < bytes.size(); at += chunk)
            events +=
                parser.consume(QByteArrayView(bytes).sliced(at, std::min(chunk, bytes.size() - at)))
                    .size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parse)->Arg(1)->Arg(16384)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
