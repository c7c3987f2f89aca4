/*
 * The constructor fills starts_ with the UTF-16 offset where each character begins plus a final
 * entry equal to the text's length, and the other methods read character properties or map offsets
 * through that sorted list. ASCII units become one character each, except that CR LF joins, while
 * runs of non-ASCII units are cut by QTextBoundaryFinder. lowerKey() and composed() apply NFC only
 * when the text has a non-ASCII unit.
 */
#include "data/TextClusters.h"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace vorn {

// Empty text gives true; only checks that each unit is below 0x80.
bool isPlainAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

TextClusters::TextClusters(QStringView text) : text_(text) {
    const qsizetype n = text.size();
    starts_.reserve(size_t(n) + 1);
    qsizetype i = 0;
    while (i < n) {
        if (text[i].unicode() < 0x80) {
            starts_.push_back(i);
            i += (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            continue;
        }
        // A run of non-ASCII units is cut in context: the ASCII character on each side may join
        // it (a base letter before combining marks, a prepended mark before a letter).
        qsizetype runEnd = i;
        while (runEnd < n && text[runEnd].unicode() >= 0x80)
            ++runEnd;
        qsizetype windowStart = i;
        // The previous character is pulled in only when it is a single unit, its start being i -
        // 1, so a CR LF before the run stays intact; its start is popped because the finder
        // decides whether it joins the run.
        if (!starts_.empty() && starts_.back() == i - 1) {
            windowStart = i - 1;
            starts_.pop_back();
        }
        // One unit after the run is included too; its start is recorded only if the finder places
        // a boundary before it.
        const qsizetype windowEnd = std::min(n, runEnd + 1);
        const QString window = text.sliced(windowStart, windowEnd - windowStart).toString();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
        starts_.push_back(windowStart);
        // Boundary 0 was pushed just above and the window's end is left to the next iteration or
        // the final entry, so only inner boundaries are added.
        for (qsizetype b = finder.toNextBoundary(); b > 0 && b < window.size();
             b = finder.toNextBoundary())
            starts_.push_back(windowStart + b);
        // Example: "é\r\n" yields starts 0 and 1, and the LF at 2 is skipped, giving the
        // characters "é" and "\r\n".
        i = windowEnd;
        // A CR closing the window still pairs with the LF after it.
        if (windowEnd > runEnd && text[runEnd] == u'\r' && windowEnd < n &&
            text[windowEnd] == u'\n')
            ++i;
    }
    // Final entry: end(count() - 1) and start(count()) read it.
    starts_.push_back(n);
}

// A surrogate pair is decoded only when both halves lie inside character i; otherwise the single
// unit is returned.
char32_t TextClusters::first(qsizetype i) const {
    const qsizetype s = start(i);
    const QChar c = text_[s];
    if (c.isHighSurrogate() && s + 1 < end(i) && text_[s + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text_[s + 1]);
    return c.unicode();
}

bool TextClusters::isWhiteSpace(qsizetype i) const {
    const char32_t c = first(i);
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return QChar::isSpace(c);
}

bool TextClusters::isLetter(qsizetype i) const {
    const char32_t c = first(i);
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return QChar::isLetter(c);
}

bool TextClusters::isNumber(qsizetype i) const {
    const char32_t c = first(i);
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return QChar::isNumber(c);
}

bool TextClusters::isLineBreak(qsizetype i) const {
    const QStringView c = at(i);
    return c == u"\n" || c == u"\r" || c == u"\r\n";
}

// The search leaves out the final entry, so an offset past the last character start gives count().
// Example: starts {0, 1, 3, 4} and offset 2 give index 2.
qsizetype TextClusters::indexAtOrAfter(qsizetype offset) const {
    const auto it = std::lower_bound(starts_.begin(), starts_.end() - 1, offset);
    return qsizetype(it - starts_.begin());
}

// The final entry is searched as well, so the text's length counts as a boundary.
bool TextClusters::isBoundary(qsizetype offset) const {
    return std::binary_search(starts_.begin(), starts_.end(), offset);
}

} // namespace vorn

namespace vorn {

// NFC runs only for non-ASCII text, since ASCII is already composed.
QString lowerKey(QStringView name) {
    QString lower = name.toString().toLower();
    return isPlainAscii(lower) ? lower : lower.normalized(QString::NormalizationForm_C);
}

QString composed(const QString& text) {
    return isPlainAscii(text) ? text : text.normalized(QString::NormalizationForm_C);
}

} // namespace vorn
