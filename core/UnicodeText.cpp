/*
 * Compares strings by canonical decomposition and finds cut points that leave no partial UTF-16
 * pair or UTF-8 sequence.
 */
#include "core/UnicodeText.h"

#include <algorithm>

namespace vorn {

bool canonicallyEqual(const QString& a, const QString& b) {
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

qsizetype wholeCharactersLength(QStringView text, qsizetype length) {
    length = std::clamp<qsizetype>(length, 0, text.size());
    if (length > 0 && text[length - 1].isHighSurrogate())
        --length;
    return length;
}

qsizetype wholeUtf8Length(QByteArrayView bytes) {
    qsizetype start = bytes.size() - 1;
    // Walks back over continuation bytes to the last lead byte; e.g. "a" then E2 82, two bytes of
    // a three-byte sequence, gives start 1 and length 1. Empty input leaves start at -1 and
    // returns 0.
    while (start > 0 && (uchar(bytes[start]) & 0xC0) == 0x80)
        --start;
    if (start < 0)
        return 0;
    const uchar lead = uchar(bytes[start]);
    const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return bytes.size() - start < length ? start : bytes.size();
}

} // namespace vorn
