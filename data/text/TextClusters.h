#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace vorn {

// Boundaries between the user-perceived characters (extended grapheme clusters) of a text,
// addressed by UTF-16 offset. Plain ASCII needs no table (only CR LF joins); runs of other
// characters are cut by QTextBoundaryFinder together with their ASCII neighbours, so long SQL
// stays cheap to scan. The text must outlive this object.
class CharacterBoundaries {
public:
    explicit CharacterBoundaries(QStringView text);

    QStringView text() const { return text_; }
    qsizetype size() const { return text_.size(); }

    // The end of the character starting at offset p (p < size()).
    qsizetype next(qsizetype p) const {
        const char16_t* u = text_.utf16();
        if (u[p] < 0x80 && (p + 1 == size() || u[p + 1] < 0x80) && (p == 0 || u[p - 1] < 0x80))
            return (u[p] == '\r' && p + 1 < size() && u[p + 1] == '\n') ? p + 2 : p + 1;
        return nextInWindow(p);
    }
    // True when the character starting at p is exactly the one scalar c.
    bool is(qsizetype p, char16_t c) const {
        return p < size() && text_[p] == QChar(c) && next(p) == p + 1;
    }
    bool isBoundary(qsizetype offset) const;

    // Unicode properties of the first scalar of the character starting at p.
    char32_t firstScalar(qsizetype p) const;
    bool isWhiteSpace(qsizetype p) const {
        const char16_t c = text_.utf16()[p];
        return c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D) : isWhiteSpaceScalar(p);
    }
    bool isLetter(qsizetype p) const {
        const char16_t c = text_.utf16()[p];
        return c < 0x80 ? (c | 0x20) >= 'a' && (c | 0x20) <= 'z' : isLetterScalar(p);
    }
    bool isNumber(qsizetype p) const {
        const char16_t c = text_.utf16()[p];
        return c < 0x80 ? c >= '0' && c <= '9' : isNumberScalar(p);
    }
    // LF, CR or the CR LF pair.
    bool isLineBreak(qsizetype p) const {
        return text_[p] == u'\n' || (text_[p] == u'\r' && next(p) - p <= 2);
    }

private:
    qsizetype nextInWindow(qsizetype p) const;
    bool isWhiteSpaceScalar(qsizetype p) const;
    bool isLetterScalar(qsizetype p) const;
    bool isNumberScalar(qsizetype p) const;

    QStringView text_;
    // Boundaries found by the boundary finder around non-ASCII runs, ascending.
    std::vector<qsizetype> windowBoundaries_;
};

// A short text as an array of user-perceived characters.
class TextClusters {
public:
    explicit TextClusters(QStringView text);

    qsizetype count() const { return qsizetype(starts_.size()) - 1; }
    qsizetype start(qsizetype i) const { return starts_[size_t(i)]; }
    qsizetype end(qsizetype i) const { return starts_[size_t(i) + 1]; }
    QStringView at(qsizetype i) const { return text_.sliced(start(i), end(i) - start(i)); }
    bool is(qsizetype i, char16_t c) const { return i < count() && boundaries_.is(start(i), c); }
    bool isLetter(qsizetype i) const { return boundaries_.isLetter(start(i)); }
    bool isNumber(qsizetype i) const { return boundaries_.isNumber(start(i)); }

private:
    QStringView text_;
    CharacterBoundaries boundaries_;
    std::vector<qsizetype> starts_;
};

// Orders texts by Unicode scalar values (UTF-16 order differs from it above the surrogates).
int compareCodePoints(QStringView a, QStringView b);

// Every code unit is ASCII.
bool isPlainAscii(QStringView text);

// The lower-cased, canonically composed (NFC) form of a name: two names with the same key are
// the same name, whatever their case or Unicode composition.
QString lowerKey(QStringView name);
// The canonically composed form (NFC), cheap for ASCII.
QString composed(const QString& text);

} // namespace vorn
