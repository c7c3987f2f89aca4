/*
 * Splits SQL text into completion tokens that each cover whole user-perceived characters, using
 * the shared SQLScanning templates over a CharacterBoundaries sequence for comments, quoted text
 * and dollar tags. forEachToken builds a Lexer that walks the text once. Each token() call
 * classifies what starts at a position, hands the token to the sink through add(), and returns
 * where the next token starts. The last emitted token is kept so that a string can see whether a
 * lone E precedes it, and tokens() collects everything the sink receives.
 */
#include "data/sql/SQLCompletionLexer.h"

#include "data/sql/SQLScanning.h"
#include "data/text/TextClusters.h"

namespace vorn::SQLCompletionLexer {
namespace {

// The literal ends in a zero unit, which both loops over it skip.
constexpr char16_t operatorList[] = u"+-*/<>=~!@#%^&|?";

bool isOperator(char16_t c) {
    for (const char16_t o : operatorList) {
        if (o != 0 && o == c)
            return true;
    }
    return false;
}

// The shared SQL scanning rules read over user-perceived characters. Positions are UTF-16 offsets
// of character starts; next() steps over one user-perceived character.
class Lexer {
public:
    // sink_ holds a reference, so a Lexer must not outlive the call to forEachToken that created
    // it.
    Lexer(QStringView text, const std::function<bool(const SQLToken&)>& sink)
        : chars_(text), n_(text.size()), sink_(sink) {}

    // The loop ends at the end of the text, or as soon as a sink has returned false through add().
    void run() {
        qsizetype t = 0;
        while (t < n_ && !stopped_)
            t = token(t);
    }

private:
    // Past the end, next stays at n_, so lookaheads such as is(next(p), '-') near the end stay
    // inside the text.
    qsizetype next(qsizetype p) const { return p < n_ ? chars_.next(p) : n_; }
    bool is(qsizetype p, char16_t c) const { return chars_.is(p, c); }
    bool isLetter(qsizetype p) const { return p < n_ && chars_.isLetter(p); }
    bool isNumber(qsizetype p) const { return p < n_ && chars_.isNumber(p); }

    bool startsComment(qsizetype p) const {
        return (is(p, '-') && is(next(p), '-')) || (is(p, '/') && is(next(p), '*'));
    }

    bool isOperatorChar(qsizetype p) const {
        // next(p) == p + 1 admits only an operator character that is a whole one-unit character,
        // which is why the operator run below may advance with ++j.
        return p < n_ && isOperator(chars_.text()[p].unicode()) && next(p) == p + 1;
    }

    qsizetype add(SQLToken::Kind kind, qsizetype from, SQLScanning::Extent extent) {
        return add(kind, from, extent.end, extent.terminated);
    }

    qsizetype add(SQLToken::Kind kind, qsizetype from, qsizetype to, bool terminated = true) {
        // last_ is remembered so that escapeMode can inspect the token just before a quote.
        last_ = {kind, {from, to}, chars_.text().sliced(from, to - from), terminated};
        hasLast_ = true;
        stopped_ = !sink_(last_);
        return to;
    }

    qsizetype token(qsizetype t) {
        using Kind = SQLToken::Kind;
        // White space yields no token; the lexer simply steps past one character.
        if (chars_.isWhiteSpace(t))
            return next(t);
        const qsizetype t1 = next(t);
        if (is(t, '-') && is(t1, '-'))
            return add(Kind::comment, t, SQLScanning::lineComment(chars_, t));
        if (is(t, '/') && is(t1, '*'))
            return add(Kind::comment, t, SQLScanning::blockComment(chars_, t));
        if (is(t, '\''))
            return add(Kind::string, t, SQLScanning::quoted(chars_, t, '\'', escapeMode(t)));
        if (is(t, '"'))
            return add(Kind::quotedIdentifier, t, SQLScanning::quoted(chars_, t, '"', false));
        if (is(t, '$'))
            return dollar(t);
        if (isNumber(t))
            return number(t);
        // Keywords come out as plain identifiers; "$" may follow the first character, so "a$b" is
        // one identifier.
        if (isLetter(t) || is(t, '_')) {
            qsizetype j = t1;
            while (isLetter(j) || isNumber(j) || is(j, '_') || is(j, '$'))
                j = next(j);
            return add(Kind::identifier, t, j);
        }
        // Punctuation is taken only as a one-unit character; "::" becomes a single symbol, so
        // "a::int" gives "a", "::" and "int".
        if (t1 == t + 1) {
            switch (chars_.text()[t].unicode()) {
            case '.':
            case ',':
            case '(':
            case ')':
            case ';':
            case '[':
            case ']':
                return add(Kind::symbol, t, t1);
            case ':':
                return add(Kind::symbol, t, is(t1, ':') ? t1 + 1 : t1);
            default:
                break;
            }
        }
        if (isOperatorChar(t)) {
            qsizetype j = t1;
            while (isOperatorChar(j) && !startsComment(j))
                ++j;
            return add(Kind::symbol, t, j);
        }
        // Any other character becomes a one-character symbol.
        return add(Kind::symbol, t, t1);
    }

    bool escapeMode(qsizetype quote) const {
        if (!hasLast_)
            return false;
        const SQLToken& last = last_;
        // Only an E or e that ends exactly at the quote counts: in E'a\'b' the backslash escapes,
        // while "xE'..." starts with the identifier "xE" and so has no escapes.
        return last.kind == SQLToken::Kind::identifier && last.range.upperBound == quote &&
               (last.text == u"e" || last.text == u"E");
    }

    qsizetype dollar(qsizetype t) {
        using Kind = SQLToken::Kind;
        const qsizetype tag = SQLScanning::dollarTagEnd(
            chars_, t, [&](qsizetype p) { return isLetter(p) || is(p, '_'); },
            [&](qsizetype p) { return isLetter(p) || isNumber(p) || is(p, '_'); });
        // A tag such as "$body$" opens a body that runs to the next "$body$", or to the end of the
        // text when that tag never appears again.
        if (tag > t)
            return add(Kind::dollarQuote, t, SQLScanning::dollarBody(chars_, t, tag));
        const qsizetype t1 = t + 1;
        // "$1" becomes a number token that includes its "$".
        if (isNumber(t1)) {
            qsizetype j = t1;
            while (isNumber(j))
                j = next(j);
            return add(Kind::number, t, j);
        }
        // A "$" opening neither a tag nor a parameter is a lone symbol.
        return add(Kind::symbol, t, t1);
    }

    qsizetype number(qsizetype t) {
        qsizetype j = next(t);
        while (isNumber(j) || is(j, '_'))
            j = next(j);
        // The fraction is taken only when a digit follows the dot: "3.14" is one number, while
        // "1.x" gives "1" and then the symbol ".".
        if (is(j, '.') && isNumber(j + 1)) {
            j = next(j + 1);
            while (isNumber(j))
                j = next(j);
        }
        // "1e5" and "2E-3" are single numbers; in "1e" or "1e+" the number ends before the e,
        // which then starts an identifier.
        if (is(j, 'e') || is(j, 'E')) {
            const qsizetype j1 = j + 1;
            if (isNumber(j1)) {
                j = next(j1);
            } else if ((is(j1, '+') || is(j1, '-')) && isNumber(j1 + 1)) {
                j = next(j1 + 1);
            } else {
                return add(SQLToken::Kind::number, t, j);
            }
            while (isNumber(j))
                j = next(j);
        }
        return add(SQLToken::Kind::number, t, j);
    }

    CharacterBoundaries chars_;
    qsizetype n_;
    const std::function<bool(const SQLToken&)>& sink_;
    SQLToken last_;
    bool hasLast_ = false;
    bool stopped_ = false;
};

} // namespace

const QSet<QChar>& operatorChars() {
    // Built once on first use from the same list that isOperator scans.
    static const QSet<QChar> set = [] {
        QSet<QChar> s;
        for (const char16_t c : operatorList) {
            if (c != 0)
                s.insert(QChar(c));
        }
        return s;
    }();
    return set;
}

void forEachToken(QStringView text, const std::function<bool(const SQLToken&)>& sink) {
    Lexer(text, sink).run();
}

// Every token is kept because this sink always returns true.
QList<SQLToken> tokens(QStringView text) {
    QList<SQLToken> out;
    forEachToken(text, [&](const SQLToken& t) {
        out.append(t);
        return true;
    });
    return out;
}

} // namespace vorn::SQLCompletionLexer
