#include "data/browse/CSVText.h"

#include "data/text/Utf8Validation.h"

#include <QStringDecoder>

#include <algorithm>

namespace vorn {

CSVText::CSVText(QString text) : text_(std::move(text)) {}

CSVText::CSVText(QByteArray bytes, Encoding encoding)
    : encoding_(encoding), bytes_(std::move(bytes)) {}

std::optional<CSVText> CSVText::fromUtf8(QByteArray bytes) {
    if (firstInvalidUtf8Byte(bytes))
        return std::nullopt;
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
    const QByteArrayView piece = QByteArrayView(bytes_).sliced(from, to - from);
    if (encoding_ == Encoding::latin1)
        return QString::fromLatin1(piece);
    // A byte-order mark that starts a piece is a character of the text (a ZERO WIDTH NO-BREAK
    // SPACE), not a mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder.decode(piece);
}

qsizetype CSVText::encodedSize(QStringView text) const {
    if (encoding_ != Encoding::utf8)
        return text.size();
    qsizetype bytes = 0;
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
    const qsizetype lf = bytes_.indexOf('\n', std::min(bytes_.size(), from + minimum));
    return lf < 0 ? bytes_.size() : lf + 1;
}

} // namespace vorn
