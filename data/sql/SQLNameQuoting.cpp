/*
 * Decides whether a name must be double-quoted in SQL text, by two rules. needsQuoting serves
 * completion and the schema snapshot: it checks case, reserved words and character classes, and it
 * judges non-ASCII names by user-perceived characters. serverQuotes mirrors how the server writes
 * names, so anything that is not lower-case ASCII, or any keyword in the three lists, is quoted.
 * Both rules draw on the same keyword lists, split once into a category map and a reserved set
 * that are cached in function statics.
 */
#include "data/sql/SQLNameQuoting.h"

#include "core/SQLIdentifier.h"
#include "data/text/TextClusters.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

namespace vorn {

namespace {

// PostgreSQL 15's keywords other than the unreserved ones, by category (pg_get_keywords() codes
// them C, T and R).
constexpr const char* columnNameKeywords =
    "between bigint bit boolean char character coalesce dec decimal exists extract float "
    "greatest grouping inout int integer interval least national nchar none normalize nullif "
    "numeric out overlay position precision real row setof smallint substring time timestamp "
    "treat trim values varchar xmlattributes xmlconcat xmlelement xmlexists xmlforest "
    "xmlnamespaces xmlparse xmlpi xmlroot xmlserialize xmltable";
constexpr const char* typeFunctionNameKeywords =
    "authorization binary collation concurrently cross current_schema freeze full ilike inner "
    "is isnull join left like natural notnull outer overlaps right similar tablesample verbose";
constexpr const char* reservedKeywords =
    "all analyse analyze and any array as asc asymmetric both case cast check collate column "
    "constraint create current_catalog current_date current_role current_time "
    "current_timestamp current_user default deferrable desc distinct do else end except false "
    "fetch for foreign from grant group having in initially intersect into lateral leading "
    "limit localtime localtimestamp not null offset on only or order placing primary "
    "references returning select session_user some symmetric table then to trailing true union "
    "unique user using variadic when where window with";

// Each list keeps its words separated by single blanks, so splitting on one space yields exactly
// the words.
QStringList wordsOf(const char* list) {
    return QString::fromLatin1(list).split(u' ');
}

const QHash<QString, SQLNameQuoting::KeywordCategory>& keywordCategories() {
    using enum SQLNameQuoting::KeywordCategory;
    // Built on first call. A word present in more than one list keeps the category of the last
    // list that inserts it, so reserved overrides the others.
    static const auto categories = [] {
        QHash<QString, SQLNameQuoting::KeywordCategory> map;
        for (const QString& word : wordsOf(columnNameKeywords))
            map.insert(word, columnName);
        for (const QString& word : wordsOf(typeFunctionNameKeywords))
            map.insert(word, typeFunctionName);
        for (const QString& word : wordsOf(reservedKeywords))
            map.insert(word, reserved);
        return map;
    }();
    return categories;
}

QSet<QString> setOf(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* word : words)
        set.insert(QString::fromLatin1(word));
    return set;
}

// Any control or non-ASCII unit sends needsQuoting to its per-character path.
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

bool isLowerAscii(char16_t c) {
    return c >= 'a' && c <= 'z';
}

bool isDigitAscii(char16_t c) {
    return c >= '0' && c <= '9';
}

// Longer names are no reserved word, whatever they hold.
qsizetype longestReservedWord() {
    // Computed once from reservedWords().
    static const qsizetype longest = [] {
        qsizetype n = 0;
        for (const QString& word : SQLNameQuoting::reservedWords())
            n = std::max(n, word.size());
        return n;
    }();
    return longest;
}

} // namespace

std::optional<SQLNameQuoting::KeywordCategory>
SQLNameQuoting::keywordCategory(QStringView lowerCaseWord) {
    const auto& categories = keywordCategories();
    // The hash is keyed by QString, so each lookup copies the word.
    const auto found = categories.constFind(lowerCaseWord.toString());
    if (found == categories.constEnd())
        return std::nullopt;
    return *found;
}

const QSet<QString>& SQLNameQuoting::reservedWords() {
    // Keywords that may name a column or a table stay bare, all but "between"; the others read as
    // something else there, or not at all. "by", unreserved, is quoted all the same.
    static const QSet<QString> words = [] {
        // Column-name keywords other than "between", such as "row", are left out, so completion
        // may write them bare.
        QSet<QString> set = setOf({"between", "by"});
        for (const QString& word : wordsOf(typeFunctionNameKeywords))
            set.insert(word);
        for (const QString& word : wordsOf(reservedKeywords))
            set.insert(word);
        return set;
    }();
    return words;
}

bool SQLNameQuoting::needsQuoting(QStringView name) {
    // An empty name cannot be written without quotes.
    if (name.isEmpty())
        return true;
    const bool ascii = isPrintableAscii(name);
    // The server folds unquoted names to lower case, so "Users" would come back as users and must
    // be quoted.
    if (ascii) {
        for (const QChar c : name) {
            if (isUpperAscii(c.unicode()))
                return true;
        }
    } else if (name.toString().toLower() != name) {
        return true;
    }
    // The length test skips the set lookup for names longer than every reserved word.
    if (name.size() <= longestReservedWord() && reservedWords().contains(name.toString()))
        return true;
    if (ascii) {
        // An ASCII name must start with a lower-case letter or underscore and continue with those,
        // digits or "$": "a$1" stays bare, while "1col" and "my-col" are quoted.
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
    // Other names are judged by user-perceived character with the TextClusters letter and number
    // classes, under the same start and continuation rules.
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

bool SQLNameQuoting::serverQuotes(QStringView name) {
    // Unlike needsQuoting, this rule is ASCII-only: "café" or "Ab" is always quoted here.
    if (name.isEmpty() || isDigitAscii(name[0].unicode()))
        return true;
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (c != '_' && !isLowerAscii(c) && !isDigitAscii(c))
            return true;
    }
    // Any listed keyword is quoted, including column-name keywords: "row" is quoted by the server
    // but left bare by needsQuoting.
    return keywordCategory(name).has_value();
}

QString SQLNameQuoting::serverQuoted(const QString& name) {
    return serverQuotes(name) ? SQLIdentifier::quote(name) : name;
}

} // namespace vorn
