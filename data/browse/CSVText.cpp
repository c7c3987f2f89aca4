/*
 * Holds a reader's text as either a decoded QString or UTF-8 or Latin 1 bytes, and gives the
 * reader the offset arithmetic it needs to walk both the same way: sizes, piece ends, safe split
 * points and line counts, all in the text's own units. For bytes, a reader takes a piece with
 * pieceEnd, moves a cut back with boundaryAtOrBefore, decodes it with decode and maps decoded
 * lengths back to byte offsets with encodedSize. The unit lambdas read a UTF-16 unit, or a byte
 * widened to char16_t, so the CR, LF and surrogate tests are written once for every encoding.
 */
#include "data/browse/CSVText.h"

#include "data/text/Utf8Validation.h"

#include <QStringDecoder>

#include <algorithm>

namespace vorn {

CSVText::CSVText(QString text) : text_(std::move(text)) {}

CSVText::CSVText(QByteArray bytes, Encoding encoding)
    : encoding_(encoding), bytes_(std::move(bytes)) {}

std::optional<CSVText> CSVText::fromUtf8(QByteArray bytes) {
    // Any invalid byte means no text at all; valid bytes go on without being checked again.
    if (firstInvalidUtf8Byte(bytes))
        return std::nullopt;
    return fromCheckedUtf8(std::move(bytes));
}

CSVText CSVText::fromCheckedUtf8(QByteArray bytes) {
    // Only a mark at offset 0 is dropped, so byte offsets count from the first byte after it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3); // at the start only: no copy, the data just moves its start
    return CSVText(std::move(bytes), Encoding::utf8);
}

CSVText CSVText::fromLatin1(QByteArray bytes) {
    return CSVText(std::move(bytes), Encoding::latin1);
}

qsizetype CSVText::size() const {
    return encoding_ == Encoding::utf16 ? text_.size() : bytes_.size();
}

QString CSVText::decode(qsizetype from, qsizetype to) const {
    // The piece is a view of the bytes, not a copy.
    const QByteArrayView piece = QByteArrayView(bytes_).sliced(from, to - from);
    if (encoding_ == Encoding::latin1)
        return QString::fromLatin1(piece);
    // A byte-order mark that starts a piece is a character of the text (a ZERO WIDTH NO-BREAK
    // SPACE), not a mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    // Stateless keeps nothing from one call to the next, so each piece has to begin and end on
    // character boundaries, as boundaryAtOrBefore and pieceEnd give them.
    return decoder.decode(piece);
}

qsizetype CSVText::encodedSize(QStringView text) const {
    if (encoding_ != Encoding::utf8)
        return text.size();
    qsizetype bytes = 0;
    // For example, U+00E9 counts 2 and U+20AC counts 3, the bytes UTF-8 needs for them.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (c.isHighSurrogate())
            bytes += 4; // with the low surrogate after it, which adds nothing
        else if (!c.isLowSurrogate())
            bytes += 3;
    }
    return bytes;
}

qsizetype CSVText::pieceEnd(qsizetype from, qsizetype minimum) const {
    // Example: with from 100 and minimum 50, and the next LF at or after 150 sitting at 172, the
    // piece ends at 173, just past the LF. With no LF, it runs to the end of the bytes.
    const qsizetype lf = bytes_.indexOf('\n', std::min(bytes_.size(), from + minimum));
    return lf < 0 ? bytes_.size() : lf + 1;
}

qsizetype CSVText::boundaryAtOrBefore(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, size());
    if (offset == 0 || offset == size())
        return offset;
    const auto unit = [&](qsizetype i) -> char16_t {
        return encoding_ == Encoding::utf16 ? text_[i].unicode() : char16_t(uchar(bytes_[i]));
    };
    if (encoding_ == Encoding::utf16) {
        if (QChar::isLowSurrogate(unit(offset)) && QChar::isHighSurrogate(unit(offset - 1)))
            --offset;
    } else if (encoding_ == Encoding::utf8) {
        // UTF-8 continuation bytes have 10 as their top two bits, so stepping back while that
        // holds lands on the first byte of the sequence.
        while (offset > 0 && (unit(offset) & 0xC0) == 0x80)
            --offset; // a continuation byte
    }
    // A cut between CR and LF would make the CR a line end of its own and the LF a second one.
    if (offset > 0 && unit(offset - 1) == u'\r' && unit(offset) == u'\n')
        --offset;
    return offset;
}

bool CSVText::isLineEnd(qsizetype from, qsizetype to) const {
    const auto unit = [&](qsizetype i) -> char16_t {
        return encoding_ == Encoding::utf16 ? text_[i].unicode() : char16_t(uchar(bytes_[i]));
    };
    if (to - from == 1)
        return unit(from) == u'\n' || unit(from) == u'\r';
    return to - from == 2 && unit(from) == u'\r' && unit(from + 1) == u'\n';
}

qsizetype CSVText::lineEnds(qsizetype from, qsizetype to) const {
    const auto count = [&](auto units, qsizetype size) {
        qsizetype lines = 0;
        for (qsizetype i = from; i < to; ++i) {
            // A CR followed by an LF is not counted, but the LF after it is, so "a\r\nb\rc\n" ends
            // three lines. A CR at to - 1 with its LF at to is counted in the range that holds the
            // LF.
            if (units[i] == '\n' || (units[i] == '\r' && (i + 1 == size || units[i + 1] != '\n')))
                ++lines;
        }
        return lines;
    };
    if (encoding_ == Encoding::utf16)
        return count(text_.utf16(), text_.size());
    return count(bytes_.constData(), bytes_.size());
}

} // namespace vorn
