/*
 * Finds grapheme-cluster boundaries cheaply. CharacterBoundaries handles pure ASCII by rule (each
 * unit is a character except CR LF) and runs QTextBoundaryFinder only over windows around
 * non-ASCII runs. It records their inner boundaries and window ends in one ascending vector that
 * next() and isBoundary() consult only near non-ASCII text. TextClusters records each cluster
 * start by stepping with next(). The free functions give code-point ordering and NFC keys,
 * skipping normalisation for ASCII.
 */
#include "data/text/TextClusters.h"

#include "data/text/CodePoint.h"

#include <QChar>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace vorn {

CharacterBoundaries::CharacterBoundaries(QStringView text) : text_(text) {
    const char16_t* u = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (u[i] < 0x80) {
            ++i;
            continue;
        }
        // The window: the run of non-ASCII units with the ASCII character on each side, which
        // may join it (a base letter before combining marks, a prepended mark before a letter).
        qsizetype runEnd = i;
        while (runEnd < n && u[runEnd] >= 0x80)
            ++runEnd;
        const qsizetype windowStart = i > 0 ? i - 1 : i;
        const qsizetype windowEnd = std::min(n, runEnd + 1);
        // The previous window may have ended on this window's first character; this one
        // decides what follows it.
        while (!windowBoundaries_.empty() && windowBoundaries_.back() > windowStart)
            windowBoundaries_.pop_back();
        const QString window = text.sliced(windowStart, windowEnd - windowStart).toString();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
        // b > 0 skips the window start and b < size skips the window end, which is pushed
        // explicitly below.
        for (qsizetype b = finder.toNextBoundary(); b > 0 && b < window.size();
             b = finder.toNextBoundary())
            windowBoundaries_.push_back(windowStart + b);
        // A CR closing the window still pairs with the LF after it.
        const bool crlf =
            windowEnd > runEnd && u[runEnd] == '\r' && windowEnd < n && u[windowEnd] == '\n';
        // The window end is recorded as a boundary unless its closing ASCII unit is a CR followed
        // by LF; then the boundary moves past the LF.
        windowBoundaries_.push_back(crlf ? windowEnd + 1 : windowEnd);
        i = windowEnd;
    }
}

// Returns the smallest recorded boundary after p, or the text end when none is recorded.
qsizetype CharacterBoundaries::nextInWindow(qsizetype p) const {
    const auto it = std::upper_bound(windowBoundaries_.begin(), windowBoundaries_.end(), p);
    return it == windowBoundaries_.end() ? size() : *it;
}

bool CharacterBoundaries::isBoundary(qsizetype offset) const {
    if (offset <= 0 || offset >= size())
        return offset == 0 || offset == size();
    const auto nonAscii = [&](qsizetype i) { return i >= 0 && text_[i].unicode() >= 0x80; };
    // Offsets next to a non-ASCII run were decided by the boundary finder.
    if (nonAscii(offset) || nonAscii(offset - 1) || nonAscii(offset - 2))
        return std::binary_search(windowBoundaries_.begin(), windowBoundaries_.end(), offset);
    // Between ASCII units every offset is a boundary except the one between CR and LF.
    return !(text_[offset - 1] == u'\r' && text_[offset] == u'\n');
}

char32_t CharacterBoundaries::firstScalar(qsizetype p) const {
    return codePointAt(text_, p);
}

bool CharacterBoundaries::isWhiteSpaceScalar(qsizetype p) const {
    const char32_t c = firstScalar(p);
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return QChar::isSpace(c);
}

bool CharacterBoundaries::isLetterScalar(qsizetype p) const {
    const char32_t c = firstScalar(p);
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return QChar::isLetter(c);
}

bool CharacterBoundaries::isNumberScalar(qsizetype p) const {
    const char32_t c = firstScalar(p);
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return QChar::isNumber(c);
}

// starts_ ends with text.size() as a sentinel, so end(i) works for the last cluster and an empty
// text has a count of 0.
TextClusters::TextClusters(QStringView text) : text_(text), boundaries_(text) {
    starts_.reserve(size_t(text.size()) + 1);
    for (qsizetype p = 0; p < text.size(); p = boundaries_.next(p))
        starts_.push_back(p);
    starts_.push_back(text.size());
}

// UTF-16 order matches code-point order except that surrogates (D800 to DFFF) sort below E000 to
// FFFF. When both units are at least D800, E000 to FFFF moves down to D800 to F7FF and surrogates
// move up to F800 to FFFF. Example: U+FF21 against U+1F600 (high unit D83D) becomes F721 against
// F83D, giving -1.
int compareCodePoints(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    // With equal common units, the shorter text sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool isPlainAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QString lowerKey(QStringView name) {
    QString lower = name.toString().toLower();
    // Lower-casing comes before NFC; pure ASCII needs no composition and skips it.
    return isPlainAscii(lower) ? lower : lower.normalized(QString::NormalizationForm_C);
}

QString composed(const QString& text) {
    return isPlainAscii(text) ? text : text.normalized(QString::NormalizationForm_C);
}

} // namespace vorn
