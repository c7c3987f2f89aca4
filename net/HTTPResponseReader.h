#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>

#include <algorithm>

namespace vorn {

// Reads one HTTP/1.x answer from the bytes a connection brings, in whatever pieces they come:
// its head (interim 1xx answers skipped, a bounded number within the head's budget), its body
// decoded from Content-Length, chunked transfer coding or the end of the connection (a head that
// names both a length and a transfer coding is refused), then its end or an error. It does no I/O.
//
// It keeps only what it cannot parse yet: the start of a head line, chunk-size line or trailer
// line. Each of those has a limit, checked whether or not its line feed has come, so once feed()
// returns it holds fewer than maxHeld() bytes; while it parses, at most that plus the piece fed.
// Bytes after the end of the answer are dropped.
class HTTPResponseReader {
    Q_DECLARE_TR_FUNCTIONS(HTTPResponseReader)
public:
    struct Limits {
        // The status lines and headers of an answer with the interim answers before it, and the
        // trailer section of a chunked body.
        qsizetype headBytes = 64 * 1024;
        // One chunk-size or trailer line.
        qsizetype lineBytes = 8 * 1024;
        // Interim (1xx) answers before the real one: a server sends one or two.
        int interimAnswers = 32;
    };

    struct Head {
        int status = 0;
        QByteArray reason;
        QList<QPair<QByteArray, QByteArray>> headers; // as sent, in order, names and values trimmed
        qint64 contentLength = -1;                    // when the body is framed by a Content-Length
        friend bool operator==(const Head&, const Head&) = default;
    };

    enum class Failure {
        malformed, // not HTTP, or past a limit
        cutShort,  // the connection ended before the answer did
    };

    struct Event {
        enum class Kind { head, body, end, error };
        Kind kind = Kind::end;
        Head head;        // for head
        QByteArray bytes; // for body
        Failure failure = Failure::malformed;
        QString text; // for error: what the user is told
        friend bool operator==(const Event&, const Event&) = default;
    };

    // An answer to a HEAD request has no body whatever its headers say.
    explicit HTTPResponseReader(bool bodiless = false);
    HTTPResponseReader(bool bodiless, Limits limits);

    // Parses `bytes` after those fed before; consecutive body bytes come as one event.
    QList<Event> feed(QByteArrayView bytes);
    // The connection ended: the end of a body that runs until then, otherwise an error.
    QList<Event> peerClosed();

    const Limits& limits() const { return limits_; }
    // Bytes taken but not parsed yet.
    qsizetype held() const { return in_.size(); }
    // What held() stays below once feed() has returned.
    qsizetype maxHeld() const { return std::max(limits_.headBytes, limits_.lineBytes); }
    // The answer ended or failed; nothing more is read.
    bool done() const { return stage_ == Stage::done; }

private:
    enum class Stage { status, headers, body, done };
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkStage { size, data, dataEnd, trailer };
    enum class Line { taken, wait, tooLong };

    // Takes the next line (without its CR LF) from `view` at `at_` into `line` if it has come and
    // is no longer than `limit` bytes with its line feed.
    Line takeLine(QByteArrayView view, qsizetype limit, QByteArrayView& line);
    void parse(QByteArrayView view, QList<Event>& events);
    bool parseStatus(QByteArrayView view, QList<Event>& events);
    bool parseHeaders(QByteArrayView view, QList<Event>& events);
    bool headComplete(QList<Event>& events);
    bool parseChunked(QByteArrayView view, QList<Event>& events);
    void deliver(QByteArrayView bytes, QList<Event>& events);
    void end(QList<Event>& events);
    void headTooLarge(QList<Event>& events);
    void fail(Failure failure, const QString& text, QList<Event>& events);

    bool bodiless_;
    Limits limits_;
    Stage stage_ = Stage::status;
    QByteArray in_;          // the unparsed bytes of earlier pieces
    qsizetype at_ = 0;       // where parsing is in the view of the current piece
    Head head_;              // of the answer being read
    qsizetype headUsed_ = 0; // bytes of the heads, or of the trailer section, so far
    int interimAnswers_ = 0;
    Framing framing_ = Framing::none;
    ChunkStage chunkStage_ = ChunkStage::size;
    qint64 remaining_ = 0; // of the Content-Length or of the current chunk
};

} // namespace vorn
