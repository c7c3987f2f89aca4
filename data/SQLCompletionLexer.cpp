/*
 * Cuts SQL text into tokens for completion: comments, strings, quoted identifiers, dollar-quoted
 * bodies, numbers, identifiers and symbols, each with its UTF-16 range, its text and whether it
 * was closed. tokens() builds a Lexer over a TextClusters view, so every position the scanner
 * handles is a user-perceived character index, not a code unit; only add() converts indices to
 * UTF-16 offsets. run() calls next() in a loop, and each branch returns the index just past what
 * it consumed, so the scan moves forward. Whitespace produces no token, and an unclosed comment,
 * string or quoted body runs to the end of the text with terminated set to false.
 */
#include "data/SQLCompletionLexer.h"

#include "data/TextClusters.h"

namespace vorn::SQLCompletionLexer {
namespace {

// The literal's trailing NUL is also iterated by both loops over this list, which is why they skip
// 0.
constexpr char16_t operatorList[] = u"+-*/<>=~!@#%^&|?";

// True when c is one of the listed operator characters; the terminating NUL never matches.
bool isOperator(char16_t c) {
    for (const char16_t o : operatorList) {
        if (o != 0 && o == c)
            return true;
    }
    return false;
}

class Lexer {
public:
    // n_ counts clusters, not UTF-16 code units.
    explicit Lexer(QStringView text) : chars_(text), n_(chars_.count()) {}

    // Call once: the collected tokens are moved out at the end.
    QList<SQLToken> run() {
        qsizetype t = 0;
        while (t < n_)
            t = next(t);
        return std::move(tokens_);
    }

private:
    bool is(qsizetype i, char16_t c) const { return chars_.is(i, c); }

    bool startsComment(qsizetype i) const {
        return (is(i, '-') && is(i + 1, '-')) || (is(i, '/') && is(i + 1, '*'));
    }

    // Only a one-unit cluster counts, so an operator character carrying a combining mark is not an
    // operator; an index past the end yields false, which ends an operator run at the text's end.
    bool isOperatorChar(qsizetype i) const {
        return i < n_ && chars_.end(i) - chars_.start(i) == 1 &&
               isOperator(chars_.text()[chars_.start(i)].unicode());
    }

    // Converts cluster indices [from, to) to UTF-16 offsets for both the range and the text, and
    // returns to so each branch of next() can end with return add(...).
    qsizetype add(SQLToken::Kind kind, qsizetype from, qsizetype to, bool terminated = true) {
        const qsizetype lower = chars_.start(from);
        const qsizetype upper = chars_.start(to);
        tokens_.append(
            {kind, {lower, upper}, chars_.text().sliced(lower, upper - lower), terminated});
        return to;
    }

    qsizetype next(qsizetype t) {
        using Kind = SQLToken::Kind;
        if (chars_.isWhiteSpace(t))
            return t + 1;
        // Line comment: runs up to, but not including, the line break, and counts as terminated
        // only when a break was found.
        if (is(t, '-') && is(t + 1, '-')) {
            qsizetype j = t + 2;
            while (j < n_ && !chars_.isLineBreak(j))
                ++j;
            return add(Kind::comment, t, j, j < n_);
        }
        if (is(t, '/') && is(t + 1, '*'))
            return blockComment(t);
        if (is(t, '\''))
            return string(t);
        if (is(t, '"'))
            return quotedIdentifier(t);
        if (is(t, '$'))
            return dollar(t);
        if (chars_.isNumber(t))
            return number(t);
        // After the first character "$" is allowed, so "a$b" is one identifier.
        if (chars_.isLetter(t) || is(t, '_')) {
            qsizetype j = t + 1;
            while (j < n_ && (chars_.isLetter(j) || chars_.isNumber(j) || is(j, '_') || is(j, '$')))
                ++j;
            return add(Kind::identifier, t, j);
        }
        for (const char16_t c : {u'.', u',', u'(', u')', u';', u'[', u']'}) {
            if (is(t, c))
                return add(Kind::symbol, t, t + 1);
        }
        // "::" is a single symbol; a lone ":" is another.
        if (is(t, ':'))
            return add(Kind::symbol, t, is(t + 1, ':') ? t + 2 : t + 1);
        // Consecutive operator characters form one symbol, e.g. "<=" or "<>".
        if (isOperatorChar(t)) {
            qsizetype j = t + 1;
            while (isOperatorChar(j) && !startsComment(j))
                ++j;
            return add(Kind::symbol, t, j);
        }
        // Any other character becomes a one-character symbol.
        return add(Kind::symbol, t, t + 1);
    }

    qsizetype blockComment(qsizetype t) {
        int depth = 0;
        qsizetype j = t;
        while (j < n_) {
            if (is(j, '/') && is(j + 1, '*')) {
                ++depth;
                j += 2;
            } else if (is(j, '*') && is(j + 1, '/')) {
                j += 2;
                if (depth == 1)
                    return add(SQLToken::Kind::comment, t, j);
                --depth;
            } else {
                ++j;
            }
        }
        return add(SQLToken::Kind::comment, t, n_, false);
    }

    // For E'...' strings the previous token must be the identifier "e" or "E" ending exactly where
    // the quote starts, so "E '\n'" with a space is a plain string.
    bool escapeMode(qsizetype quote) const {
        if (tokens_.isEmpty())
            return false;
        const SQLToken& last = tokens_.constLast();
        return last.kind == SQLToken::Kind::identifier &&
               last.range.upperBound == chars_.start(quote) &&
               (last.text == u"e" || last.text == u"E");
    }

    // A doubled quote stays inside the literal; in escape mode a backslash also skips the
    // following character, clamped to the end.
    qsizetype string(qsizetype t) {
        const bool escape = escapeMode(t);
        qsizetype j = t + 1;
        while (j < n_) {
            if (escape && is(j, '\\')) {
                j = std::min(j + 2, n_);
            } else if (is(j, '\'')) {
                if (!is(j + 1, '\''))
                    return add(SQLToken::Kind::string, t, j + 1);
                j += 2;
            } else {
                ++j;
            }
        }
        return add(SQLToken::Kind::string, t, n_, false);
    }

    // A doubled "" stays inside the identifier.
    qsizetype quotedIdentifier(qsizetype t) {
        qsizetype j = t + 1;
        while (j < n_) {
            if (is(j, '"')) {
                if (!is(j + 1, '"'))
                    return add(SQLToken::Kind::quotedIdentifier, t, j + 1);
                j += 2;
            } else {
                ++j;
            }
        }
        return add(SQLToken::Kind::quotedIdentifier, t, n_, false);
    }

    // "$" may open a dollar-quote tag ($$ or $name$), start a positional parameter, or stand
    // alone: "$fn$" goes to dollarQuote, "$12" is a number, and "$x" with no second "$" gives the
    // symbol "$" and then the identifier x.
    qsizetype dollar(qsizetype t) {
        using Kind = SQLToken::Kind;
        qsizetype j = t + 1;
        if (j < n_ && (chars_.isLetter(j) || is(j, '_'))) {
            while (j < n_ && (chars_.isLetter(j) || chars_.isNumber(j) || is(j, '_')))
                ++j;
        }
        if (is(j, '$'))
            return dollarQuote(t, j + 1);
        if (t + 1 < n_ && chars_.isNumber(t + 1)) {
            j = t + 1;
            while (j < n_ && chars_.isNumber(j))
                ++j;
            return add(Kind::number, t, j);
        }
        return add(Kind::symbol, t, t + 1);
    }

    // A body opened by the tag made of characters [t, bodyStart).
    qsizetype dollarQuote(qsizetype t, qsizetype bodyStart) {
        // The tag is searched for by code units and accepted only when both its ends fall on
        // cluster boundaries; otherwise the search resumes one unit later, so a "$" carrying a
        // combining mark cannot close the body.
        const QStringView text = chars_.text();
        const QStringView tag =
            text.sliced(chars_.start(t), chars_.start(bodyStart) - chars_.start(t));
        qsizetype from = chars_.start(bodyStart);
        while (true) {
            const qsizetype found = text.indexOf(tag, from);
            if (found < 0)
                return add(SQLToken::Kind::dollarQuote, t, n_, false);
            const qsizetype close = found + tag.size();
            if (chars_.isBoundary(found) && chars_.isBoundary(close))
                return add(SQLToken::Kind::dollarQuote, t, chars_.indexAtOrAfter(close));
            from = found + 1;
        }
    }

    // Underscores may sit in the digit run (1_000). A fraction needs a digit after the dot and an
    // exponent needs a digit, optionally signed, or they are left for later tokens: "12e" gives
    // number "12" and identifier "e", while "1.5e-3" is one number.
    qsizetype number(qsizetype t) {
        qsizetype j = t + 1;
        while (j < n_ && (chars_.isNumber(j) || is(j, '_')))
            ++j;
        if (is(j, '.') && j + 1 < n_ && chars_.isNumber(j + 1)) {
            j += 2;
            while (j < n_ && chars_.isNumber(j))
                ++j;
        }
        if ((is(j, 'e') || is(j, 'E')) && j + 1 < n_) {
            const bool digit = chars_.isNumber(j + 1);
            const bool signedDigit =
                (is(j + 1, '+') || is(j + 1, '-')) && j + 2 < n_ && chars_.isNumber(j + 2);
            if (digit || signedDigit) {
                j += digit ? 2 : 3;
                while (j < n_ && chars_.isNumber(j))
                    ++j;
            }
        }
        return add(SQLToken::Kind::number, t, j);
    }

    TextClusters chars_;
    qsizetype n_;
    QList<SQLToken> tokens_;
};

} // namespace

// Built once, on first call, from the same list the lexer uses, leaving out the NUL terminator.
const QSet<QChar>& operatorChars() {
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

QList<SQLToken> tokens(QStringView text) {
    return Lexer(text).run();
}

} // namespace vorn::SQLCompletionLexer
