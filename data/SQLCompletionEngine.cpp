/*
 * Suggests SQL completions for a cursor position. completions lexes the text, keeps only the
 * statement around the cursor and narrows it to a scope. It scans the table references there, then
 * picks candidate generators from the context: inside a literal, after a dot, after "::", or after
 * a particular clause keyword. Every candidate is scored by Query's fuzzy subsequence match, and
 * finish removes duplicates and orders the results. The word tables are function-local statics
 * built once on first use. The lowercase sets are checked against the clause keyword, and the
 * uppercase lists are what gets offered as keywords.
 */
#include "data/SQLCompletionEngine.h"

#include "core/SQLIdentifier.h"
#include "data/SQLTokenReading.h"
#include "data/TextClusters.h"

#include <algorithm>

namespace vorn {

using namespace SQLTokenReading;

// ---- Kinds

QString Completion::rawValue(Kind kind) {
    // Gives each kind a stable string name, and kindFromRawValue turns it back into the kind.
    switch (kind) {
    case Kind::table:
        return QStringLiteral("table");
    case Kind::column:
        return QStringLiteral("column");
    case Kind::schema:
        return QStringLiteral("schema");
    case Kind::keyword:
        return QStringLiteral("keyword");
    case Kind::joinClause:
        return QStringLiteral("joinClause");
    case Kind::joinCondition:
        return QStringLiteral("joinCondition");
    case Kind::enumLiteral:
        return QStringLiteral("enumLiteral");
    case Kind::alias:
        return QStringLiteral("alias");
    }
    // Reached only for a value outside the listed enumerators, and yields an empty string.
    return {};
}

// Tries the eight listed kinds through rawValue, so the two directions cannot disagree; unknown
// text gives nullopt.
std::optional<Completion::Kind> Completion::kindFromRawValue(QStringView raw) {
    for (const Kind k : {Kind::table, Kind::column, Kind::schema, Kind::keyword, Kind::joinClause,
                         Kind::joinCondition, Kind::enumLiteral, Kind::alias}) {
        if (rawValue(k) == raw)
            return k;
    }
    return std::nullopt;
}

// ---- Word tables

namespace {

QSet<QString> setOf(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* w : words)
        set.insert(QString::fromLatin1(w));
    return set;
}

QStringList listOf(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* w : words)
        list.append(QString::fromLatin1(w));
    return list;
}

} // namespace

// Offered by completions when no clause keyword comes before the cursor, that is, at the head of a
// statement.
const QStringList& SQLCompletionEngine::statementHeadKeywords() {
    static const QStringList words =
        listOf({"SELECT",   "INSERT",  "UPDATE", "DELETE", "WITH",     "CREATE", "ALTER",  "DROP",
                "TRUNCATE", "EXPLAIN", "BEGIN",  "COMMIT", "ROLLBACK", "GRANT",  "REVOKE", "VACUUM",
                "ANALYZE",  "COPY",    "TABLE",  "VALUES", "SET",      "SHOW"});
    return words;
}

// The general keyword list offered in expression positions; it mixes clause words with common
// function names such as COUNT and COALESCE.
const QStringList& SQLCompletionEngine::clauseKeywords() {
    static const QStringList words = listOf({"FROM",        "WHERE",
                                             "JOIN",        "LEFT",
                                             "RIGHT",       "INNER",
                                             "OUTER",       "FULL",
                                             "CROSS",       "ON",
                                             "USING",       "AND",
                                             "OR",          "NOT",
                                             "NULL",        "IS",
                                             "IN",          "EXISTS",
                                             "BETWEEN",     "LIKE",
                                             "ILIKE",       "AS",
                                             "DISTINCT",    "GROUP",
                                             "BY",          "ORDER",
                                             "HAVING",      "LIMIT",
                                             "OFFSET",      "UNION",
                                             "ALL",         "CASE",
                                             "WHEN",        "THEN",
                                             "ELSE",        "END",
                                             "ASC",         "DESC",
                                             "RETURNING",   "VALUES",
                                             "SET",         "INTO",
                                             "CAST",        "COALESCE",
                                             "NULLIF",      "COUNT",
                                             "SUM",         "AVG",
                                             "MIN",         "MAX",
                                             "NOW",         "LOWER",
                                             "UPPER",       "LENGTH",
                                             "SUBSTRING",   "ARRAY_AGG",
                                             "STRING_AGG",  "CURRENT_TIMESTAMP",
                                             "CURRENT_DATE"});
    return words;
}

// Lowercase keywords after which completions offers table names; "join" additionally adds
// join-clause suggestions.
const QSet<QString>& SQLCompletionEngine::tableClauseKeywords() {
    static const QSet<QString> words =
        setOf({"from", "join", "into", "update", "truncate", "table"});
    return words;
}

const QSet<QString>& SQLCompletionEngine::columnClauseKeywords() {
    static const QSet<QString> words =
        setOf({"select", "where", "having", "by", "on", "set", "returning", "using"});
    return words;
}

// After these keywords completions returns nothing at all.
const QSet<QString>& SQLCompletionEngine::deadClauseKeywords() {
    static const QSet<QString> words = setOf({"limit", "offset"});
    return words;
}

// Names in this set must be quoted to be used as identifiers (see needsQuoting). Its longest entry
// is the 17-character "current_timestamp", which is why needsQuoting skips the lookup for longer
// names.
const QSet<QString>& SQLCompletionEngine::reservedWords() {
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

const QStringList& SQLCompletionEngine::builtinTypes() {
    static const QStringList words = listOf(
        {"bigint", "boolean",   "bytea",       "date", "double precision", "integer",  "interval",
         "json",   "jsonb",     "numeric",     "real", "serial",           "smallint", "text",
         "time",   "timestamp", "timestamptz", "uuid", "varchar",          "vector"});
    return words;
}

const QSet<QString>& SQLCompletionEngine::refStoppers() {
    static const QSet<QString> words =
        setOf({"where",   "join",   "on",     "using",     "group",  "order",     "having",
               "limit",   "offset", "union",  "intersect", "except", "returning", "set",
               "values",  "left",   "right",  "inner",     "outer",  "full",      "cross",
               "natural", "when",   "then",   "else",      "end",    "and",       "or",
               "not",     "for",    "window", "fetch",     "from",   "into",      "select"});
    return words;
}

// ---- Fuzzy score

namespace {

// Printable ASCII is 0x20 to 0x7E. When text passes this check, each QChar is one whole character,
// which is what lets the fast paths index UTF-16 units directly.
bool isPrintableAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Folds only A–Z and leaves every other code unit unchanged.
char16_t lowerAscii(char16_t c) {
    return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
}
bool isUpperAscii(char16_t c) {
    return c >= 'A' && c <= 'Z';
}

// A single code point counts as upper if it is in the uppercase category, or if it is its own
// uppercase form but has a different lowercase form. A multi-code-point character is judged by the
// same mapping test on its whole string.
bool isUpperCharacter(QStringView character) {
    if (character.isEmpty())
        return false;
    const QList<uint> scalars = character.toUcs4();
    if (scalars.size() == 1) {
        const char32_t c = scalars.first();
        if (QChar::isUpper(c))
            return true;
        return QChar::toUpper(c) == c && QChar::toLower(c) != c;
    }
    return character.toString().toUpper() == character &&
           character.toString().toLower() != character;
}

// Splits text into the characters TextClusters finds, one string each, so a base letter with
// combining marks stays one element.
QStringList charactersOf(const QString& text) {
    QStringList out;
    const TextClusters chars(text);
    for (qsizetype i = 0; i < chars.count(); ++i)
        out.append(chars.at(i).toString());
    return out;
}

} // namespace

// Unless quoted, the needle is lowercased and then composed, so unquoted input matches without
// regard to case. Quoted input, as inside a "double-quoted" identifier, must match case exactly.
// The ASCII flag and the character list are computed once here so scoring does not redo them.
// prefersUpper_ is true for empty input or when any typed character is uppercase.
SQLCompletionEngine::Query::Query(QString text, bool quoted)
    : text_(std::move(text)), quoted_(quoted) {
    needle_ = quoted_ ? composed(text_) : composed(text_.toLower());
    asciiNeedle_ = isPrintableAscii(needle_);
    if (!asciiNeedle_)
        needleChars_ = charactersOf(needle_);
    prefersUpper_ = text_.isEmpty();
    if (!prefersUpper_) {
        const QStringList typed = charactersOf(text_);
        prefersUpper_ = std::any_of(typed.begin(), typed.end(),
                                    [](const QString& c) { return isUpperCharacter(c); });
    }
}

// Empty input scores every candidate 0, so nothing is filtered out. The ASCII path is used only
// when both the needle and the candidate are printable ASCII.
std::optional<qint64> SQLCompletionEngine::Query::score(const QString& candidate) const {
    if (text_.isEmpty())
        return 0;
    if (asciiNeedle_ && isPrintableAscii(candidate))
        return scoreAscii(candidate);
    return scoreUnicode(candidate);
}

// Greedy subsequence match: each needle character is taken at the earliest matching position after
// the previous one. A match is strong, worth 20, at the start, after "_", "." or a space, or at a
// lower-to-upper boundary; any other match is worth 2. An exact match adds 10150 and a prefix adds
// 150. For needle "ui", "user_id" scores 20 + 20 = 40, while "uid" scores 20 + 2 + 150 = 172.
std::optional<qint64> SQLCompletionEngine::Query::scoreAscii(QStringView candidate) const {
    if (text_.isEmpty())
        return 0;
    // Guards direct callers that pass a non-ASCII needle, sending them to the cluster-based
    // scorer.
    if (!asciiNeedle_)
        return scoreUnicode(candidate.toString());
    const qsizetype m = candidate.size();
    const char16_t* c = candidate.utf16();
    qsizetype p = 0;
    qint64 total = 0;
    for (const QChar nc : needle_) {
        const char16_t n = nc.unicode();
        // Unless quoted, the candidate character is lowered before comparison, since the needle is
        // already lowercase.
        while (p < m && c[p] != n && (quoted_ || lowerAscii(c[p]) != n))
            ++p;
        // The candidate ran out before this needle character was found, so it is not a match.
        if (p == m)
            return std::nullopt;
        const bool strong = p == 0 || c[p - 1] == '_' || c[p - 1] == '.' || c[p - 1] == ' ' ||
                            (isUpperAscii(c[p]) && !isUpperAscii(c[p - 1]));
        total += strong ? 20 : 2;
        ++p;
    }
    const Qt::CaseSensitivity cs = quoted_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The exact-match bonus, 10150, is far above any prefix or per-character total for a typical
    // name, so exact names sort first.
    if (m == needle_.size() && candidate.compare(needle_, cs) == 0)
        return total + 10150;
    if (candidate.startsWith(needle_, cs))
        return total + 150;
    return total;
}

// Same algorithm and weights as scoreAscii, but it steps over the characters of the composed
// candidate, so a multi-code-unit character counts as one position.
std::optional<qint64> SQLCompletionEngine::Query::scoreUnicode(const QString& candidate) const {
    const QString written = composed(candidate);
    const TextClusters chars(written);
    // An ASCII needle has no precomputed character list, so it is split here on demand.
    const QStringList& needle = asciiNeedle_ ? charactersOf(needle_) : needleChars_;
    const qsizetype m = chars.count();
    qsizetype p = 0;
    qint64 total = 0;
    for (const QString& n : needle) {
        while (p < m) {
            const QStringView c = chars.at(p);
            if (c == n || (!quoted_ && c.toString().toLower() == n))
                break;
            ++p;
        }
        if (p == m)
            return std::nullopt;
        bool strong = p == 0;
        if (!strong) {
            const QStringView before = chars.at(p - 1);
            strong = before == u"_" || before == u"." || before == u" " ||
                     (isUpperCharacter(chars.at(p)) && !isUpperCharacter(before));
        }
        total += strong ? 20 : 2;
        ++p;
    }
    // The exact and prefix bonuses are checked on the candidate folded by lowerKey when unquoted,
    // or on the composed text when quoted.
    const QString folded = quoted_ ? written : lowerKey(candidate);
    if (folded == needle_)
        return total + 10150;
    if (folded.startsWith(needle_))
        return total + 150;
    return total;
}

// ---- Ranking

namespace {

// Used for the length tie-break in finish, counted in characters; printable ASCII skips cluster
// splitting.
qsizetype characterCount(const QString& text) {
    if (isPrintableAscii(text))
        return text.size();
    return TextClusters(text).count();
}

// Two unranked candidates count as duplicates when kind, composed label and composed insert text
// all match.
struct DedupKey {
    Completion::Kind kind;
    QString label;
    QString insertText;
    friend bool operator==(const DedupKey&, const DedupKey&) = default;
};

size_t qHash(const DedupKey& key, size_t seed = 0) {
    return qHashMulti(seed, int(key.kind), key.label, key.insertText);
}

} // namespace

QList<Completion> SQLCompletionEngine::finish(QList<Candidate> candidates) {
    // A ranked column item needs only its score and name rank; its label is read when it meets
    // another kind of item on equal score.
    struct RankedEntry {
        // Index into candidates, used both to move the completion out and as a stable tie-breaker.
        qint64 score;
        qsizetype index;
        int rank;
    };
    struct Entry {
        qint64 score;
        qsizetype index;
        qsizetype length;
        QString label; // composed
        QString insertText;
        bool removed = false;
    };
    // Builds a full sort entry, composing the label and insert text, for any candidate index. The
    // merge loop also uses it for ranked items.
    const auto entry = [&](qsizetype i) {
        const Candidate& c = candidates[i];
        return Entry{c.score, i, characterCount(c.completion.label), composed(c.completion.label),
                     composed(c.completion.insertText)};
    };

    // De-duplicate: ranked column items by their rank, the rest by kind, label and insert text.
    std::vector<RankedEntry> ranked;
    std::vector<Entry> others;
    std::vector<qsizetype> slotOfRank;
    QHash<DedupKey, qsizetype> slotOfKey;
    bool otherColumns = false;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        // A column with nameRank >= 0 is de-duplicated by rank alone, keeping the highest score.
        // On equal scores the first one seen stays, since only a strictly greater score replaces
        // it.
        if (c.nameRank >= 0) {
            // slotOfRank maps a rank to its position in ranked, grown on demand; -1 marks an
            // unused rank.
            if (size_t(c.nameRank) >= slotOfRank.size())
                slotOfRank.resize(size_t(c.nameRank) + 1, -1);
            qsizetype& slot = slotOfRank[size_t(c.nameRank)];
            if (slot < 0) {
                slot = qsizetype(ranked.size());
                ranked.push_back({c.score, i, c.nameRank});
            } else if (c.score > ranked[size_t(slot)].score) {
                ranked[size_t(slot)] = {c.score, i, c.nameRank};
            }
            continue;
        }
        otherColumns = otherColumns || c.completion.kind == Completion::Kind::column;
        DedupKey key{c.completion.kind, composed(c.completion.label),
                     composed(c.completion.insertText)};
        // Same rule for the others: the first seen stays unless a later duplicate scores strictly
        // higher.
        if (const auto found = slotOfKey.constFind(key); found == slotOfKey.cend()) {
            slotOfKey.insert(key, qsizetype(others.size()));
            others.push_back(entry(i));
        } else if (c.score > others[size_t(*found)].score) {
            others[size_t(*found)] = entry(i);
        }
    }
    // A ranked column and an unranked column with the same label and insert text are one
    // suggestion. The ranked one wins on a higher score, or on an equal score with an earlier
    // input index; otherwise it is erased. A losing unranked entry is only flagged inside the
    // lambda and erased afterwards, so the indexes stored in slotOfKey stay valid while the lambda
    // runs.
    if (otherColumns) {
        std::erase_if(ranked, [&](const RankedEntry& r) {
            const Completion& c = candidates[r.index].completion;
            const auto found = slotOfKey.constFind(
                {Completion::Kind::column, composed(c.label), composed(c.insertText)});
            if (found == slotOfKey.cend())
                return false;
            Entry& o = others[size_t(*found)];
            const bool rankedWins = r.score > o.score || (r.score == o.score && r.index < o.index);
            o.removed = o.removed || rankedWins;
            return !rankedWins;
        });
        std::erase_if(others, [](const Entry& e) { return e.removed; });
    }

    // Score, higher first; then length, label and insert text.
    const auto before = [](const Entry& a, const Entry& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.length != b.length)
            return a.length < b.length;
        if (const int c = compareCodePoints(a.label, b.label); c != 0)
            return c < 0;
        return compareCodePoints(a.insertText, b.insertText) < 0;
    };
    // Ranks are unique after de-duplication, so this order has no ties and plain sort is
    // deterministic.
    std::sort(ranked.begin(), ranked.end(), [](const RankedEntry& a, const RankedEntry& b) {
        return a.score != b.score ? a.score > b.score : a.rank < b.rank;
    });
    // Stable, so entries equal on every key keep their input order.
    std::stable_sort(others.begin(), others.end(), before);

    QList<Completion> out;
    out.reserve(qsizetype(ranked.size() + others.size()));
    auto r = ranked.begin();
    auto o = others.begin();
    // Merges the two sorted lists. On different scores the higher one wins. On equal scores the
    // ranked item is turned into an Entry and wins unless the other item strictly sorts before it
    // under the same comparator.
    while (r != ranked.end() || o != others.end()) {
        bool takeRanked = o == others.end();
        if (!takeRanked && r != ranked.end())
            takeRanked = r->score != o->score ? r->score > o->score : !before(*o, entry(r->index));
        const qsizetype index = takeRanked ? (r++)->index : (o++)->index;
        // Each index is taken exactly once, so moving the completion out of candidates is fine.
        out.append(std::move(candidates[index].completion));
    }
    return out;
}

// ---- Quoting and bonuses

bool SQLCompletionEngine::needsQuoting(QStringView name) {
    // An empty name must be quoted. Any uppercase character also needs quotes, because PostgreSQL
    // folds unquoted identifiers to lowercase; for non-ASCII names this is tested by checking
    // whether lowercasing changes the name.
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
    // 17 is the length of the longest reserved word, so longer names skip the hash lookup.
    if (name.size() <= 17 && reservedWords().contains(name.toString()))
        return true;
    // An unquoted identifier must start with "_" or a letter and continue with letters, digits,
    // "_" or "$". So "user_id" stays bare, while "2fa", "Name" and "order" get quotes. Outside
    // ASCII, "letter" and "digit" follow TextClusters' classification.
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

QString SQLCompletionEngine::quoteIfNeeded(const QString& name) {
    return needsQuoting(name) ? SQLIdentifier::quote(name) : name;
}

// Sinks system-catalog schemas by 50 points and lifts "public" by 5; other schemas are unchanged.
int SQLCompletionEngine::schemaBonus(const QString& schema) {
    if (schema == u"pg_catalog" || schema == u"information_schema")
        return -50;
    if (schema == u"public")
        return 5;
    return 0;
}

// ---- The request

namespace {

// word is the text typed from the start of the current identifier up to the cursor. quoted is set
// inside a double-quoted identifier. before is the scope index of that token, or of the first
// token at or after the cursor, and only tokens before it serve as context.
struct Typed {
    QString word;
    bool quoted = false;
    qsizetype before = 0;
};

// A cursor right at the end of a token is still inside it only when the token is unterminated,
// such as an open 'abc or "abc. After a closed token, the cursor is past it.
bool containsCursor(const SQLToken& t, qsizetype cursor) {
    return cursor < t.range.upperBound || (cursor == t.range.upperBound && !t.terminated);
}

} // namespace

QList<Completion> SQLCompletionEngine::completions(const CompletionContext& context,
                                                   const CompletionSchema& schema) {
    // Every generator below reads from scope, the statement narrowed by subselectScope, and from
    // scan, the references found in it.
    const qsizetype cursor = context.cursor;
    // The statement at the cursor: the tokens after the last ";" that ends at or before the
    // cursor (so it closes the previous statement), up to the first ";" ending after it. Only
    // those are kept, and lexing stops at that ";".
    QList<SQLToken> tokens;
    // The callback returns false to stop lexing. For "select 1; sel|" the first ";" ends before
    // the cursor, so the tokens gathered so far are cleared and only "sel" remains.
    SQLCompletionLexer::forEachToken(context.text, [&](const SQLToken& t) {
        if (!isSymbol(t, u";")) {
            tokens.append(t);
            return true;
        }
        if (t.range.upperBound > cursor)
            return false;
        tokens.clear();
        return true;
    });
    const Tokens statement(tokens.constData(), size_t(tokens.size()));
    const Tokens scope = subselectScope(statement, cursor);
    const qsizetype n = qsizetype(scope.size());
    const Scan scan = scanReferences(scope, schema);

    // Inside a literal or comment.
    for (qsizetype i = 0; i < n && scope[i].range.lowerBound < cursor; ++i) {
        const SQLToken& t = scope[i];
        if (!containsCursor(t, cursor))
            continue;
        if (t.kind == SQLToken::Kind::comment || t.kind == SQLToken::Kind::dollarQuote)
            return {};
        if (t.kind == SQLToken::Kind::string) {
            const auto column = enumColumn(scope, i, scan, schema);
            if (!column)
                return {};
            // The typed prefix runs from after the opening quote to the cursor: for a token
            // starting at 10 with the cursor at 14, typed = 14 - 10 - 1 = 3 characters.
            const qsizetype typed = cursor - t.range.lowerBound - 1;
            return finish(enumCandidates(Query(t.text.sliced(1, typed).toString()), *column));
        }
        break;
    }

    // The word being typed.
    Typed typed;
    typed.before = n;
    bool haveWord = false;
    // Keeps the last identifier that starts before the cursor and reaches it. A quoted identifier
    // drops its opening quote, so for "select na|me" the typed word is "na".
    for (qsizetype i = 0; i < n && scope[i].range.lowerBound < cursor; ++i) {
        const SQLToken& t = scope[i];
        const qsizetype upTo = cursor - t.range.lowerBound;
        if (t.kind == SQLToken::Kind::quotedIdentifier && containsCursor(t, cursor)) {
            typed = {t.text.sliced(1, upTo - 1).toString(), true, i};
            haveWord = true;
        } else if (t.kind == SQLToken::Kind::identifier && t.range.upperBound >= cursor) {
            typed = {t.text.first(upTo).toString(), false, i};
            haveWord = true;
        }
    }
    // With nothing being typed, the query is empty and context ends at the first token at or after
    // the cursor.
    if (!haveWord) {
        typed.before = n;
        for (qsizetype i = 0; i < n; ++i) {
            if (scope[i].range.lowerBound >= cursor) {
                typed.before = i;
                break;
            }
        }
    }
    const Query query(typed.word, typed.quoted);
    const qsizetype before = typed.before;

    // While the user is inside a double-quoted identifier, named items have their insert text
    // replaced by the quoted label, unless it already starts with a quote, so the insertion stays
    // valid quoted text.
    const auto done = [&](QList<Candidate> candidates) {
        QList<Completion> ranked = finish(std::move(candidates));
        if (!query.quoted())
            return ranked;
        for (Completion& c : ranked) {
            const bool named =
                c.kind == Completion::Kind::table || c.kind == Completion::Kind::column ||
                c.kind == Completion::Kind::schema || c.kind == Completion::Kind::alias;
            if (named && !c.insertText.startsWith(u'"'))
                c.insertText = SQLIdentifier::quote(c.label);
        }
        return ranked;
    };

    // The clause keyword is found only among the tokens before the typed word; "on" turns on the
    // primary-key bonus for columns.
    const auto clause = lastClauseKeyword(scope, before);
    const bool pkBonus = clause && clause->keyword == u"on";

    // The order of checks matters. A dotted qualifier comes first, then a "::" cast, then the
    // statement head and dead clauses. "into" may yield a column list, and otherwise falls through
    // to table names, since "into" is also a table clause keyword.
    const Qualifier dotted = qualifier(scope, before);
    if (dotted.kind == Qualifier::Kind::invalid)
        return {};
    if (dotted.kind == Qualifier::Kind::parts)
        return done(memberCandidates(query, dotted.parts, scan.refsByKey, schema, pkBonus));
    if (before > 0 && isSymbol(scope[before - 1], u"::"))
        return done(typeCandidates(query, schema));
    if (!clause)
        return done(keywordCandidates(query, statementHeadKeywords()));
    if (deadClauseKeywords().contains(clause->keyword))
        return {};
    if (clause->keyword == u"into") {
        if (auto columns = insertColumnCandidates(query, scope, before, clause->index, schema))
            return done(std::move(*columns));
    }
    if (tableClauseKeywords().contains(clause->keyword)) {
        QList<Candidate> items = tableCandidates(query, schema, scan.ctes);
        if (clause->keyword == u"join")
            items += joinClauseCandidates(query, schema, scan.refs);
        return done(std::move(items));
    }

    // The general case merges enum values, join predicates in an ON clause, columns of the tables
    // the statement references, aliases and clause keywords, and finish ranks them all together.
    QList<Candidate> items;
    if (const auto column = enumColumn(scope, before, scan, schema))
        items += enumCandidates(query, *column);
    if (clause->keyword == u"on")
        items += joinPredicateCandidates(query, schema, scan.refs, clause->index);
    QSet<int> members;
    // members collects the table indexes of references that resolved to a known table, so columns
    // of those tables can be told apart from the rest.
    for (const StatementRef& ref : scan.refs) {
        if (ref.tableIndex)
            members.insert(*ref.tableIndex);
    }
    items += allColumnCandidates(query, schema, members, pkBonus);
    items += aliasCandidates(query, scan.refs, schema);
    items += keywordCandidates(query, clauseKeywords());
    return done(std::move(items));
}

} // namespace vorn
