/*
 * Parses one HTTP/1.x answer a piece at a time. feed() runs parse(), a loop that dispatches on
 * stage_ (status line, headers, body) and repeats while a stage step returns true, appending head,
 * body, end and error events to the list it returns. Positions are kept in at_ within a view of
 * either the fresh piece or in_, and whatever stays unparsed is copied into in_ for the next call.
 * headComplete() picks the body framing from the finished head. fail() and end() both set the done
 * stage, after which feed() and peerClosed() return no events.
 */
#include "net/HTTPResponseReader.h"

#include "core/HexDigit.h"

#include <limits>
#include <optional>

namespace vorn {

namespace {

// A chunk-size line: hexadecimal digits, then perhaps extensions after ';', which are ignored.
std::optional<qint64> chunkSize(QByteArrayView line) {
    // Extensions are cut before trimming, so "1a ;name=v" keeps "1a" and gives 26.
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0)
        line = line.first(extension);
    line = line.trimmed();
    if (line.isEmpty())
        return std::nullopt;
    qint64 size = 0;
    for (const char c : line) {
        const int digit = hexDigitValue(c);
        // A negative value marks a character that is not a hex digit. The bound check rejects any
        // size for which size * 16 + digit would pass the largest qint64, before it is computed.
        if (digit < 0 || size > (std::numeric_limits<qint64>::max() - digit) / 16)
            return std::nullopt;
        size = size * 16 + digit;
    }
    return size;
}

// The length the Content-Length values of a head agree on. A value may repeat (the header twice,
// or "5, 5"); values that differ, or one that is not all digits (a sign is not one), leave the
// end of the body in doubt, and the answer cannot be read.
std::optional<qint64> agreedLength(const QList<QByteArrayView>& values) {
    std::optional<qint64> agreed;
    for (const QByteArrayView value : values) {
        qsizetype from = 0;
        // Using <= runs the loop once more after the last comma. That makes "5," yield an empty
        // item and fail, and it means a value always yields at least one item. For "5, 5" the
        // items are "5" (from becomes 2) and " 5" trimmed to "5" (from becomes 5, past size 4), so
        // both agree on 5.
        while (from <= value.size()) {
            qsizetype comma = value.indexOf(',', from);
            if (comma < 0)
                comma = value.size();
            const QByteArrayView item = value.sliced(from, comma - from).trimmed();
            from = comma + 1;
            if (item.isEmpty())
                return std::nullopt;
            qint64 length = 0;
            for (const char c : item) {
                // Any byte outside '0'..'9', a sign included, gives a digit out of range. The
                // overflow bound then works the same way as in chunkSize, in base 10.
                const int digit = c - '0';
                if (digit < 0 || digit > 9 ||
                    length > (std::numeric_limits<qint64>::max() - digit) / 10)
                    return std::nullopt;
                length = length * 10 + digit;
            }
            if (agreed && *agreed != length)
                return std::nullopt;
            agreed = length;
        }
    }
    // This is empty only when no values were given, and headComplete() never passes an empty list.
    return agreed;
}

} // namespace

HTTPResponseReader::HTTPResponseReader(bool bodiless) : HTTPResponseReader(bodiless, Limits()) {}

HTTPResponseReader::HTTPResponseReader(bool bodiless, Limits limits)
    : bodiless_(bodiless), limits_(limits) {}

QList<HTTPResponseReader::Event> HTTPResponseReader::feed(QByteArrayView bytes) {
    QList<Event> events;
    if (stage_ == Stage::done || bytes.isEmpty())
        return events;
    // at_ indexes the view parsed in this call, which always starts at its first byte.
    at_ = 0;
    if (in_.isEmpty()) {
        // Most pieces leave nothing behind: they are parsed where they lie.
        parse(bytes, events);
        // Only the unparsed tail is copied. It is never more than the start of one bounded line.
        if (stage_ != Stage::done)
            in_ = bytes.sliced(at_).toByteArray();
    } else {
        // Leftover bytes come first, so the piece is appended to them and parsed there. The
        // consumed prefix is then removed.
        in_.append(bytes);
        parse(in_, events);
        in_.remove(0, at_);
    }
    // Once the answer has ended, bytes past its end are dropped here.
    if (stage_ == Stage::done)
        in_ = QByteArray();
    return events;
}

QList<HTTPResponseReader::Event> HTTPResponseReader::peerClosed() {
    QList<Event> events;
    if (stage_ == Stage::done)
        return events;
    // Only a body that runs until the close ends normally. A close during the head, before a
    // Content-Length is met, or inside a chunked body is reported as cutShort.
    if (stage_ == Stage::body && framing_ == Framing::untilClose)
        end(events);
    else
        fail(Failure::cutShort, tr("The remote host closed the connection"), events);
    in_ = QByteArray();
    return events;
}

HTTPResponseReader::Line HTTPResponseReader::takeLine(QByteArrayView view, qsizetype limit,
                                                      QByteArrayView& line) {
    const QByteArrayView rest = view.sliced(at_);
    const qsizetype feed = rest.indexOf('\n');
    // A line that has reached its limit without a line feed can only end past it.
    if (feed < 0)
        return rest.size() >= limit ? Line::tooLong : Line::wait;
    if (feed + 1 > limit)
        return Line::tooLong;
    line = rest.first(feed);
    // A bare LF also ends a line. A trailing CR is dropped when present.
    if (line.endsWith('\r'))
        line.chop(1);
    at_ += feed + 1;
    return Line::taken;
}

void HTTPResponseReader::parse(QByteArrayView view, QList<Event>& events) {
    // Each step returns true only when it moved to a stage that can go on with the same view. Body
    // steps take what is there, or end, and so stop the loop.
    for (;;) {
        bool goOn = false;
        switch (stage_) {
        case Stage::status:
            goOn = parseStatus(view, events);
            break;
        case Stage::headers:
            goOn = parseHeaders(view, events);
            break;
        case Stage::body: {
            const QByteArrayView rest = view.sliced(at_);
            switch (framing_) {
            case Framing::chunked:
                goOn = parseChunked(view, events);
                break;
            case Framing::untilClose:
                deliver(rest, events);
                at_ = view.size();
                break;
            case Framing::length: {
                // Bytes past the Content-Length stay at at_. end() then marks the answer done, and
                // feed() drops them.
                const qint64 take = std::min<qint64>(rest.size(), remaining_);
                deliver(rest.first(take), events);
                at_ += take;
                remaining_ -= take;
                if (remaining_ == 0)
                    end(events);
                break;
            }
            // A body that is known to be empty ends at once, even when bytes are still in the
            // view.
            case Framing::none:
                end(events);
                break;
            }
            break;
        }
        case Stage::done:
            break;
        }
        if (!goOn)
            return;
    }
}

bool HTTPResponseReader::parseStatus(QByteArrayView view, QList<Event>& events) {
    const qsizetype start = at_;
    QByteArrayView taken;
    // Interim answers before it spent part of the budget of the head.
    switch (takeLine(view, limits_.headBytes - headUsed_, taken)) {
    case Line::wait:
        return false;
    case Line::tooLong:
        // A first line that is too long is reported as having no status line. After interim
        // answers, the same overflow is a head that is too large.
        if (interimAnswers_ > 0)
            headTooLarge(events);
        else
            fail(Failure::malformed, tr("The server's answer has no status line."), events);
        return false;
    case Line::taken:
        break;
    }
    const QByteArray line = taken.toByteArray();
    const QList<QByteArray> parts = line.split(' ');
    bool valid = false;
    const int status = parts.value(1).toInt(&valid);
    // The || short-circuits, so a line with fewer than two parts fails on valid before parts[1] is
    // indexed below.
    if (!line.startsWith("HTTP/1.") || !valid || status < 100 || status > 999) {
        fail(Failure::malformed, tr("The server did not answer in HTTP."), events);
        return false;
    }
    // For "HTTP/1.1 200 OK" the reason starts at 8 + 3 + 2 = 13, giving "OK". A line with no
    // reason gives an empty one. Assigning a fresh Head discards the headers of any interim answer
    // before it.
    head_ = Head{status, line.mid(parts[0].size() + parts[1].size() + 2).trimmed(), {}};
    headUsed_ += at_ - start;
    stage_ = Stage::headers;
    return true;
}

bool HTTPResponseReader::parseHeaders(QByteArrayView view, QList<Event>& events) {
    for (;;) {
        const qsizetype start = at_;
        QByteArrayView line;
        switch (takeLine(view, limits_.headBytes - headUsed_, line)) {
        case Line::wait:
            return false;
        case Line::tooLong:
            headTooLarge(events);
            return false;
        case Line::taken:
            break;
        }
        headUsed_ += at_ - start;
        if (line.isEmpty())
            return headComplete(events);
        auto& headers = head_.headers;
        // A line starting with whitespace is treated as folded only when a header came before it.
        // Otherwise it is parsed as a normal line.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
            headers.last().second += ' ' + line.trimmed().toByteArray(); // an old-style folded line
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or with a colon at position 0, are skipped without an error.
        if (colon > 0)
            headers.append({line.first(colon).trimmed().toByteArray(),
                            line.sliced(colon + 1).trimmed().toByteArray()});
    }
}

bool HTTPResponseReader::headComplete(QList<Event>& events) {
    if (head_.status < 200) { // an interim answer: the real one follows, within the same budget
        // With the default limit of 32, the 33rd interim answer fails. Otherwise parsing returns
        // to the status stage for the next status line.
        if (++interimAnswers_ > limits_.interimAnswers) {
            fail(Failure::malformed,
                 tr("The server sent more than %1 interim answers.").arg(limits_.interimAnswers),
                 events);
            return false;
        }
        stage_ = Stage::status;
        return true;
    }
    QList<QByteArrayView> lengths;
    bool encoded = false; // a Transfer-Encoding header, whatever it names
    bool chunked = false;
    for (const auto& [name, value] : head_.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            lengths.append(value);
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            encoded = true;
            chunked = chunked || value.toLower().contains("chunked");
        }
    }
    // This check comes first, so a HEAD answer, a 204 or a 304 is bodiless even when it names both
    // framings.
    if (bodiless_ || head_.status == 204 || head_.status == 304) {
        framing_ = Framing::none;
    } else if (encoded && !lengths.isEmpty()) {
        // Two framings: a proxy on the way may have read the body by the other one, so where it
        // ends is in doubt (RFC 9112 6.3).
        fail(Failure::malformed,
             tr("The server's answer has both a Content-Length and a Transfer-Encoding."), events);
        return false;
    } else if (chunked) {
        framing_ = Framing::chunked;
        chunkStage_ = ChunkStage::size;
    } else if (!lengths.isEmpty()) {
        const std::optional<qint64> length = agreedLength(lengths);
        if (!length) {
            fail(Failure::malformed, tr("The server's answer has an invalid Content-Length."),
                 events);
            return false;
        }
        const qint64 total = *length;
        head_.contentLength = total;
        remaining_ = total;
        // A Content-Length of 0 gives framing none, so the end event follows right after the head.
        framing_ = total == 0 ? Framing::none : Framing::length;
    } else {
        // This also covers a Transfer-Encoding that does not name chunked: its body is read until
        // the connection closes.
        framing_ = Framing::untilClose;
    }
    // Returning true lets parse() go on into the body with the bytes that follow the head in the
    // same view.
    events.append({Event::Kind::head, head_, {}, {}, {}});
    stage_ = Stage::body;
    return true;
}

bool HTTPResponseReader::parseChunked(QByteArrayView view, QList<Event>& events) {
    const auto invalid = [this, &events] {
        fail(Failure::malformed, tr("The server sent an invalid chunk."), events);
        return false;
    };
    for (;;) {
        switch (chunkStage_) {
        case ChunkStage::size: {
            QByteArrayView line;
            switch (takeLine(view, limits_.lineBytes, line)) {
            case Line::wait:
                return false;
            case Line::tooLong:
                return invalid();
            case Line::taken:
                break;
            }
            const std::optional<qint64> size = chunkSize(line);
            if (!size)
                return invalid();
            remaining_ = *size;
            chunkStage_ = *size == 0 ? ChunkStage::trailer : ChunkStage::data;
            // The head budget is reused for the trailer section. It restarts at each size line, so
            // the trailer after the zero-size line gets the whole of headBytes.
            headUsed_ = 0;
            break;
        }
        case ChunkStage::data: {
            const QByteArrayView rest = view.sliced(at_);
            const qint64 take = std::min<qint64>(rest.size(), remaining_);
            deliver(rest.first(take), events);
            at_ += take;
            remaining_ -= take;
            // A chunk cut across pieces waits here. remaining_ carries the rest of it to the next
            // feed().
            if (remaining_ > 0)
                return false;
            chunkStage_ = ChunkStage::dataEnd;
            break;
        }
        case ChunkStage::dataEnd: {
            const QByteArrayView rest = view.sliced(at_);
            if (rest.startsWith("\r\n"))
                at_ += 2;
            else if (rest.startsWith('\n'))
                at_ += 1;
            else if (rest.isEmpty() || rest == "\r")
                return false;
            else
                return invalid();
            chunkStage_ = ChunkStage::size;
            break;
        }
        case ChunkStage::trailer: {
            // Trailer fields are read past, as a head is: each line and the whole section bounded.
            const qsizetype start = at_;
            QByteArrayView line;
            // Each trailer line is bounded by the smaller of the line limit and what is left of
            // the section's budget.
            const qsizetype limit = std::min(limits_.lineBytes, limits_.headBytes - headUsed_);
            switch (takeLine(view, limit, line)) {
            case Line::wait:
                return false;
            case Line::tooLong:
                return invalid();
            case Line::taken:
                break;
            }
            headUsed_ += at_ - start;
            // Trailer fields are discarded. The empty line after them ends the body.
            if (line.isEmpty()) {
                end(events);
                return false;
            }
            break;
        }
        }
    }
}

void HTTPResponseReader::deliver(QByteArrayView bytes, QList<Event>& events) {
    if (bytes.isEmpty())
        return;
    // Body bytes found in one feed() are merged into the last event when it is a body event, and
    // empty slices add nothing.
    if (!events.isEmpty() && events.last().kind == Event::Kind::body)
        events.last().bytes.append(bytes);
    else
        events.append({Event::Kind::body, {}, bytes.toByteArray(), {}, {}});
}

void HTTPResponseReader::end(QList<Event>& events) {
    stage_ = Stage::done;
    events.append({Event::Kind::end, {}, {}, {}, {}});
}

void HTTPResponseReader::headTooLarge(QList<Event>& events) {
    // The size is shown in whole kilobytes: the default of 65536 bytes shows as 64.
    fail(Failure::malformed,
         tr("The server's answer headers are larger than %1 KB.").arg(limits_.headBytes / 1024),
         events);
}

void HTTPResponseReader::fail(Failure failure, const QString& text, QList<Event>& events) {
    // After this, feed() and peerClosed() return no events.
    stage_ = Stage::done;
    events.append({Event::Kind::error, {}, {}, failure, text});
}

} // namespace vorn
