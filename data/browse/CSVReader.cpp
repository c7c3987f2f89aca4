#include "data/browse/CSVReader.h"

#include "data/text/TextClusters.h"

#include <QSet>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace vorn {

namespace {

constexpr qsizetype headerGuessLimit = 4096;
// How much text the whole-file pass finds character boundaries for at a time.
constexpr qsizetype boundaryPiece = 64 * 1024;

// Character boundaries of a text found one piece at a time, reading forward only. A piece ends
// just after a LF, which always ends a character, so the pieces' boundaries are the whole
// text's while the memory they take stays that of one piece.
class ForwardBoundaries {
public:
    // Pieces begin at `from` (which must start a character) and run at least `minimumPiece`
    // units, then on to the next LF.
    ForwardBoundaries(QStringView text, qsizetype from, qsizetype minimumPiece)
        : text_(text), minimumPiece_(minimumPiece), start_(from), end_(from) {}

    QStringView text() const { return text_; }

    // The end of the character starting at p (p < the text's size, never behind earlier calls'
    // pieces).
    qsizetype next(qsizetype p) {
        while (p >= end_)
            advance();
        return start_ + piece_->next(p - start_);
    }
    bool is(qsizetype p, char16_t c) {
        return p < text_.size() && text_[p] == QChar(c) && next(p) == p + 1;
    }

private:
    void advance() {
        start_ = end_;
        const qsizetype lf =
            text_.indexOf(QChar(u'\n'), std::min(text_.size(), start_ + minimumPiece_));
        end_ = lf < 0 ? text_.size() : lf + 1;
        piece_.emplace(text_.sliced(start_, end_ - start_));
    }

    QStringView text_;
    qsizetype minimumPiece_;
    qsizetype start_;
    qsizetype end_;
    std::optional<CharacterBoundaries> piece_;
};

// Matches the delimiter against the character at an offset, cheaply when it is one ASCII unit.
class DelimiterMatcher {
public:
    explicit DelimiterMatcher(QStringView delimiter)
        : ascii_(delimiter.size() == 1 && delimiter[0].unicode() < 0x80 ? delimiter[0].unicode()
                                                                        : char16_t(0)),
          composed_(ascii_ != 0 ? QString() : composed(delimiter.toString())) {}

    // The delimiter's one ASCII unit, or the quote when it has none (which stands for nothing
    // new: the quote is always looked at).
    char16_t asciiUnit() const { return ascii_ != 0 ? ascii_ : u'"'; }

    bool matches(ForwardBoundaries& b, qsizetype p, qsizetype end) const {
        if (ascii_ != 0)
            return b.is(p, ascii_);
        if (composed_.isEmpty())
            return false;
        return composed(b.text().sliced(p, end - p).toString()) == composed_;
    }

private:
    char16_t ascii_;
    QString composed_;
};

// A field's text while it is read: a run of the source text for as long as it is one (the usual
// case), its own copy once quoting splits it. Without `keep`, only whether it is empty is known.
class FieldText {
public:
    explicit FieldText(bool keep) : keep_(keep) {}

    void append(QStringView text, qsizetype from, qsizetype to) {
        if (!spilled_ && (begin_ == end_ || from == end_ || !keep_)) {
            if (begin_ == end_)
                begin_ = from;
            end_ = to;
            return;
        }
        if (!spilled_) {
            own_ = text.sliced(begin_, end_ - begin_).toString();
            spilled_ = true;
        }
        own_.append(text.sliced(from, to - from));
    }
    bool isEmpty() const { return spilled_ ? own_.isEmpty() : begin_ == end_; }
    QStringView view(QStringView text) const {
        return spilled_ ? QStringView(own_) : text.sliced(begin_, end_ - begin_);
    }
    QString toString(QStringView text) const {
        return spilled_ ? own_ : text.sliced(begin_, end_ - begin_).toString();
    }

    bool quoted = false;

private:
    bool keep_;
    bool spilled_ = false;
    qsizetype begin_ = 0;
    qsizetype end_ = 0;
    QString own_;
};

// Reads the text one record at a time, forward only, counting lines as it goes.
class RecordScanner {
public:
    RecordScanner(QStringView text, QStringView delimiter, qsizetype from, qsizetype minimumPiece,
                  qsizetype firstLine = 1)
        : text_(text), b_(text, from, minimumPiece), delimiterAt_(delimiter), line_(firstLine) {}

    struct RecordEnd {
        qsizetype next; // where the following record starts
        bool byLineEnd; // false: the text ended, so no record follows
    };

    // Reads the record starting at p, handing each field to onField in order. Every record has
    // at least one field.
    template <class OnField> RecordEnd scan(qsizetype p, bool keepText, OnField&& onField) {
        FieldText field(keepText);
        bool inQuotes = false;
        qsizetype runStart = p; // the ordinary characters not yet added to the field start here
        const auto flush = [&](qsizetype upTo) {
            if (upTo > runStart)
                field.append(text_, runStart, upTo);
        };
        const qsizetype size = text_.size();
        const char16_t* u = text_.utf16();
        while (p < size) {
            // A run of ASCII characters other than the quote, the delimiter, CR and LF means
            // nothing: an ASCII unit followed by another is one character (only CR LF joins).
            const char16_t stop = inQuotes ? u'"' : delimiterAt_.asciiUnit();
            while (p + 1 < size && u[p] < 0x80 && u[p + 1] < 0x80 && u[p] != u'"' &&
                   u[p] != u'\n' && u[p] != u'\r' && u[p] != stop)
                ++p;
            const qsizetype next = b_.next(p);
            if (inQuotes) {
                if (b_.is(p, u'"')) {
                    flush(p);
                    if (next < size && b_.is(next, u'"')) {
                        field.append(text_, p, p + 1); // one quote of the two
                        p = next + 1;
                    } else {
                        inQuotes = false;
                        p = next;
                    }
                    runStart = p;
                    continue;
                }
                if (text_[p] == u'\n' || text_[p] == u'\r')
                    ++line_;
                p = next; // delimiters and line ends are text inside quotes
                continue;
            }
            if (b_.is(p, u'"')) {
                flush(p);
                field.quoted = true;
                inQuotes = true;
                quoteOpenedOn_ = line_;
                p = runStart = next;
            } else if (delimiterAt_.matches(b_, p, next)) {
                flush(p);
                onField(std::as_const(field));
                field = FieldText(keepText);
                p = runStart = next;
            } else if (text_[p] == u'\n' || text_[p] == u'\r') {
                // LF, CR LF (one character) or a CR alone: each ends the record.
                if (next - p <= 2 && (next - p == 1 || text_[p + 1] == u'\n')) {
                    ++line_;
                    flush(p);
                    onField(std::as_const(field));
                    return RecordEnd{next, true};
                }
                ++line_;
                p = next; // a CR or LF joined with something else is an ordinary character
            } else {
                p = next;
            }
        }
        flush(size);
        onField(std::as_const(field));
        if (inQuotes)
            unclosedQuoteLine_ = quoteOpenedOn_;
        return RecordEnd{size, false};
    }

    std::optional<qsizetype> unclosedQuoteLine() const { return unclosedQuoteLine_; }
    // The physical line the scan has reached.
    qsizetype line() const { return line_; }

private:
    QStringView text_;
    ForwardBoundaries b_;
    DelimiterMatcher delimiterAt_;
    qsizetype line_;              // the physical line being read
    qsizetype quoteOpenedOn_ = 0; // the line of the quote that opened the current quoted section
    std::optional<qsizetype> unclosedQuoteLine_;
};

// Where the records begin: after one byte-order mark at the very start.
qsizetype firstOffset(QStringView text) {
    return text.startsWith(QChar(0xFEFF)) ? 1 : 0;
}

// Reads the one record of `text` that runs from `start` to `end` (the next record's start),
// handing each field and the text it lies in to onField.
template <class OnField>
void scanRecord(const CSVText& text, QStringView delimiter, qsizetype start, qsizetype end,
                OnField&& onField) {
    if (text.encoding() == CSVText::Encoding::utf16) {
        const QStringView source = QStringView(text.decoded()).first(end);
        RecordScanner(source, delimiter, start, 0).scan(start, true, [&](const FieldText& field) {
            onField(field, source);
        });
        return;
    }
    const QString piece = text.decode(start, end);
    const QStringView source(piece);
    RecordScanner(source, delimiter, 0, 0).scan(0, true, [&](const FieldText& field) {
        onField(field, source);
    });
}

// How many bytes the pieces of undecoded bytes start with; a record longer than that (a quoted
// section across many lines) is read again in a piece twice as long.
constexpr qsizetype bytePiece = 1024 * 1024;

// The C locale, so that the header guess reads numbers the same whatever the user's locale.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

QList<CSVRecord> CSVReader::parse(QStringView text, QStringView delimiter) {
    QList<CSVRecord> records;
    qsizetype p = firstOffset(text);
    RecordScanner scanner(text, delimiter, p, boundaryPiece);
    for (;;) {
        CSVRecord record;
        const auto end = scanner.scan(p, true, [&](const FieldText& field) {
            record.append(CSVField{field.toString(text), field.quoted});
        });
        records.append(std::move(record));
        if (!end.byLineEnd)
            return records;
        p = end.next;
    }
}

CSVReader::CSVReader(QString text, const Options& options)
    : CSVReader(CSVText(std::move(text)), options) {}

CSVReader::CSVReader(CSVText text, const Options& options) {
    rows_.text_ = std::move(text);
    rows_.delimiter_ = options.delimiter;
    rows_.nullToken_ = composed(options.nullToken);
    QList<qsizetype>& starts = rows_.starts_;

    if (rows_.text_.encoding() == CSVText::Encoding::utf16) {
        // One pass finds where every record starts; no field is copied.
        const QStringView source(rows_.text_.decoded());
        qsizetype p = firstOffset(source);
        RecordScanner scanner(source, options.delimiter, p, boundaryPiece);
        for (;;) {
            qsizetype fields = 0;
            bool lastFieldEmpty = true;
            const auto end = scanner.scan(p, false, [&](const FieldText& field) {
                ++fields;
                lastFieldEmpty = field.isEmpty();
            });
            if (starts.isEmpty())
                firstRecordFields_ = fields;
            starts.append(p);
            if (!end.byLineEnd) {
                // A last record of one empty field (a text ending in a line end) is no row.
                if (fields == 1 && lastFieldEmpty)
                    starts.removeLast();
                break;
            }
            p = end.next;
        }
        unclosedQuoteLine_ = scanner.unclosedQuoteLine();
    } else {
        findRecordsInBytes(options);
    }

    const CSVText& source = rows_.text_;
    if (options.hasHeader && !starts.isEmpty()) {
        const qsizetype end = starts.size() > 1 ? starts[1] : source.size();
        scanRecord(source, options.delimiter, starts.first(), end,
                   [&](const FieldText& field, QStringView in) {
                       if (header_.size() < headerFieldLimit)
                           header_.append(field.toString(in));
                   });
        starts.removeFirst();
    } else {
        // Counted while the records were found: reading the row would build all its values.
        const qsizetype count =
            starts.isEmpty() ? 1 : std::min(firstRecordFields_, headerFieldLimit);
        for (qsizetype i = 1; i <= count; ++i)
            header_.append(QStringLiteral("column%1").arg(i));
    }
    starts.squeeze();
}

void CSVReader::findRecordsInBytes(const Options& options) {
    const CSVText& text = rows_.text_;
    QList<qsizetype>& starts = rows_.starts_;
    qsizetype start = 0; // of the piece, in bytes: a record starts there
    qsizetype minimum = bytePiece;
    qsizetype line = 1;
    for (;;) {
        const qsizetype end = text.pieceEnd(start, minimum);
        const bool last = end == text.size();
        const QString piece = text.decode(start, end);
        const QStringView source(piece);
        // Where the piece's characters are one byte each, offsets in it are offsets in bytes.
        const bool byteForByte = piece.size() == end - start;
        qsizetype p = start == 0 ? firstOffset(source) : 0;
        qsizetype at = start + text.encodedSize(source.first(p)); // p in bytes
        RecordScanner scanner(source, options.delimiter, p, boundaryPiece, line);
        bool again = false;
        for (;;) {
            const qsizetype recordLine = scanner.line();
            qsizetype fields = 0;
            bool lastFieldEmpty = true;
            const auto record = scanner.scan(p, false, [&](const FieldText& field) {
                ++fields;
                lastFieldEmpty = field.isEmpty();
            });
            if (!record.byLineEnd && !last) {
                // The record runs on past the piece (a quoted line end): read it again from
                // its start in a longer piece.
                again = true;
                line = recordLine;
                break;
            }
            if (starts.isEmpty())
                firstRecordFields_ = fields;
            starts.append(at);
            if (!record.byLineEnd) {
                if (fields == 1 && lastFieldEmpty)
                    starts.removeLast();
                unclosedQuoteLine_ = scanner.unclosedQuoteLine();
                return;
            }
            at = byteForByte ? start + record.next
                             : at + text.encodedSize(source.sliced(p, record.next - p));
            p = record.next;
            if (p == source.size() && !last) {
                line = scanner.line();
                break;
            }
        }
        minimum = again ? 2 * std::max(minimum, end - at) : bytePiece;
        start = at;
    }
}

qsizetype CSVRows::rowEnd(qsizetype index) const {
    return index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
}

template <class Field>
std::optional<QString> CSVRows::value(const Field& field, QStringView source) const {
    // As in PostgreSQL's CSV, a field with a quote anywhere is never the NULL token: that is how
    // a text equal to the token is written so that it reads back as text.
    const bool isNull = !field.quoted &&
                        (nullToken_.isEmpty() ? field.isEmpty()
                                              : field.view(source) == nullToken_ ||
                                                    composed(field.toString(source)) == nullToken_);
    if (isNull)
        return std::nullopt;
    return field.toString(source);
}

CSVRow CSVRows::at(qsizetype index) const {
    return at(index, std::numeric_limits<qsizetype>::max());
}

CSVRow CSVRows::at(qsizetype index, qsizetype fieldLimit) const {
    CSVRow row;
    // The row is read again from its start: there the scan is outside quotes, as it was when
    // the row was first found, so it finds the same fields.
    scanRecord(text_, delimiter_, starts_.at(index), rowEnd(index),
               [&](const FieldText& field, QStringView source) {
                   if (row.size() < fieldLimit)
                       row.append(value(field, source));
               });
    return row;
}

CSVRows::Head CSVRows::head(qsizetype index, qsizetype limit) const {
    const qsizetype start = starts_.at(index);
    const qsizetype end = rowEnd(index);
    qsizetype stop = end - start > limit ? text_.boundaryAtOrBefore(start + limit) : end;
    if (stop < end && text_.isLineEnd(stop, end))
        stop = end; // only the row's own line end was left
    Head head;
    head.cut = stop < end;
    scanRecord(text_, delimiter_, start, stop, [&](const FieldText& field, QStringView source) {
        head.values.append(value(field, source));
    });
    if (head.cut && !head.values.isEmpty() && !head.values.last())
        head.values.last() = QString(); // the field goes on past the cut: it is no NULL
    return head;
}

CSVRows::Lines CSVRows::lines(qsizetype index) const {
    const qsizetype start = starts_.at(index);
    const qsizetype end = rowEnd(index);
    Lines lines;
    lines.first = 1 + text_.lineEnds(0, start);
    // The line end that closes the row (every row but perhaps the last has one) starts no line
    // of the row.
    const qsizetype inside = end > start ? text_.lineEnds(start, end) : 0;
    const bool closed = index + 1 < starts_.size() || (end > start && text_.lineEnds(end - 1, end));
    lines.last = lines.first + std::max<qsizetype>(0, inside - (closed ? 1 : 0));
    return lines;
}

QList<CSVRow> CSVRows::toList() const {
    QList<CSVRow> list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

bool operator==(const CSVRows& rows, const QList<CSVRow>& list) {
    if (rows.size() != list.size())
        return false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (rows.at(i) != list[i])
            return false;
    }
    return true;
}

bool CSVReader::isNumericName(const QString& name) {
    if (name.isEmpty())
        return false;
    const char16_t c = name[0].unicode();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
        return false;
    const QByteArray utf8 = name.toUtf8();
    if (utf8.contains('\0'))
        return false;
    char* end = nullptr;
    strtod_l(utf8.constData(), &end, cLocale());
    return end == utf8.constData() + utf8.size();
}

bool CSVReader::looksLikeHeader(const CSVText& text, QStringView delimiter) {
    if (text.encoding() == CSVText::Encoding::utf16)
        return looksLikeHeader(QStringView(text.decoded()), delimiter);
    // A piece long enough to hold the characters the guess reads, or the whole text. A
    // boundary inside the piece, not at its end, is the same as in the whole text.
    for (qsizetype minimum = 64 * 1024;; minimum *= 2) {
        const qsizetype end =
            minimum >= text.size() ? text.size() : text.boundaryAtOrBefore(minimum);
        const QString piece = text.decode(0, end);
        if (end == text.size())
            return looksLikeHeader(QStringView(piece), delimiter);
        const CharacterBoundaries characters(piece);
        qsizetype count = 0;
        for (qsizetype p = 0; p < piece.size() && count <= headerGuessLimit; p = characters.next(p))
            ++count;
        if (count > headerGuessLimit)
            return looksLikeHeader(QStringView(piece), delimiter);
    }
}

bool CSVReader::looksLikeHeader(QStringView text, QStringView delimiter) {
    // The first 4096 characters, cut on a character boundary: found in a prefix that holds more
    // than that (a boundary inside it is the whole text's), or in the whole text.
    for (qsizetype minimum = 16 * 1024;; minimum *= 2) {
        qsizetype end = std::min(minimum, text.size());
        if (end < text.size() && text[end].isLowSurrogate())
            --end;
        const QStringView piece = text.first(end);
        const CharacterBoundaries characters(piece);
        qsizetype cut = 0;
        qsizetype count = 0;
        for (; cut < piece.size() && count < headerGuessLimit; ++count)
            cut = characters.next(cut);
        if (end < text.size() && cut == piece.size())
            continue; // the last character may go on past the prefix
        const QList<CSVRecord> records = parse(piece.first(cut), delimiter);
        if (records.isEmpty() || records.first().isEmpty())
            return false;
        QSet<QString> seen;
        for (const CSVField& field : records.first()) {
            if (field.text.isEmpty() || isNumericName(field.text) || seen.contains(field.text))
                return false;
            seen.insert(field.text);
        }
        return true;
    }
}

} // namespace vorn
