#pragma once

#include "data/sql/SQLCompletionLexer.h"

#include <QString>

// Small readings of completion tokens shared by the statement analysis and the builders.
namespace vorn::SQLTokenReading {

inline bool isName(const SQLToken& t) {
    return t.kind == SQLToken::Kind::identifier || t.kind == SQLToken::Kind::quotedIdentifier;
}

// An identifier as written; a quoted identifier without its quotes and with "" made single.
inline QString unquotedName(const SQLToken& t) {
    if (t.kind != SQLToken::Kind::quotedIdentifier)
        return t.text.toString();
    QStringView inner = t.text.sliced(1);
    if (t.terminated && !inner.isEmpty())
        inner.chop(1);
    QString name = inner.toString();
    name.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return name;
}

// An identifier spelling `keyword` (given in lower case) in any case; never a quoted one.
inline bool isKeyword(const SQLToken& t, QStringView keyword) {
    return t.kind == SQLToken::Kind::identifier && t.text.size() == keyword.size() &&
           t.text.compare(keyword, Qt::CaseInsensitive) == 0;
}

inline bool isSymbol(const SQLToken& t, QStringView symbol) {
    return t.kind == SQLToken::Kind::symbol && t.text == symbol;
}

} // namespace vorn::SQLTokenReading
