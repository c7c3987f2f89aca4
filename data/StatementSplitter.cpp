/*
 * Splits a script into statements at semicolons lying outside strings, quoted identifiers,
 * comments and dollar-quoted bodies, returning each trimmed statement with its start offset.
 * Splitter::run walks the UTF-16 units once; quoted and commented regions are jumped over by the
 * skip helpers, and ordinary() gathers words by code point. Each finished word goes to onWord(),
 * which follows a CREATE [OR REPLACE] FUNCTION|PROCEDURE header and, inside such a routine, counts
 * BEGIN ATOMIC, CASE and END so that semicolons in an atomic body do not split. significant()
 * marks non-word tokens, which end header recognition outside a routine, and emitStatement()
 * resets this per-statement state.
 */
#include "data/StatementSplitter.h"

#include <QChar>

namespace vorn::StatementSplitter {
namespace {

// The scan works on code points, as the server's lexer does: a quote followed by a combining
// mark still opens or closes a literal, so statement boundaries are where the server sees them.

char32_t codePointAt(QStringView text, qsizetype i, qsizetype& length) {
    // Returns the code point at i and sets length to its size in units; a lone surrogate comes
    // back as itself with length 1.
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    length = 1;
    return c.unicode();
}

// The code point ending just before i; i must be at least 1.
char32_t codePointBefore(QStringView text, qsizetype i) {
    const QChar c = text[i - 1];
    if (c.isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2], c);
    return c.unicode();
}

// ASCII is checked inline, other code points through Qt's Unicode tables.
bool isLetter(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return QChar::isLetter(c);
}

bool isLetterOrNumber(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return QChar::isLetterOrNumber(c);
}

bool isSpace(char16_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return QChar::isSpace(c);
}

// Case-insensitive whole-word equality.
bool equalsWord(QStringView word, QLatin1StringView keyword) {
    return word.size() == keyword.size() && word.compare(keyword, Qt::CaseInsensitive) == 0;
}

class Splitter {
public:
    explicit Splitter(QStringView text) : text_(text), size_(text.size()) {}

    QList<Statement> run() {
        qsizetype i = 0;
        while (i < size_) {
            const char16_t c = text_[i].unicode();
            if (c == '$' && wordStart_ >= 0) {
                // A dollar sign inside a name ("a$b$") is part of it, never a tag.
                ++i;
                continue;
            }
            switch (c) {
            // Each case ends the current word first, so it is classified before the token that
            // follows it.
            case '\'':
                endWord(i);
                significant();
                i = skipString(i, escapeMode(i));
                continue;
            case '"':
                endWord(i);
                significant();
                i = skipQuotedIdentifier(i);
                continue;
            case '-':
                if (i + 1 < size_ && text_[i + 1] == u'-') {
                    endWord(i);
                    i = skipLineComment(i);
                    continue;
                }
                break;
            case '/':
                if (i + 1 < size_ && text_[i + 1] == u'*') {
                    endWord(i);
                    i = skipBlockComment(i);
                    continue;
                }
                break;
            case '$':
                if (const qsizetype end = skipDollarQuote(i); end > i) {
                    endWord(i);
                    significant();
                    i = end;
                    continue;
                }
                break;
            // At depth zero the semicolon closes the statement, which does not include it; inside
            // a BEGIN ATOMIC body it falls through to ordinary() as punctuation.
            case ';':
                endWord(i);
                if (atomicDepth_ == 0) {
                    emitStatement(i);
                    segmentStart_ = i + 1;
                    ++i;
                    continue;
                }
                break;
            default:
                break;
            }
            i = ordinary(i);
        }
        // Text after the last semicolon forms a final statement unless it is blank.
        endWord(size_);
        emitStatement(size_);
        return std::move(statements_);
    }

private:
    // Routine headers: only CREATE [OR REPLACE] FUNCTION|PROCEDURE may hold a BEGIN ATOMIC body.
    enum class Head { start, create, createOr, createOrReplace, routine, other };

    // Letters, digits, "_" and "$" form one run, but only a run starting with a letter or "_" is a
    // word, so "1abc" never reaches onWord. Any other non-space character is significant; a
    // surrogate pair advances by two units.
    qsizetype ordinary(qsizetype i) {
        qsizetype length = 1;
        const char32_t c = codePointAt(text_, i, length);
        if (c == '_' || c == '$' || isLetterOrNumber(c)) {
            if (!inRun_ && (c == '_' || isLetter(c)))
                wordStart_ = i;
            inRun_ = true;
        } else {
            endWord(i);
            if (!isSpace(text_[i].unicode()))
                significant();
        }
        return i + length;
    }

    // Clears the run and passes the word [wordStart_, end) to onWord; a run with no word start
    // passes nothing.
    void endWord(qsizetype end) {
        inRun_ = false;
        if (wordStart_ < 0)
            return;
        const QStringView word = text_.sliced(wordStart_, end - wordStart_);
        wordStart_ = -1;
        onWord(word);
    }

    // The header advances one word at a time, e.g. "create or replace function" goes create,
    // createOr, createOrReplace, routine; any other word moves it to other, where it stays until
    // the statement ends.
    void onWord(QStringView w) {
        using namespace Qt::StringLiterals;
        const auto isRoutine = [&] {
            return equalsWord(w, "function"_L1) || equalsWord(w, "procedure"_L1);
        };
        switch (head_) {
        case Head::start:
            head_ = equalsWord(w, "create"_L1) ? Head::create : Head::other;
            return;
        case Head::create:
            head_ = equalsWord(w, "or"_L1) ? Head::createOr
                    : isRoutine()          ? Head::routine
                                           : Head::other;
            return;
        case Head::createOr:
            head_ = equalsWord(w, "replace"_L1) ? Head::createOrReplace : Head::other;
            return;
        case Head::createOrReplace:
            head_ = isRoutine() ? Head::routine : Head::other;
            return;
        case Head::other:
            return;
        case Head::routine:
            break;
        }
        // Within a routine a BEGIN directly followed by ATOMIC opens a body. Example: "BEGIN
        // ATOMIC SELECT CASE WHEN x THEN 1 END; END;" takes depth to 1, 2, 1, 0, so only the final
        // semicolon splits.
        if (pendingBegin_ && equalsWord(w, "atomic"_L1)) {
            ++atomicDepth_;
            pendingBegin_ = false;
            return;
        }
        pendingBegin_ = atomicDepth_ == 0 && equalsWord(w, "begin"_L1);
        // CASE expressions inside the body close with END as well.
        if (atomicDepth_ > 0 && equalsWord(w, "case"_L1))
            ++atomicDepth_;
        else if (atomicDepth_ > 0 && equalsWord(w, "end"_L1))
            --atomicDepth_;
    }

    void significant() {
        if (head_ != Head::routine)
            head_ = Head::other;
        pendingBegin_ = false;
    }

    // True when the quote follows a standalone E or e, meaning the code point before the E is not
    // a letter, digit or "_" or the E opens the text: "E'a'" and " e'a'" escape, "ONE'a'" does
    // not.
    bool escapeMode(qsizetype quote) const {
        if (quote == 0)
            return false;
        const char16_t e = text_[quote - 1].unicode();
        if (e != 'E' && e != 'e')
            return false;
        if (quote - 1 == 0)
            return true;
        const char32_t before = codePointBefore(text_, quote - 1);
        return before != '_' && !isLetterOrNumber(before);
    }

    // Returns the index just past the closing quote, or size_ when the literal is unclosed; ''
    // stays inside, and in escape mode a backslash hides the next unit.
    qsizetype skipString(qsizetype i, bool escape) const {
        qsizetype j = i + 1;
        while (j < size_) {
            const char16_t c = text_[j].unicode();
            if (escape && c == '\\') {
                j += 2;
            } else if (c == '\'') {
                if (j + 1 < size_ && text_[j + 1] == u'\'')
                    j += 2;
                else
                    return j + 1;
            } else {
                ++j;
            }
        }
        return size_;
    }

    // A doubled "" closes here and the next quote reopens at once, so the whole name is still
    // skipped.
    qsizetype skipQuotedIdentifier(qsizetype i) const {
        const qsizetype close = text_.indexOf(u'"', i + 1);
        return close < 0 ? size_ : close + 1;
    }

    // Stops at the line break without consuming it; ordinary() then treats it as space.
    qsizetype skipLineComment(qsizetype i) const {
        for (qsizetype j = i + 2; j < size_; ++j) {
            if (text_[j] == u'\n' || text_[j] == u'\r')
                return j;
        }
        return size_;
    }

    qsizetype skipBlockComment(qsizetype i) const {
        int depth = 0;
        qsizetype j = i;
        while (j < size_) {
            const char16_t c = text_[j].unicode();
            if (c == '/' && j + 1 < size_ && text_[j + 1] == u'*') {
                ++depth;
                j += 2;
            } else if (c == '*' && j + 1 < size_ && text_[j + 1] == u'/') {
                j += 2;
                if (--depth == 0)
                    return j;
            } else {
                ++j;
            }
        }
        return size_;
    }

    // The end of a dollar-quoted body opened at i, or i when no tag opens there.
    qsizetype skipDollarQuote(qsizetype i) const {
        // Tag characters are read by code point; the tag keeps both dollar signs ("$body$", or
        // "$$" for the empty tag), and an unclosed body runs to size_.
        qsizetype j = i + 1;
        while (j < size_) {
            qsizetype length = 1;
            const char32_t c = codePointAt(text_, j, length);
            if (c != '_' && !isLetterOrNumber(c))
                break;
            j += length;
        }
        if (j >= size_ || text_[j] != u'$')
            return i;
        const QStringView tag = text_.sliced(i, j + 1 - i);
        const qsizetype close = text_.indexOf(tag, j + 1);
        return close < 0 ? size_ : close + tag.size();
    }

    // Trims whitespace at both ends and adds nothing for a blank segment; the recorded offset is
    // the first non-space unit, and all header and body state is reset for the next statement.
    void emitStatement(qsizetype end) {
        qsizetype first = segmentStart_;
        while (first < end && isSpace(text_[first].unicode()))
            ++first;
        qsizetype last = end;
        while (last > first && isSpace(text_[last - 1].unicode()))
            --last;
        if (last > first)
            statements_.append({text_.sliced(first, last - first).toString(), first});
        head_ = Head::start;
        atomicDepth_ = 0;
        pendingBegin_ = false;
        wordStart_ = -1;
        inRun_ = false;
    }

    QStringView text_;
    qsizetype size_;
    // Offset just past the last splitting semicolon, where the next statement's untrimmed text
    // begins.
    qsizetype segmentStart_ = 0;
    qsizetype wordStart_ = -1; // start of the name being read, -1 outside names
    bool inRun_ = false;       // inside a run of letters, digits, "_" and "$"
    // Progress through the CREATE ... FUNCTION|PROCEDURE header of the current statement.
    Head head_ = Head::start;
    // Open BEGIN ATOMIC and CASE levels; semicolons split only at zero.
    int atomicDepth_ = 0;
    // The last word was BEGIN outside any atomic body, so an ATOMIC next opens one.
    bool pendingBegin_ = false;
    QList<Statement> statements_;
};

} // namespace

QList<Statement> split(QStringView text) {
    return Splitter(text).run();
}

// Returns the last statement starting at or before at, relying on split() returning statements in
// text order; empty when at lies before the first one. Example: in "SELECT 1; SELECT 2", at = 9
// (the space) gives "SELECT 1", since the second starts at 10.
std::optional<Statement> statement(qint64 at, QStringView text) {
    std::optional<Statement> found;
    for (Statement& s : split(text)) {
        if (s.startOffset > at)
            break;
        found = std::move(s);
    }
    return found;
}

} // namespace vorn::StatementSplitter
