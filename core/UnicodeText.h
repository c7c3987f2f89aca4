#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace vorn {

// Text equality as users see it: canonically equivalent strings (a precomposed "é" and "e" with a
// combining accent) are equal.
bool canonicallyEqual(const QString& a, const QString& b);

// Where to cut `text` to at most `length` UTF-16 units without splitting a character: `length`,
// or one less where the unit before the cut is the first half of a surrogate pair.
qsizetype wholeCharactersLength(QStringView text, qsizetype length);

// The length of `bytes` without a UTF-8 sequence that a cut left incomplete at its end.
qsizetype wholeUtf8Length(QByteArrayView bytes);

} // namespace vorn
