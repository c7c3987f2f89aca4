/*
 * Drives HTTPResponseReader through whole answers and checks the events it emits, the status, body
 * and error they carry, and how many bytes it keeps buffered. readPieces feeds a list of byte
 * pieces in order, optionally signals the peer's close, and folds the resulting events into a Read
 * so that runs cut differently can be compared. The table test replays every case as given and
 * again one byte per piece, and demands identical events. The remaining tests feed endless input
 * in pieces of about 64 KiB and require the reader to stop within one piece of its bound.
 */
#include "net/HTTPResponseReader.h"

#include <gtest/gtest.h>

using namespace vorn;
using Event = HTTPResponseReader::Event;

namespace {

// What a reader made of an answer: its events with the body pieces joined, as they do not
// depend on how the bytes were cut.
struct Read {
    QList<Event> events;
    // Set from each head event taken, so it holds the last one; stays 0 when no head event
    // arrives, as in every case refused before its head.
    int status = 0;
    QByteArray body;
    std::optional<QString> error; // none when the answer ended
    qsizetype mostHeld = 0;       // of held() after each piece
};

// Each call builds a fresh reader, so runs never share state. When closes is set, peerClosed
// follows the last piece; that call either ends a body framed by the close or reports the close as
// an error.
Read readPieces(const QList<QByteArray>& pieces, bool closes, bool bodiless,
                HTTPResponseReader::Limits limits) {
    HTTPResponseReader reader(bodiless, limits);
    Read read;
    // Events keep their order, but a body event directly after another body event is added onto
    // it. Since the events list is later compared for equality, this makes only the split points
    // differ between cuttings, and those vanish here.
    const auto take = [&read](const QList<Event>& events) {
        for (const Event& event : events) {
            if (event.kind == Event::Kind::body && !read.events.isEmpty() &&
                read.events.last().kind == Event::Kind::body)
                read.events.last().bytes += event.bytes;
            else
                read.events.append(event);
            // A later error text overwrites an earlier one. The body is also gathered apart from
            // the events so that it can be compared with the case directly.
            if (event.kind == Event::Kind::head)
                read.status = event.head.status;
            else if (event.kind == Event::Kind::body)
                read.body += event.bytes;
            else if (event.kind == Event::Kind::error)
                read.error = event.text;
        }
    };
    for (const QByteArray& piece : pieces) {
        take(reader.feed(piece));
        // Sampled after every feed, so a reader that buffers a whole over-long line before
        // refusing it shows here even if it holds nothing at the end.
        read.mostHeld = std::max(read.mostHeld, reader.held());
    }
    if (closes)
        take(reader.peerClosed());
    return read;
}

} // namespace

// The framings a server may use and what breaks them, each read from the pieces given and again
// byte by byte: the events are the same however the bytes are cut.
TEST(HTTPResponseReader, ReadsEachFramingHoweverTheBytesAreCut) {
    // Small limits make each over-long case trip within a few hundred bytes, and the cases show
    // four interim answers pass while a fifth is refused. Interim answers share the 256-byte head
    // budget: each 103 answer with a 60-byte link is 26 + 7 + 60 + 3 + 2 = 98 bytes, so three
    // reach 294 and are refused before the count of four. One 25-byte 100 Continue, 13 bytes of
    // status line and 240 filler make 278. A 313-byte status line alone draws a different message.
    const HTTPResponseReader::Limits limits{256, 32, 4};
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QString invalidChunk = QStringLiteral("The server sent an invalid chunk.");
    const QString closed = QStringLiteral("The remote host closed the connection");
    const QString invalidLength =
        QStringLiteral("The server's answer has an invalid Content-Length.");
    const QString bothFramings =
        QStringLiteral("The server's answer has both a Content-Length and a Transfer-Encoding.");
    // An empty error means the run must end cleanly. Only the HEAD case sets bodiless, which is
    // passed to the reader's constructor.
    const struct {
        const char* name;
        QList<QByteArray> pieces;
        bool closes;
        int status;
        QByteArray body;
        std::optional<QString> error;
        bool bodiless = false;
    } cases[] = {
        {"a length; what follows it is dropped",
         {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello ", "world and more"},
         false,
         200,
         "hello world",
         {}},
        {"chunks with extensions and trailers",
         {chunked +
          "5;name=v\r\nhello\r\n6 ; a=\"b;c\"\r\n world\r\n0\r\nX-Sum: 1\r\nX-N: 2\r\n\r\n"},
         false,
         200,
         "hello world",
         {}},
        {"a body that ends with the connection",
         {"HTTP/1.0 200 OK\r\n\r\nhello ", "world"},
         true,
         200,
         "hello world",
         {}},
        {"line feeds split from their carriage returns",
         {"HTTP/1.1 200 OK\r", "\nTransfer-Encoding: chunked\r\n\r", "\n2\r", "\nok\r", "\n0\r",
          "\n\r", "\n"},
         false,
         200,
         "ok",
         {}},
        {"bare line feeds", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}, false, 200, "ok", {}},
        {"an interim answer before the real one",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"},
         false,
         404,
         "gone",
         {}},
        {"no body for 204 or HEAD",
         {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello"},
         false,
         204,
         "",
         {}},
        {"HEAD", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"}, false, 200, "", {}, true},
        {"the connection ends inside the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello"},
         true,
         200,
         "hello",
         closed},
        {"the connection ends between chunks", {chunked + "2\r\nok\r"}, true, 200, "ok", closed},
        {"the connection ends before an answer", {}, true, 0, "", closed},
        {"not HTTP",
         {"SSH-2.0-OpenSSH_9.2\r\n"},
         false,
         0,
         "",
         "The server did not answer in HTTP."},
        // Repeats of one length frame the body; lengths that differ, or that are not all
        // digits, leave its end in doubt and are refused before any of it is taken.
        {"a length sent twice",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 005\r\n\r\nhello, more"},
         false,
         200,
         "hello",
         {}},
        {"a length repeated in a list",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5 ,5,\t5\r\n\r\nhello, more"},
         false,
         200,
         "hello",
         {}},
        {"lengths that differ",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 11\r\n\r\nhello world"},
         false,
         0,
         "",
         invalidLength},
        {"lengths that differ in a list",
         {"HTTP/1.1 200 OK\r\nContent-Length: 11, 5\r\n\r\nhello world"},
         false,
         0,
         "",
         invalidLength},
        {"a length with a plus sign",
         {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello"},
         false,
         0,
         "",
         invalidLength},
        {"a length with a minus sign",
         {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
         false,
         0,
         "",
         invalidLength},
        {"an empty length",
         {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n"},
         false,
         0,
         "",
         invalidLength},
        {"a length and an empty item",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5,\r\n\r\nhello"},
         false,
         0,
         "",
         invalidLength},
        {"a length past 64 bits",
         {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n"},
         false,
         0,
         "",
         invalidLength},
        // Two framings leave the end of the body in doubt: refused, whichever comes first.
        {"a length and chunks",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok"
          "\r\n0\r\n\r\n"},
         false,
         0,
         "",
         bothFramings},
        {"chunks and a length, in other cases",
         {"HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\nCONTENT-LENGTH: 5\r\n\r\n"
          "2\r\nok\r\n0\r\n\r\n"},
         false,
         0,
         "",
         bothFramings},
        {"a length and another transfer coding",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\nhello"},
         true,
         0,
         "",
         bothFramings},
        {"both on an answer without a body",
         {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\nTransfer-Encoding: "
          "chunked\r\n\r\n"},
         false,
         304,
         "",
         {}},
        // Interim answers are bounded in number and share the head's budget.
        {"as many interim answers as allowed",
         {QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(4) +
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         false,
         200,
         "ok",
         {}},
        {"one interim answer too many",
         {QByteArray("HTTP/1.1 102 Processing\r\n\r\n").repeated(5) +
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         false,
         0,
         "",
         "The server sent more than 4 interim answers."},
        {"interim answers that spend the head's budget",
         {QByteArray("HTTP/1.1 103 Early Hints\r\nLink: <" + QByteArray(60, 'a') + ">\r\n\r\n")
              .repeated(3) +
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         false,
         0,
         "",
         "The server's answer headers are larger than 0 KB."},
        {"an interim answer and a status line past the budget",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 " + QByteArray(240, 'a')},
         false,
         0,
         "",
         "The server's answer headers are larger than 0 KB."},
        {"a status line without end",
         {"HTTP/1.1 200 " + QByteArray(300, 'a')},
         false,
         0,
         "",
         "The server's answer has no status line."},
        {"a head past its limit, its line feed not come",
         {"HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(240, 'a')},
         false,
         0,
         "",
         "The server's answer headers are larger than 0 KB."},
        {"an over-long chunk-size line, its line feed not come",
         {chunked + "5;" + QByteArray(40, 'a')},
         false,
         200,
         "",
         invalidChunk},
        {"an over-long chunk-size line, its line feed come",
         {chunked + "5;" + QByteArray(40, 'a') + "\r\nhello\r\n0\r\n\r\n"},
         false,
         200,
         "",
         invalidChunk},
        {"an over-long trailer line",
         {chunked + "2\r\nok\r\n0\r\nX-Sum: " + QByteArray(40, 'a')},
         false,
         200,
         "ok",
         invalidChunk},
        {"an endless trailer section",
         {chunked + "0\r\n" + QByteArray("X-Sum: 12345\r\n").repeated(20)},
         false,
         200,
         "",
         invalidChunk},
        {"no line end after a chunk",
         {chunked + "2\r\nokay\r\n0\r\n\r\n"},
         false,
         200,
         "ok",
         invalidChunk},
    };
    // Each case is checked on what its pieces produce as given. The pieces are then joined and fed
    // one byte at a time, and the events must match exactly: with bodies merged, that means the
    // same head, body, end or error in the same order.
    for (const auto& c : cases) {
        const Read read = readPieces(c.pieces, c.closes, c.bodiless, limits);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.body, c.body) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
        // A run without an error must finish with an end event, so a body framed by a length or
        // chunks is known to be complete, not merely cut off.
        if (!read.error) {
            EXPECT_EQ(read.events.last().kind, Event::Kind::end) << c.name;
        }
        // Strictly below the head budget even in the cases that end in a size error, so those are
        // refused before 256 bytes are ever held.
        EXPECT_LT(read.mostHeld, 256) << c.name;

        QList<QByteArray> bytes;
        for (const char byte : c.pieces.join())
            bytes.append(QByteArray(1, byte));
        EXPECT_EQ(readPieces(bytes, c.closes, c.bodiless, limits).events, read.events) << c.name;
    }
}

// Each size is sent as the first chunk's size line, followed by a five-byte chunk, with default
// limits; only 5\t;x must be accepted. 10000000000000000 is seventeen hexadecimal digits, past 64
// bits. 8000000000000000 is 2^63, one past the largest signed 64-bit value, so both must be
// refused.
TEST(HTTPResponseReader, RefusesBadChunkSizes) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const QByteArray size : {"zz", "-1", "", " ", "0x5", "+5", "5 5", "5\t;x", "1g",
                                  "10000000000000000", "8000000000000000"}) {
        const Read read = readPieces({chunked + size + "\r\nhello\r\n0\r\n\r\n"}, false, false, {});
        const bool refused = read.error == QStringLiteral("The server sent an invalid chunk.");
        // Whitespace before an extension is allowed; nothing else but hexadecimal digits.
        EXPECT_EQ(refused, size != "5\t;x") << size.constData();
    }
    // 7fffffffffffffff is the largest signed 64-bit value and must be taken as a size. The five
    // bytes after it must be delivered as body before the chunk is complete; the error from the
    // close is not checked.
    const Read large = readPieces({chunked + "7fffffffffffffff\r\nhello"}, true, false, {});
    EXPECT_EQ(large.body, "hello");
}

// A peer that sends without end where the reader waits for a line feed meets the line's limit:
// the reader never holds more than its bound, whatever the framing it is in.
TEST(HTTPResponseReader, HoldsNoMoreThanItsBoundWhereALineNeverEnds) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        QByteArray start;
    } cases[] = {
        {"status line", "HTTP/1.1 200 "},
        {"header", "HTTP/1.1 200 OK\r\nX-Long: "},
        {"chunk size", chunked + "5;"},
        {"chunk size after a chunk", chunked + "2\r\nok\r\n"},
        {"trailer", chunked + "0\r\nX-Sum: "},
    };
    // Pieces of a byte that is never a line feed, so the reader stays inside the line it started
    // until it gives up.
    const QByteArray piece(64 * 1024, 'z');
    for (const auto& c : cases) {
        // Default limits, so maxHeld() is the reader's own bound.
        HTTPResponseReader reader;
        QList<Event> events = reader.feed(c.start);
        qint64 fed = c.start.size();
        // Up to a gigabyte, if it never stopped.
        while (!reader.done() && fed < qint64(1024) * 1024 * 1024) {
            events += reader.feed(piece);
            fed += piece.size();
            // Checked after every piece: held() must stay strictly under maxHeld() the whole time,
            // not only once the reader stops.
            ASSERT_LT(reader.held(), reader.maxHeld()) << c.name;
        }
        EXPECT_TRUE(reader.done()) << c.name;
        // The reader must give up within one piece past its bound, instead of reading on toward
        // the gigabyte cap.
        EXPECT_LE(fed, reader.maxHeld() + piece.size()) << c.name;
        // Once the reader is done after an error, it keeps nothing buffered.
        EXPECT_EQ(reader.held(), 0) << c.name;
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().kind, Event::Kind::error) << c.name;
    }
}

// A peer that answers with interim answers and nothing else meets their bound within the first
// piece, whatever its size, instead of being read until the connection's deadline.
TEST(HTTPResponseReader, AnEndlessRunOfInterimAnswersEnds) {
    for (const QByteArray& interim :
         {QByteArray("HTTP/1.1 100 Continue\r\n\r\n"),
          "HTTP/1.1 103 Early Hints\r\nLink: </" + QByteArray(4000, 'a') + ">\r\n\r\n"}) {
        HTTPResponseReader reader;
        // Enough copies to pass 64 KiB per piece. For the 25-byte 100 Continue that is 65536 / 25
        // + 1 = 2622 copies, or 65550 bytes. For the 4039-byte Early Hints answer it is 65536 /
        // 4039 + 1 = 17 copies.
        const QByteArray piece = interim.repeated(64 * 1024 / interim.size() + 1);
        QList<Event> events;
        qint64 fed = 0;
        // Capped at 256 MiB, so a reader that never stopped fails the expectations below instead
        // of looping forever.
        while (!reader.done() && fed < qint64(256) * 1024 * 1024) {
            events += reader.feed(piece);
            fed += piece.size();
        }
        EXPECT_TRUE(reader.done()) << interim.left(12).constData();
        EXPECT_LE(fed, reader.maxHeld() + piece.size()) << interim.left(12).constData();
        // The interim answers produce no events of their own here: the single event is the error,
        // so none of them reached the caller as a head.
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first().kind, Event::Kind::error);
    }
}
