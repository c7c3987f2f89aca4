// libFuzzer target over the HTTP answer reader: whatever bytes a server sends, reading ends in
// events without crashing, the events are the same however the network cuts the bytes, they come
// in order (one head, then body, then one end or error), and what the reader holds unparsed stays
// below its bound after every piece. The first byte picks the limits, a HEAD request and whether
// the connection ends after the bytes; the second seeds the cuts.

#include "net/HTTPResponseReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorn;
using Event = HTTPResponseReader::Event;

namespace {

HTTPResponseReader::Limits limitsFor(uint8_t flags) {
    switch ((flags >> 2) % 3) {
    case 0:
        return {64, 16, 2}; // small enough for short inputs to reach them
    case 1:
        return {300, 40};
    default:
        return {};
    }
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Feeds the bytes in pieces whose sizes come from `nextSize`; the body pieces joined.
template <class NextSize>
QList<Event> readInPieces(uint8_t flags, QByteArrayView bytes, NextSize&& nextSize) {
    HTTPResponseReader reader(flags & 1, limitsFor(flags));
    QList<Event> events;
    const auto take = [&events](const QList<Event>& more) {
        for (const Event& event : more) {
            if (event.kind == Event::Kind::body && !events.isEmpty() &&
                events.last().kind == Event::Kind::body)
                events.last().bytes += event.bytes;
            else
                events.append(event);
        }
    };
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype size = std::min(nextSize(), bytes.size() - at);
        take(reader.feed(bytes.sliced(at, size)));
        at += size;
        check(reader.held() < reader.maxHeld());
        check(!reader.done() || reader.held() == 0);
    }
    if (flags & 2)
        take(reader.peerClosed());
    check(reader.done() == (!events.isEmpty() && (events.last().kind == Event::Kind::end ||
                                                  events.last().kind == Event::Kind::error)));
    return events;
}

// One head, before any body; an end or an error only last.
void checkOrder(const QList<Event>& events) {
    bool head = false;
    for (qsizetype i = 0; i < events.size(); ++i) {
        switch (events[i].kind) {
        case Event::Kind::head:
            check(!head);
            head = true;
            break;
        case Event::Kind::body:
            check(head && !events[i].bytes.isEmpty());
            break;
        case Event::Kind::end:
            check(head && i == events.size() - 1);
            break;
        case Event::Kind::error:
            check(i == events.size() - 1 && !events[i].text.isEmpty());
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    uint32_t state = data[1] | 1u;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const QList<Event> whole = readInPieces(flags, bytes, [&] { return bytes.size() + 1; });
    const QList<Event> byByte = readInPieces(flags, bytes, [] { return qsizetype(1); });
    const QList<Event> random = readInPieces(flags, bytes, [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return qsizetype(state % 97 + 1);
    });
    check(whole == byByte && whole == random);
    checkOrder(whole);
    return 0;
}
