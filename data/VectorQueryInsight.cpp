/*
 * Decides whether a SQL statement orders rows by a vector distance, and reads a JSON EXPLAIN plan
 * to tell whether that ordering comes from an index scan or from a sort over a sequential scan. A
 * hand-written lexer, Stripper, first removes comments and string literals, so operators or
 * keywords inside them are not counted. The query tests, the hint picker and the public stripping
 * function all work on that stripped text. explainStatement builds the statement whose JSON result
 * indexUse walks depth-first. sequentialScanHint then picks one sentence explaining the sequential
 * case.
 */
#include "data/VectorQueryInsight.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringView>

namespace vorn {
namespace {

// Character classes of the server's lexer. Every non-ASCII code point is part of an identifier
// (its UTF-8 bytes are all 0x80 and above), so UTF-16 units of 0x80 and above, surrogates
// included, count as identifier characters.
bool isAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isIdentStart(char16_t c) {
    return isAsciiLetter(c) || c == u'_' || c >= 0x80;
}
// Continuation adds digits and '$', so "a$1" stays one identifier and its "$1" is not read as a
// parameter.
bool isIdentCont(char16_t c) {
    return isIdentStart(c) || isDigit(c) || c == u'$';
}
// A dollar-quote tag may not contain '$', which is why the tag of "$ab$" ends at its second '$'.
bool isDollarTagCont(char16_t c) {
    return isIdentStart(c) || isDigit(c);
}
bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}
// Only line feed and carriage return end a line comment or count as the break that lets a string
// literal continue.
bool isNewline(char16_t c) {
    return c == u'\n' || c == u'\r';
}

// Single forward pass: i_ is the read position and out_ the result. Identifiers, numbers, quoted
// identifiers and other characters are copied unchanged, while comments, literals and
// dollar-quoted bodies are dropped. A dropped block comment, literal or dollar string leaves one
// space, so neighbouring tokens cannot fuse. A line comment leaves nothing, because the newline
// after it is still copied.
class Stripper {
public:
    // The output is never longer than the input, since each dropped span is replaced by at most
    // one space.
    explicit Stripper(QStringView text) : s_(text), n_(text.size()) { out_.reserve(n_); }

    QString run() {
        while (i_ < n_) {
            const char16_t c = at(i_);
            if (c == u'-' && at(i_ + 1) == u'-') {
                // The newline itself is left for the next iteration to copy.
                i_ = lineCommentEnd(i_);
            } else if (c == u'/' && at(i_ + 1) == u'*') {
                i_ = blockCommentEnd(i_);
                out_ += u' ';
            } else if (c == u'\'') {
                // Plain literal: a backslash is an ordinary character here; E'...' strings are
                // handled in identifier().
                i_ = literalEnd(i_, false);
                out_ += u' ';
            } else if (c == u'"') {
                // Quoted identifiers are names, not data, so they are copied whole, including any
                // "--" or quote inside them.
                copyTo(quotedIdentifierEnd(i_));
            } else if (c == u'$') {
                dollar();
            } else if (isIdentStart(c)) {
                identifier();
            } else if (isDigit(c) || (c == u'.' && isDigit(at(i_ + 1)))) {
                // E.g. ".5" and "1.5e3" are read as numbers here.
                copyTo(numberEnd(i_));
            } else {
                copyTo(i_ + 1);
            }
        }
        return out_;
    }

private:
    // A read past the end yields NUL, so lookahead such as at(i_ + 1) needs no bounds check; NUL
    // matches none of the character tests.
    char16_t at(qsizetype k) const { return k < n_ ? s_[k].unicode() : u'\0'; }

    // Appends s_[i_, end) and moves i_ to end.
    void copyTo(qsizetype end) {
        out_ += s_.mid(i_, end - i_);
        i_ = end;
    }

    // "--" up to, not including, the next line feed or carriage return.
    qsizetype lineCommentEnd(qsizetype k) const {
        while (k < n_ && !isNewline(at(k)))
            ++k;
        return k;
    }

    // "/*" through its matching "*/"; comments nest. Unterminated: the end of the text.
    qsizetype blockCommentEnd(qsizetype k) const {
        int depth = 0;
        while (k < n_) {
            if (at(k) == u'/' && at(k + 1) == u'*') {
                ++depth;
                k += 2;
            } else if (at(k) == u'*' && at(k + 1) == u'/') {
                k += 2;
                if (--depth == 0)
                    return k;
            } else {
                ++k;
            }
        }
        return n_;
    }

    // From an opening quote past the closing one; '' stays inside, and in an escape string a
    // backslash takes the next character with it. A literal followed by white space holding a
    // line break and another quote goes on there, as the server joins such pieces into one.
    qsizetype literalEnd(qsizetype k, bool escapes) const {
        // Trace 'it''s': the '' pair is skipped as two units, and the scan stops just past the
        // last quote. With escapes on, E'a\'b' skips the backslash and its quote, so only the
        // quote after b closes the literal. k += 2 may step past n_, which the k >= n_ test
        // catches.
        for (;;) {
            ++k; // past the opening quote
            for (;;) {
                if (k >= n_)
                    return n_;
                const char16_t c = at(k);
                if (escapes && c == u'\\') {
                    k += 2;
                } else if (c == u'\'') {
                    if (at(k + 1) == u'\'') {
                        k += 2;
                    } else {
                        ++k;
                        break;
                    }
                } else {
                    ++k;
                }
            }
            // When a continuation quote follows, the outer loop resumes there, so 'a' followed by
            // a newline and 'b' is one literal. On a single line, 'a' 'b' are two literals.
            const qsizetype next = continuationQuote(k);
            if (next < 0)
                return k;
            k = next;
        }
    }

    // The position of the quote that continues a literal ending at k, or -1.
    qsizetype continuationQuote(qsizetype k) const {
        // Skips white space and line comments; the newline that ends a line comment is recorded on
        // the next pass. A quote counts only if at least one line break came before it.
        bool sawNewline = false;
        while (k < n_) {
            const char16_t c = at(k);
            if (isSpace(c)) {
                sawNewline = sawNewline || isNewline(c);
                ++k;
            } else if (c == u'-' && at(k + 1) == u'-') {
                k = lineCommentEnd(k);
            } else {
                break;
            }
        }
        return sawNewline && at(k) == u'\'' ? k : -1;
    }

    // From an opening double quote past the closing one ("" stays inside); unterminated: the end.
    qsizetype quotedIdentifierEnd(qsizetype k) const {
        ++k;
        while (k < n_) {
            if (at(k) == u'"') {
                if (at(k + 1) != u'"')
                    return k + 1;
                k += 2;
            } else {
                ++k;
            }
        }
        return n_;
    }

    // The number ends before a dot that is followed by another dot, so "1..5" reads as "1", ".",
    // ".5". An e is part of the number only when digits follow it, optionally after a sign; in
    // "1e" or "1ex" the e starts an identifier instead.
    qsizetype numberEnd(qsizetype k) const {
        while (isDigit(at(k)))
            ++k;
        if (at(k) == u'.' && at(k + 1) != u'.') {
            ++k;
            while (isDigit(at(k)))
                ++k;
        }
        if (at(k) == u'e' || at(k) == u'E') {
            qsizetype e = k + 1;
            if (at(e) == u'+' || at(e) == u'-')
                ++e;
            if (isDigit(at(e))) {
                while (isDigit(at(e)))
                    ++e;
                k = e;
            }
        }
        return k;
    }

    // An identifier or keyword; a lone E or e right before a quote starts an escape string.
    void identifier() {
        // The whole word is read first, so only a one-letter e or E directly before a quote starts
        // an escape string; in type'x' the quote begins a plain literal on the next iteration. The
        // letter is copied, then i_, now on the quote, is handed to literalEnd with escapes on.
        qsizetype k = i_ + 1;
        while (k < n_ && isIdentCont(at(k)))
            ++k;
        const bool escapeString =
            k == i_ + 1 && (at(i_) == u'e' || at(i_) == u'E') && at(k) == u'\'';
        copyTo(k);
        if (escapeString) {
            i_ = literalEnd(i_, true);
            out_ += u' ';
        }
    }

    // A token that starts with "$": a parameter ($1), a dollar-quoted string, or a plain "$".
    void dollar() {
        // Trace "$fn$ body $fn$ x": the tag "$fn$" is found again, i_ moves past the second one
        // and a single space stands for the body. An empty tag gives "$$...$$". In "$a b" no '$'
        // follows the tag, so only "$" is copied and "a" is read next as an identifier.
        if (isDigit(at(i_ + 1))) {
            qsizetype k = i_ + 1;
            while (isDigit(at(k)))
                ++k;
            copyTo(k);
            return;
        }
        qsizetype k = i_ + 1;
        if (isIdentStart(at(k))) {
            while (isDollarTagCont(at(k)))
                ++k;
        }
        if (at(k) != u'$') {
            copyTo(i_ + 1);
            return;
        }
        const QStringView tag = s_.mid(i_, k + 1 - i_);
        // The search starts after the opening tag, so "$$" cannot match itself; matching is exact
        // and case-sensitive.
        const qsizetype close = s_.indexOf(tag, k + 1);
        if (close < 0) {
            i_ = n_; // never closed: the rest of the text is the string
            return;
        }
        i_ = close + tag.size();
        out_ += u' ';
    }

    // A view into the caller's string; a Stripper is only used as a temporary while that string is
    // alive.
    QStringView s_;
    qsizetype n_;
    qsizetype i_ = 0;
    QString out_;
};

} // namespace

QString VectorQueryInsight::strippingLiteralsAndComments(const QString& sql) {
    return Stripper(sql).run();
}

namespace {

// A plain substring test for each entry of distanceOperators, applied both to stripped SQL and to
// plan text.
bool containsDistanceOperator(const QString& text) {
    for (const QString& op : VectorQueryInsight::distanceOperators) {
        if (text.contains(op))
            return true;
    }
    return false;
}

// A JSON array whose every element is an object; absent for any other value.
std::optional<QList<QJsonObject>> objects(const QJsonValue& value) {
    // One non-object element rejects the whole array; an empty array gives an empty list.
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> result;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        result.append(element.toObject());
    }
    return result;
}

// Depth-first, pre-order search of a plan node and its "Plans" children: the first node that
// matches wins, so a parent beats its children and earlier children beat later ones. An Index Scan
// counts only with a string Order By holding a distance operator, a string Index Name and no Index
// Cond. A Sort counts when all its keys are strings and at least one holds a distance operator.
std::optional<VectorQueryInsight::IndexUse> scan(const QJsonObject& plan) {
    using IndexUse = VectorQueryInsight::IndexUse;
    const QString nodeType = plan.value(QStringLiteral("Node Type")).toString();
    const QJsonValue orderBy = plan.value(QStringLiteral("Order By"));
    const QJsonValue indexName = plan.value(QStringLiteral("Index Name"));
    // An Index Cond means the index filters rows rather than walking them in distance order.
    if (nodeType == u"Index Scan" && orderBy.isString() &&
        !plan.contains(QStringLiteral("Index Cond")) &&
        containsDistanceOperator(orderBy.toString()) && indexName.isString())
        return IndexUse::indexScan(indexName.toString());

    const QJsonValue sortKey = plan.value(QStringLiteral("Sort Key"));
    if (nodeType == u"Sort" && sortKey.isArray()) {
        const QJsonArray keys = sortKey.toArray();
        // A non-string key rules the node out; an empty key array passes all_of but fails any_of.
        const bool allTexts = std::all_of(keys.begin(), keys.end(),
                                          [](const QJsonValue& key) { return key.isString(); });
        if (allTexts && std::any_of(keys.begin(), keys.end(), [](const QJsonValue& key) {
                return containsDistanceOperator(key.toString());
            }))
            return IndexUse::sequentialScan();
    }

    // A missing or malformed Plans value yields an empty list, which ends the descent.
    for (const QJsonObject& child :
         objects(plan.value(QStringLiteral("Plans"))).value_or(QList<QJsonObject>{})) {
        if (auto found = scan(child))
            return found;
    }
    return std::nullopt;
}

// With Unicode properties on, letters of any script are word characters for \b, so "nowhere" or
// "wheres" do not match "where".
bool hasWord(const QString& text, const QString& word) {
    const QRegularExpression pattern(QStringLiteral("\\b") + word + QStringLiteral("\\b"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

} // namespace

// Both tests are substring tests anywhere in the stripped text, not a parse: "order by" needs a
// single space and may be in any case, while the operator must match exactly.
bool VectorQueryInsight::isVectorOrderedQuery(const QString& sql) {
    const QString stripped = strippingLiteralsAndComments(sql);
    return stripped.contains(QStringLiteral("order by"), Qt::CaseInsensitive) &&
           containsDistanceOperator(stripped);
}

bool VectorQueryInsight::isBadgeableVectorQuery(const QString& sql) {
    if (!isVectorOrderedQuery(sql))
        return false;
    const QString start = strippingLiteralsAndComments(sql).trimmed().toLower();
    return start.startsWith(u"select") || start.startsWith(u"with");
}

// The statement is appended as given, so it must be a single statement that the server can
// explain; indexUse parses the JSON this returns.
QString VectorQueryInsight::explainStatement(const QString& sql) {
    return QStringLiteral("EXPLAIN (FORMAT JSON) ") + sql;
}

// Accepts either an array, taking each element's "Plan" object, or a single object with a "Plan".
// Unparseable JSON, an array with a non-object element, or no plan that scan recognises all give
// notAVectorPlan.
VectorQueryInsight::IndexUse VectorQueryInsight::indexUse(const QString& explainJSON) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(explainJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return IndexUse::notAVectorPlan();

    QList<QJsonObject> plans;
    if (document.isArray()) {
        const std::optional<QList<QJsonObject>> elements = objects(document.array());
        if (!elements)
            return IndexUse::notAVectorPlan();
        for (const QJsonObject& element : *elements) {
            if (element.value(QStringLiteral("Plan")).isObject())
                plans.append(element.value(QStringLiteral("Plan")).toObject());
        }
    } else if (document.isObject() && document.object().value(QStringLiteral("Plan")).isObject()) {
        plans.append(document.object().value(QStringLiteral("Plan")).toObject());
    }
    for (const QJsonObject& plan : plans) {
        if (auto found = scan(plan))
            return *found;
    }
    return IndexUse::notAVectorPlan();
}

// The checks run from the most specific cause to the least: a join, then a WHERE word, then a
// missing LIMIT, then the operator-class fallback, and the first match is returned. E.g. "select
// ... from a join b ... where x limit 5" gets the join sentence even though it also filters.
QString VectorQueryInsight::sequentialScanHint(const QString& sql) {
    const QString text = strippingLiteralsAndComments(sql).toLower();
    if (text.contains(QStringLiteral(" join ")))
        return QStringLiteral("Joins prevent vector index scans \u2014 the index serves a single "
                              "relation's ORDER BY.");
    if (hasWord(text, QStringLiteral("where")))
        return QStringLiteral(
            "A WHERE filter can make the planner sort a filtered scan instead of walking the "
            "index. pgvector 0.8+ can push filters into the index with SET hnsw.iterative_scan = "
            "strict_order.");
    if (!hasWord(text, QStringLiteral("limit")))
        return QStringLiteral(
            "Without a LIMIT the planner reads every row anyway, so the index cannot help.");
    return QStringLiteral("No index with a matching operator class serves this ORDER BY \u2014 "
                          "check that the index's operator class matches the distance operator.");
}

} // namespace vorn
