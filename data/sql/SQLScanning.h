#pragma once

#include <QChar>
#include <QStringView>

// The lexical rules every SQL scanner of the program shares: comments (nested block comments),
// quoted literals and identifiers, dollar-quote tags and bodies. The rules are written over a
// character sequence so that the same code reads a text by code points, as the server and psql
// do, or by user-perceived characters, as the completion lexer does (CharacterBoundaries). A
// sequence offers size(), next(p) (p < size()), is(p, c), isLineBreak(p), isBoundary(offset) and
// text().
namespace vorn::SQLScanning {

// A text read by code points. Every delimiter of SQL is ASCII and no half of a surrogate pair
// equals an ASCII unit, so stepping by UTF-16 units finds exactly the delimiters a code-point
// reader finds.
class CodePoints {
public:
    explicit CodePoints(QStringView text) : text_(text), units_(text.utf16()) {}

    QStringView text() const { return text_; }
    qsizetype size() const { return text_.size(); }
    qsizetype next(qsizetype p) const { return p + 1; }
    char16_t at(qsizetype p) const { return p < size() ? units_[p] : u'\0'; }
    bool is(qsizetype p, char16_t c) const { return p < size() && units_[p] == c; }
    bool isLineBreak(qsizetype p) const { return units_[p] == '\n' || units_[p] == '\r'; }
    bool isBoundary(qsizetype) const { return true; }

private:
    QStringView text_;
    const char16_t* units_;
};

// Where a comment, literal or tag ends, and whether its closing delimiter was found.
struct Extent {
    qsizetype end = 0;
    bool terminated = true;
};

// A "--" comment at p: up to, not including, the next line break.
template <class Chars> Extent lineComment(const Chars& chars, qsizetype p) {
    const qsizetype n = chars.size();
    qsizetype j = chars.next(chars.next(p));
    while (j < n && !chars.isLineBreak(j))
        j = chars.next(j);
    return {j, j < n};
}

// A "/*" comment at p, nested as the server nests them: through its matching "*/".
template <class Chars> Extent blockComment(const Chars& chars, qsizetype p) {
    const qsizetype n = chars.size();
    int depth = 0;
    qsizetype j = p;
    while (j < n) {
        const qsizetype j1 = chars.next(j);
        if (chars.is(j, '/') && chars.is(j1, '*')) {
            ++depth;
            j = chars.next(j1);
        } else if (chars.is(j, '*') && chars.is(j1, '/')) {
            j = chars.next(j1);
            if (--depth == 0)
                return {j, true};
        } else {
            j = j1;
        }
    }
    return {n, false};
}

// A literal or quoted identifier opened by the quote character at p: a doubled quote stays
// inside; with escapes (E'...') a backslash takes the next character along.
template <class Chars>
Extent quoted(const Chars& chars, qsizetype p, char16_t quote, bool escapes) {
    const qsizetype n = chars.size();
    qsizetype j = chars.next(p);
    while (j < n) {
        const qsizetype j1 = chars.next(j);
        if (escapes && chars.is(j, '\\')) {
            j = j1 < n ? chars.next(j1) : j1;
        } else if (chars.is(j, quote)) {
            if (!chars.is(j1, quote))
                return {j1, true};
            j = chars.next(j1);
        } else {
            j = j1;
        }
    }
    return {n, false};
}

// The end of the dollar-quote tag opening at p ("$$", "$body$"), or p when none opens there. The
// tag's name starts with a character tagStart accepts (never a digit: "$1" is a parameter) and
// goes on with characters tagPart accepts.
template <class Chars, class Start, class Part>
qsizetype dollarTagEnd(const Chars& chars, qsizetype p, Start tagStart, Part tagPart) {
    const qsizetype n = chars.size();
    qsizetype j = chars.next(p);
    if (j < n && tagStart(j)) {
        j = chars.next(j);
        while (j < n && tagPart(j))
            j = chars.next(j);
    }
    return chars.is(j, '$') ? chars.next(j) : p;
}

// A dollar-quoted body whose tag is [tagStart, tagEnd): through the first place the same tag
// stands again (on character boundaries), or to the end of the text.
template <class Chars> Extent dollarBody(const Chars& chars, qsizetype tagStart, qsizetype tagEnd) {
    const QStringView text = chars.text();
    const QStringView tag = text.sliced(tagStart, tagEnd - tagStart);
    qsizetype from = tagEnd;
    while (true) {
        const qsizetype found = text.indexOf(tag, from);
        if (found < 0)
            return {chars.size(), false};
        const qsizetype close = found + tag.size();
        if (chars.isBoundary(found) && chars.isBoundary(close))
            return {close, true};
        from = found + 1;
    }
}

// One token as the server reads it.
struct Token {
    enum class Kind : quint8 {
        space,
        lineComment,
        blockComment,
        string, // '...', E'...', B'...', X'...', U&'...', with continuations on later lines
        quotedIdentifier,
        dollarQuote,
        identifier, // names and keywords, "$" included after the first character
        number,
        parameter, // $1
        symbol,    // any other single character
    };
    Kind kind = Kind::symbol;
    qsizetype begin = 0;
    qsizetype end = 0;
    // False for a comment, literal, identifier or dollar-quoted body the text ends inside of.
    bool terminated = true;
};

// Reads SQL by code points with the character classes of the server's lexer (and psql's): every
// non-ASCII character belongs to names, so "é$a$" is a name and "…E'" is no escape string.
class ServerScanner {
public:
    // How an escape string's backslashes carry over to its continuation on a later line: the
    // server keeps them; psql, which decides where a script's statements end, reads the continued
    // pieces as plain literals.
    enum class Continuation { keepsEscapes, plain };

    explicit ServerScanner(QStringView text, Continuation continuation = Continuation::keepsEscapes)
        : chars_(text), n_(text.size()), continuation_(continuation) {}

    static bool isSpace(char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
    static bool isNameStart(char16_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    }
    static bool isNamePart(char16_t c) { return isNameStart(c) || isDigit(c) || c == '$'; }

    // The token at the current position; false at the end of the text.
    bool next(Token& token) {
        if (p_ >= n_)
            return false;
        const qsizetype p = p_;
        const char16_t c = chars_.at(p);
        const bool escapes = escapeNext_;
        escapeNext_ = false;
        Token::Kind kind = Token::Kind::symbol;
        Extent extent{p + 1, true};
        if (isSpace(c)) {
            kind = Token::Kind::space;
            qsizetype j = p + 1;
            while (j < n_ && isSpace(chars_.at(j)))
                ++j;
            extent.end = j;
        } else if (c == '-' && chars_.is(p + 1, '-')) {
            kind = Token::Kind::lineComment;
            extent = lineComment(chars_, p);
        } else if (c == '/' && chars_.is(p + 1, '*')) {
            kind = Token::Kind::blockComment;
            extent = blockComment(chars_, p);
        } else if (c == '\'') {
            kind = Token::Kind::string;
            extent = string(p, escapes);
        } else if (c == '"') {
            kind = Token::Kind::quotedIdentifier;
            extent = quoted(chars_, p, '"', false);
        } else if (c == '$') {
            const qsizetype tag = dollarTagEnd(
                chars_, p, [&](qsizetype j) { return isNameStart(chars_.at(j)); },
                [&](qsizetype j) { return isNameStart(chars_.at(j)) || isDigit(chars_.at(j)); });
            if (tag > p) {
                kind = Token::Kind::dollarQuote;
                extent = dollarBody(chars_, p, tag);
            } else if (isDigit(chars_.at(p + 1))) {
                kind = Token::Kind::parameter;
                extent.end = digitsEnd(p + 1);
            }
        } else if (isNameStart(c)) {
            kind = Token::Kind::identifier;
            qsizetype j = p + 1;
            while (j < n_ && isNamePart(chars_.at(j)))
                ++j;
            extent.end = j;
            // A lone E right before a quote makes it an escape string.
            escapeNext_ = j == p + 1 && (c == 'e' || c == 'E') && chars_.is(j, '\'');
        } else if (isDigit(c) || (c == '.' && isDigit(chars_.at(p + 1)))) {
            kind = Token::Kind::number;
            extent.end = numberEnd(p);
        }
        token = {kind, p, extent.end, extent.terminated};
        p_ = extent.end;
        return true;
    }

private:
    qsizetype digitsEnd(qsizetype j) const {
        while (isDigit(chars_.at(j)))
            ++j;
        return j;
    }

    qsizetype numberEnd(qsizetype k) const {
        k = digitsEnd(k);
        if (chars_.is(k, '.') && !chars_.is(k + 1, '.'))
            k = digitsEnd(k + 1);
        if (chars_.is(k, 'e') || chars_.is(k, 'E')) {
            qsizetype e = k + 1;
            if (chars_.is(e, '+') || chars_.is(e, '-'))
                ++e;
            if (isDigit(chars_.at(e)))
                k = digitsEnd(e);
        }
        return k;
    }

    // A literal and its continuations: the server joins a literal with the next one when only
    // white space holding a line break (and line comments) stands between them.
    Extent string(qsizetype p, bool escapes) const {
        while (true) {
            const Extent piece = quoted(chars_, p, '\'', escapes);
            if (!piece.terminated)
                return piece;
            const qsizetype next = continuationQuote(piece.end);
            if (next < 0)
                return piece;
            p = next;
            escapes = escapes && continuation_ == Continuation::keepsEscapes;
        }
    }

    qsizetype continuationQuote(qsizetype k) const {
        bool sawNewline = false;
        while (k < n_) {
            const char16_t c = chars_.at(k);
            if (isSpace(c)) {
                sawNewline = sawNewline || c == '\n' || c == '\r';
                ++k;
            } else if (c == '-' && chars_.is(k + 1, '-')) {
                k = lineComment(chars_, k).end;
            } else {
                break;
            }
        }
        return sawNewline && chars_.is(k, '\'') ? k : -1;
    }

    CodePoints chars_;
    qsizetype n_;
    Continuation continuation_;
    qsizetype p_ = 0;
    bool escapeNext_ = false;
};

} // namespace vorn::SQLScanning
