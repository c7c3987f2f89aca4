#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace vorn {

// A text cut into user-perceived characters (extended grapheme clusters). Runs of ASCII are cut
// directly (only CR LF joins); the rest goes through QTextBoundaryFinder, so long plain SQL stays
// cheap. The text must outlive this object.
class TextClusters {
public:
    explicit TextClusters(QStringView text);

    QStringView text() const { return text_; }
    qsizetype count() const { return qsizetype(starts_.size()) - 1; }
    // UTF-16 offset where character i starts; start(count()) is the text's length.
    qsizetype start(qsizetype i) const { return starts_[size_t(i)]; }
    qsizetype end(qsizetype i) const { return starts_[size_t(i) + 1]; }
    QStringView at(qsizetype i) const { return text_.sliced(start(i), end(i) - start(i)); }

    // True when character i is exactly the one scalar c (a quote with a combining mark is not).
    bool is(qsizetype i, char16_t c) const {
        return i < count() && end(i) - start(i) == 1 && text_[start(i)] == QChar(c);
    }
    // Unicode properties of the character's first scalar.
    char32_t first(qsizetype i) const;
    bool isWhiteSpace(qsizetype i) const;
    bool isLetter(qsizetype i) const;
    bool isNumber(qsizetype i) const;
    // LF, CR or the CR LF pair.
    bool isLineBreak(qsizetype i) const;
    // The index of the first character starting at or after the UTF-16 offset `offset`.
    qsizetype indexAtOrAfter(qsizetype offset) const;

    // True when the UTF-16 offset falls between two characters (or at either end).
    bool isBoundary(qsizetype offset) const;

private:
    QStringView text_;
    std::vector<qsizetype> starts_;
};

// Cheap check for the fast paths: every code unit is printable ASCII or a tab/line break.
bool isPlainAscii(QStringView text);

} // namespace vorn

namespace vorn {

// The lower-cased, canonically composed (NFC) form of a name: two names with the same key are
// the same name, whatever their case or Unicode composition.
QString lowerKey(QStringView name);
// The canonically composed form (NFC), cheap for ASCII.
QString composed(const QString& text);

} // namespace vorn
