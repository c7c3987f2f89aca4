#include "data/diagram/ERDText.h"

namespace vorn::ERDText {

namespace {

// Text made only of code points below U+0300 is already composed and composes with nothing, so
// it needs no normalisation (true of every plain ASCII or Latin-1 name).
bool isTriviallyComposed(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x300)
            return false;
    }
    return true;
}

} // namespace

QString canonical(const QString& text) {
    if (isTriviallyComposed(text))
        return text;
    return text.normalized(QString::NormalizationForm_C);
}

int compareCodePoints(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ua = pa[i].unicode();
        char16_t ub = pb[i].unicode();
        if (ua == ub)
            continue;
        // UTF-16 order differs from code-point order only where a surrogate (a code point above
        // U+FFFF) meets a unit in U+E000..U+FFFF: lift surrogates above that range.
        if (ua >= 0xD800 && ub >= 0xD800) {
            ua = ua >= 0xE000 ? char16_t(ua - 0x800) : char16_t(ua + 0x2000);
            ub = ub >= 0xE000 ? char16_t(ub - 0x800) : char16_t(ub + 0x2000);
        }
        return ua < ub ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equal(const QString& a, const QString& b) {
    if (a == b)
        return true;
    if (isTriviallyComposed(a) && isTriviallyComposed(b))
        return false;
    return canonical(a) == canonical(b);
}

int compare(const QString& a, const QString& b) {
    if (a == b)
        return 0;
    return compareCodePoints(canonical(a), canonical(b));
}

} // namespace vorn::ERDText
