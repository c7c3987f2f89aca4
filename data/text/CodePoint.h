#pragma once

#include <QChar>
#include <QStringView>

namespace vorn {

// The code point that starts at i, and its length in UTF-16 units. A lone surrogate stands for
// itself.
inline char32_t codePointAt(QStringView text, qsizetype i, qsizetype* length = nullptr) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        if (length)
            *length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    if (length)
        *length = 1;
    return c.unicode();
}

// The code point that ends at i (i > 0).
inline char32_t codePointBefore(QStringView text, qsizetype i) {
    const QChar c = text[i - 1];
    if (c.isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2], c);
    return c.unicode();
}

} // namespace vorn
