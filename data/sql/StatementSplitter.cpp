/*
 * Splits SQL text into statements by walking the tokens of a server-style scanner and cutting at
 * each ";" that sits at parenthesis depth zero and outside a BEGIN ATOMIC body. Splitter keeps the
 * scan state: where the current segment starts, the parenthesis and atomic depths, and a small
 * state machine over the leading words that recognises CREATE [OR REPLACE] FUNCTION|PROCEDURE, the
 * only head in which BEGIN ATOMIC is counted. Emitting a statement resets that state, and the
 * segment left when the scanner runs out is emitted last. statement() reuses split() and keeps the
 * last statement starting at or before the offset.
 */
#include "data/sql/StatementSplitter.h"

#include "data/sql/SQLScanning.h"

#include <QChar>

namespace vorn::StatementSplitter {
namespace {

using SQLScanning::Token;

// Checks one UTF-16 unit: the ASCII fast path accepts the space and the units 0x09 through 0x0D
// (tab, LF, VT, FF, CR), and anything else goes to QChar::isSpace.
bool isSpace(char16_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return QChar::isSpace(c);
}

bool equalsWord(QStringView word, QLatin1StringView keyword) {
    return word.size() == keyword.size() && word.compare(keyword, Qt::CaseInsensitive) == 0;
}

// Reads the text as psql does (code points, the server's character classes) and ends a statement
// where psql would send it: at a ";" outside parentheses and outside a BEGIN ATOMIC routine body.
class Splitter {
public:
    explicit Splitter(QStringView text)
        : text_(text), scanner_(text, SQLScanning::ServerScanner::Continuation::plain) {}

    QList<Statement> run() {
        Token token;
        while (scanner_.next(token)) {
            switch (token.kind) {
            case Token::Kind::space:
            case Token::Kind::lineComment:
            case Token::Kind::blockComment:
                break;
            case Token::Kind::identifier:
                onWord(text_.sliced(token.begin, token.end - token.begin));
                break;
            case Token::Kind::symbol:
                onSymbol(text_[token.begin].unicode(), token.begin);
                break;
            default:
                significant();
                break;
            }
        }
        // The text after the last top-level ";" is emitted even without a terminator; a blank tail
        // adds nothing.
        emitStatement(text_.size());
        return std::move(statements_);
    }

private:
    // Routine headers: only CREATE [OR REPLACE] FUNCTION|PROCEDURE may hold a BEGIN ATOMIC body.
    enum class Head { start, create, createOr, createOrReplace, routine, other };

    void onSymbol(char16_t c, qsizetype at) {
        switch (c) {
        case ';':
            // Returning here skips significant(); emitStatement has already reset the head.
            // segmentStart_ moves past the ";" so it belongs to neither statement.
            if (parenDepth_ == 0 && atomicDepth_ == 0) {
                emitStatement(at);
                segmentStart_ = at + 1;
                return;
            }
            break;
        case '(':
            ++parenDepth_;
            break;
        case ')':
            // A stray ")" is the server's error to report; it opens nothing here.
            if (parenDepth_ > 0)
                --parenDepth_;
            break;
        default:
            break;
        }
        // Any symbol ends a head that is not yet a routine, so "CREATE (" is never a routine. In a
        // routine it only disarms a pending BEGIN, so "BEGIN ; ATOMIC" opens nothing.
        significant();
    }

    void onWord(QStringView w) {
        using namespace Qt::StringLiterals;
        const auto isRoutine = [&] {
            return equalsWord(w, "function"_L1) || equalsWord(w, "procedure"_L1);
        };
        // Words before the routine keyword only advance the head and return. Example: CREATE OR
        // REPLACE PROCEDURE goes start, create, createOr, createOrReplace, routine; later words
        // fall through to the body logic below.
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
        // Inside parentheses (parameter lists, default values) these words open no body.
        if (parenDepth_ > 0) {
            pendingBegin_ = false;
            return;
        }
        // ATOMIC counts only as the next word after BEGIN. Spaces and comments may come between
        // them, because neither clears the flag, but any other token does.
        if (pendingBegin_ && equalsWord(w, "atomic"_L1)) {
            ++atomicDepth_;
            pendingBegin_ = false;
            return;
        }
        // Trace of "BEGIN ATOMIC SELECT CASE WHEN x THEN 1 END; END": depth goes to 1 at ATOMIC, 2
        // at CASE, back to 1 at the first END, so that ";" stays inside, and 0 at the last END. A
        // BEGIN inside a body arms nothing.
        pendingBegin_ = atomicDepth_ == 0 && equalsWord(w, "begin"_L1);
        // CASE expressions inside the body close with END as well.
        if (atomicDepth_ > 0 && equalsWord(w, "case"_L1))
            ++atomicDepth_;
        else if (atomicDepth_ > 0 && equalsWord(w, "end"_L1))
            --atomicDepth_;
    }

    // Runs for every token other than spaces, comments and words; once the head is a routine it
    // stays one until the statement ends.
    void significant() {
        if (head_ != Head::routine)
            head_ = Head::other;
        pendingBegin_ = false;
    }

    // The trimmed start becomes startOffset, so leading white space of a segment belongs to no
    // statement. A segment of only white space is dropped, but the state still resets for the next
    // one.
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
        parenDepth_ = 0;
        pendingBegin_ = false;
    }

    QStringView text_;
    SQLScanning::ServerScanner scanner_;
    qsizetype segmentStart_ = 0;
    Head head_ = Head::start;
    // Counts the open atomic bodies plus the CASE expressions opened inside them; each END closes
    // one.
    int atomicDepth_ = 0;
    int parenDepth_ = 0;
    bool pendingBegin_ = false;
    QList<Statement> statements_;
};

} // namespace

QList<Statement> split(QStringView text) {
    return Splitter(text).run();
}

// Each call splits the whole text. Statements arrive in text order, so the loop stops at the first
// one that starts after `at`. Example: for "a; b" with at = 2, "a" (start 0) is kept and "b"
// (start 3) stops the loop.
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
