// libFuzzer target over the streamed-answer parsers and their line buffer: whatever bytes an AI
// service sends, parsing ends in events without crashing, and the events are the same however
// the network cuts the bytes. The first byte picks the parser, the second seeds the cuts.

#include "data/assistant/AIStreamParsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace vorn;

namespace {

std::unique_ptr<StreamParser> parserFor(uint8_t selector) {
    switch (selector % 3) {
    case 0:
        return std::make_unique<OpenAIStreamParser>();
    case 1:
        return std::make_unique<AnthropicStreamParser>();
    default:
        return std::make_unique<OllamaStreamParser>();
    }
}

// Feeds the bytes in pieces whose sizes come from `nextSize`, then flushes.
template <class NextSize>
StreamEvents parsedInPieces(uint8_t selector, QByteArrayView bytes, NextSize&& nextSize) {
    const auto parser = parserFor(selector);
    StreamEvents events;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype size = std::min(nextSize(), bytes.size() - at);
        events += parser->consume(bytes.sliced(at, size));
        at += size;
    }
    events += parser->flush();
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t selector = data[0];
    uint32_t state = data[1] | 1u;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const StreamEvents whole = parsedInPieces(selector, bytes, [&] { return bytes.size() + 1; });
    const StreamEvents byByte = parsedInPieces(selector, bytes, [] { return qsizetype(1); });
    const StreamEvents random = parsedInPieces(selector, bytes, [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return qsizetype(state % 7 + 1);
    });
    if (whole != byByte || whole != random)
        std::abort();

    // The line buffer on its own: the same lines however the bytes arrive.
    LineBuffer all;
    QStringList lines = all.append(bytes);
    if (auto rest = all.flush())
        lines.append(*rest);
    LineBuffer single;
    QStringList singleLines;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        singleLines += single.append(bytes.sliced(i, 1));
    if (auto rest = single.flush())
        singleLines.append(*rest);
    if (lines != singleLines || !all.pending().isEmpty())
        std::abort();

    (void)ModelsList::parse(bytes.toByteArray());
    (void)OllamaModels::parse(bytes.toByteArray());
    return 0;
}
