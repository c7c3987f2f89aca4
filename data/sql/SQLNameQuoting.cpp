#include "data/sql/SQLNameQuoting.h"

#include "core/SQLIdentifier.h"
#include "data/text/TextClusters.h"

#include <initializer_list>

namespace vorn {

namespace {

QSet<QString> setOf(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* word : words)
        set.insert(QString::fromLatin1(word));
    return set;
}

bool isPrintableAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

bool isUpperAscii(char16_t c) {
    return c >= 'A' && c <= 'Z';
}

} // namespace

const QSet<QString>& SQLNameQuoting::reservedWords() {
    static const QSet<QString> words = setOf({"all",
                                              "and",
                                              "any",
                                              "as",
                                              "asc",
                                              "between",
                                              "by",
                                              "case",
                                              "cast",
                                              "check",
                                              "column",
                                              "constraint",
                                              "create",
                                              "cross",
                                              "current_date",
                                              "current_time",
                                              "current_timestamp",
                                              "default",
                                              "desc",
                                              "distinct",
                                              "do",
                                              "else",
                                              "end",
                                              "except",
                                              "false",
                                              "fetch",
                                              "for",
                                              "foreign",
                                              "from",
                                              "full",
                                              "grant",
                                              "group",
                                              "having",
                                              "in",
                                              "inner",
                                              "intersect",
                                              "into",
                                              "is",
                                              "join",
                                              "leading",
                                              "left",
                                              "like",
                                              "limit",
                                              "localtime",
                                              "not",
                                              "null",
                                              "offset",
                                              "on",
                                              "only",
                                              "or",
                                              "order",
                                              "outer",
                                              "primary",
                                              "references",
                                              "right",
                                              "select",
                                              "some",
                                              "table",
                                              "then",
                                              "to",
                                              "trailing",
                                              "true",
                                              "union",
                                              "unique",
                                              "user",
                                              "using",
                                              "when",
                                              "where",
                                              "with"});
    return words;
}

bool SQLNameQuoting::needsQuoting(QStringView name) {
    if (name.isEmpty())
        return true;
    const bool ascii = isPrintableAscii(name);
    if (ascii) {
        for (const QChar c : name) {
            if (isUpperAscii(c.unicode()))
                return true;
        }
    } else if (name.toString().toLower() != name) {
        return true;
    }
    if (name.size() <= 17 && reservedWords().contains(name.toString()))
        return true;
    if (ascii) {
        const char16_t first = name[0].unicode();
        if (first != '_' && !(first >= 'a' && first <= 'z'))
            return true;
        for (const QChar ch : name.sliced(1)) {
            const char16_t c = ch.unicode();
            if (c != '_' && c != '$' && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9'))
                return true;
        }
        return false;
    }
    const TextClusters chars(name);
    if (!chars.isLetter(0) && !chars.is(0, '_'))
        return true;
    for (qsizetype i = 1; i < chars.count(); ++i) {
        if (!chars.isLetter(i) && !chars.isNumber(i) && !chars.is(i, '_') && !chars.is(i, '$'))
            return true;
    }
    return false;
}

QString SQLNameQuoting::quoteIfNeeded(const QString& name) {
    return needsQuoting(name) ? SQLIdentifier::quote(name) : name;
}

} // namespace vorn
