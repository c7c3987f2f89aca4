#pragma once

#include <QList>
#include <QSet>
#include <QStringView>
#include <functional>

namespace vorn {

// One token of the completion lexer. Its text is a view of the lexed text, valid as long as that
// text is.
struct SQLToken {
    enum class Kind { identifier, quotedIdentifier, string, number, comment, dollarQuote, symbol };

    // Half-open UTF-16 range in the lexed text; both ends fall between user-perceived characters.
    struct Range {
        qsizetype lowerBound = 0;
        qsizetype upperBound = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    Kind kind = Kind::symbol;
    Range range;
    QStringView text;
    // False only for a string, quoted identifier, dollar-quoted body or comment that the text
    // ends inside of.
    bool terminated = true;

    friend bool operator==(const SQLToken&, const SQLToken&) = default;
};

// A forgiving SQL lexer for completion: any text gives tokens, white space gives none, comments
// are tokens, and keywords are plain identifiers.
namespace SQLCompletionLexer {

// The 16 characters that make up operators: + - * / < > = ~ ! @ # % ^ & | ?
const QSet<QChar>& operatorChars();

QList<SQLToken> tokens(QStringView text);

// The same tokens handed one by one to `sink` in text order, without keeping them; lexing stops
// as soon as the sink returns false.
void forEachToken(QStringView text, const std::function<bool(const SQLToken&)>& sink);

} // namespace SQLCompletionLexer
} // namespace vorn
