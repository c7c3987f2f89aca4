/*
 * Produces ranked SQL completion items for the statement under the cursor. completions lexes only
 * that statement, narrows it to a scope, and scans its table references once. It then picks a
 * single branch from the context: a literal or comment, a dotted qualifier, a cast, the statement
 * head, a dead clause, an INSERT column list, a table clause, or an expression. Each branch builds
 * Candidates that Query's fuzzy matcher scores, and finish de-duplicates and orders them. The word
 * tables are function-local statics, built on first use and shared afterwards.
 */
#include "data/completion/SQLCompletionEngine.h"

#include "core/SQLIdentifier.h"
#include "data/sql/SQLNameQuoting.h"
#include "data/sql/SQLTokenReading.h"
#include "data/text/TextClusters.h"

#include <algorithm>

namespace vorn {

using namespace SQLTokenReading;

// ---- Kinds ----

QString Completion::rawValue(Kind kind) {
    // The switch names every enumerator, so the trailing empty return is reached only for a value
    // cast from outside the enum.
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
    return {};
}

std::optional<Completion::Kind> Completion::kindFromRawValue(QStringView raw) {
    // Checks each kind's rawValue in turn, so the two functions stay in step; a kind left out of
    // this list could never be parsed back.
    for (const Kind k : {Kind::table, Kind::column, Kind::schema, Kind::keyword, Kind::joinClause,
                         Kind::joinCondition, Kind::enumLiteral, Kind::alias}) {
        if (rawValue(k) == raw)
            return k;
    }
    return std::nullopt;
}

// ---- Word tables ----

namespace {

// Converts Latin-1 literals into a set; duplicates collapse.
QSet<QString> setOf(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* w : words)
        set.insert(QString::fromLatin1(w));
    return set;
}

// Like setOf but keeps order and duplicates.
QStringList listOf(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* w : words)
        list.append(QString::fromLatin1(w));
    return list;
}

} // namespace

// Offered only when no clause keyword stands before the typed word, that is, at the head of a
// statement.
const QStringList& SQLCompletionEngine::statementHeadKeywords() {
    static const QStringList words =
        listOf({"SELECT",   "INSERT",  "UPDATE", "DELETE", "WITH",     "CREATE", "ALTER",  "DROP",
                "TRUNCATE", "EXPLAIN", "BEGIN",  "COMMIT", "ROLLBACK", "GRANT",  "REVOKE", "VACUUM",
                "ANALYZE",  "COPY",    "TABLE",  "VALUES", "SET",      "SHOW"});
    return words;
}

// Offered in expression context after columns and aliases; function names such as COUNT are
// offered as plain keywords.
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

// After any of these, completions offers tables, plus join clauses after "join"; matched against
// the lower-case ClauseKeyword::keyword.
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

// After these clauses completions returns an empty list.
const QSet<QString>& SQLCompletionEngine::deadClauseKeywords() {
    static const QSet<QString> words = setOf({"limit", "offset"});
    return words;
}

const QSet<QString>& SQLCompletionEngine::reservedWords() {
    return SQLNameQuoting::reservedWords();
}

// Lower-case type names; one entry, "double precision", holds a space.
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

// ---- Fuzzy score ----

namespace {

// Space and tilde are included, while tabs, newlines and all non-ASCII are excluded; empty text
// counts as printable. This test chooses the fast scoring path.
bool isPrintableAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Folds only A–Z, by adding 32; every other code unit is returned unchanged.
char16_t lowerAscii(char16_t c) {
    return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
}
bool isUpperAscii(char16_t c) {
    return c >= 'A' && c <= 'Z';
}

// A single scalar counts as upper if Unicode says so, or if it is its own upper form but has a
// different lower form. A multi-scalar cluster, such as a letter with a combining accent, counts
// if the whole string is stable under toUpper but changes under toLower.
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

// Splits text into user-perceived characters, one string per cluster.
QStringList charactersOf(const QString& text) {
    QStringList out;
    const TextClusters chars(text);
    for (qsizetype i = 0; i < chars.count(); ++i)
        out.append(chars.at(i).toString());
    return out;
}

} // namespace

// The needle is lower-cased unless quoted, then composed. Non-ASCII needles are split into
// clusters once here so scoreUnicode need not split them per candidate. Keywords prefer upper case
// for empty text or any capital, so "sel" gives false and "Sel" gives true.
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

// Empty text scores every candidate 0, so all of them pass. The ASCII path is taken only when both
// needle and candidate are printable ASCII.
std::optional<qint64> SQLCompletionEngine::Query::score(const QString& candidate) const {
    if (text_.isEmpty())
        return 0;
    if (asciiNeedle_ && isPrintableAscii(candidate))
        return scoreAscii(candidate);
    return scoreUnicode(candidate);
}

// Greedy subsequence match. Each needle character advances p to its first match at or after p and
// scores 20 at a word start, else 2. Needle "ui" against "user_id" finds u at 0 (start, 20) and i
// at 5 (after "_", 20), for a total of 40. Needle "user" against "users" gives 20+2+2+2 = 26, plus
// the prefix bonus, for 176.
std::optional<qint64> SQLCompletionEngine::Query::scoreAscii(QStringView candidate) const {
    if (text_.isEmpty())
        return 0;
    // A direct caller may pass a non-ASCII needle here, so that case is sent to the cluster path.
    if (!asciiNeedle_)
        return scoreUnicode(candidate.toString());
    const qsizetype m = candidate.size();
    const char16_t* c = candidate.utf16();
    qsizetype p = 0;
    qint64 total = 0;
    for (const QChar nc : needle_) {
        const char16_t n = nc.unicode();
        // Unquoted, the candidate unit is lowered and compared against the already lowered needle;
        // quoted, only exact units match.
        while (p < m && c[p] != n && (quoted_ || lowerAscii(c[p]) != n))
            ++p;
        if (p == m)
            return std::nullopt;
        // A word starts at index 0, after "_", "." or a space, or at a capital that follows a
        // non-capital, as in the "N" of "userName".
        const bool strong = p == 0 || c[p - 1] == '_' || c[p - 1] == '.' || c[p - 1] == ' ' ||
                            (isUpperAscii(c[p]) && !isUpperAscii(c[p - 1]));
        total += strong ? 20 : 2;
        ++p;
    }
    const Qt::CaseSensitivity cs = quoted_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // An exact match adds 10150, so it outranks any prefix or scattered match of the same needle.
    if (m == needle_.size() && candidate.compare(needle_, cs) == 0)
        return total + 10150;
    if (candidate.startsWith(needle_, cs))
        return total + 150;
    return total;
}

// The same algorithm over grapheme clusters of the composed candidate. When the needle is ASCII
// but the candidate is not, the needle's clusters are split here on each call.
std::optional<qint64> SQLCompletionEngine::Query::scoreUnicode(const QString& candidate) const {
    const QString written = composed(candidate);
    const TextClusters chars(written);
    const QStringList& needle = asciiNeedle_ ? charactersOf(needle_) : needleChars_;
    const qsizetype m = chars.count();
    qsizetype p = 0;
    qint64 total = 0;
    for (const QString& n : needle) {
        while (p < m) {
            const QStringView c = chars.at(p);
            // Unquoted, each cluster is lowered before comparison, because the needle clusters are
            // already lower-case.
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
    // The exact and prefix bonuses compare the folded candidate with the whole needle, just as the
    // ASCII path does.
    const QString folded = quoted_ ? written : lowerKey(candidate);
    if (folded == needle_)
        return total + 10150;
    if (folded.startsWith(needle_))
        return total + 150;
    return total;
}

// ---- Ranking ----

namespace {

// Counts user-perceived characters; this length breaks score ties so that shorter labels come
// first.
qsizetype characterCount(const QString& text) {
    if (isPrintableAscii(text))
        return text.size();
    return TextClusters(text).count();
}

// Holds composed texts, so differently normalised spellings of one name collapse into a single
// key.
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

// Rank-space items are de-duplicated by nameRank slot and all other items by DedupKey. Cross-space
// duplicates are then resolved. Items are ordered by score descending, then by rank within one
// space, then by label length, label code points and insert text.
QList<Completion> SQLCompletionEngine::finish(QList<Candidate> candidates) {
    using RankSpace = Candidate::RankSpace;
    // A kept candidate. Items of a rank space are ordered among themselves by their rank; their
    // texts are read only when they meet another item on equal score.
    struct Item {
        qint64 score;
        qsizetype index;
        RankSpace space;
        int rank;
    };
    struct Texts {
        qsizetype length;
        QString label; // composed
        QString insertText;
    };
    // Filled lazily per candidate index, so items ordered only by rank never compose their texts.
    std::vector<std::optional<Texts>> texts(size_t(candidates.size()));
    const auto textsOf = [&](qsizetype i) -> const Texts& {
        auto& t = texts[size_t(i)];
        if (!t) {
            const Completion& c = candidates[i].completion;
            t = Texts{characterCount(c.label), composed(c.label), composed(c.insertText)};
        }
        return *t;
    };
    const auto before = [&](const Item& a, const Item& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.space != RankSpace::none && a.space == b.space)
            return a.rank < b.rank;
        const Texts& x = textsOf(a.index);
        const Texts& y = textsOf(b.index);
        if (x.length != y.length)
            return x.length < y.length;
        if (const int c = compareCodePoints(x.label, y.label); c != 0)
            return c < 0;
        return compareCodePoints(x.insertText, y.insertText) < 0;
    };

    // De-duplicate by kind, label and insert text: the first of equals stays unless a later one
    // scores strictly higher. Within a rank space equal ranks are equal keys.
    std::vector<Item> columns;
    std::vector<Item> tables;
    std::vector<Item> others;
    std::vector<qsizetype> columnSlot;
    std::vector<qsizetype> tableSlot;
    QHash<DedupKey, qsizetype> otherSlot;
    // A slot of -1 means the key is unseen, so the item is appended. A later item replaces the
    // kept one only on a strictly higher score, so on ties the earlier index stays.
    const auto keep = [](std::vector<Item>& items, qsizetype& slot, const Item& item) {
        if (slot < 0) {
            slot = qsizetype(items.size());
            items.push_back(item);
        } else if (item.score > items[size_t(slot)].score) {
            items[size_t(slot)] = item;
        }
    };
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        const Item item{c.score, i, c.rankSpace, c.nameRank};
        if (c.rankSpace != RankSpace::none) {
            auto& rankSlots = c.rankSpace == RankSpace::columnNames ? columnSlot : tableSlot;
            // Grows the slot table with -1 to cover this rank; ranks must be non-negative. Columns
            // and tables use separate tables, because their ranks count in different orders.
            if (size_t(c.nameRank) >= rankSlots.size())
                rankSlots.resize(size_t(c.nameRank) + 1, -1);
            keep(c.rankSpace == RankSpace::columnNames ? columns : tables,
                 rankSlots[size_t(c.nameRank)], item);
            continue;
        }
        const DedupKey key{c.completion.kind, composed(c.completion.label),
                           composed(c.completion.insertText)};
        qsizetype slot = otherSlot.value(key, -1);
        const bool isNew = slot < 0;
        keep(others, slot, item);
        if (isNew)
            otherSlot.insert(key, slot);
    }
    // An item of a rank space may share its key with another item (a CTE named like a table).
    std::vector<bool> othersLost(others.size(), false);
    // The higher score wins, and a tie goes to the lower candidate index. A losing rank-space item
    // is erased, and a losing other item is flagged. For example, a CTE "orders" and a table
    // "orders" on equal scores keep whichever came first.
    const auto crossCheck = [&](std::vector<Item>& ranked, Completion::Kind kind) {
        std::erase_if(ranked, [&](const Item& r) {
            const Texts& t = textsOf(r.index);
            const qsizetype slot = otherSlot.value({kind, t.label, t.insertText}, -1);
            if (slot < 0)
                return false;
            const Item& o = others[size_t(slot)];
            const bool rankedWins = r.score > o.score || (r.score == o.score && r.index < o.index);
            othersLost[size_t(slot)] = othersLost[size_t(slot)] || rankedWins;
            return !rankedWins;
        });
    };
    // Skips the cross-check when no other item shares the kind, which avoids composing texts.
    const auto hasOther = [&](Completion::Kind kind) {
        return std::any_of(others.begin(), others.end(), [&](const Item& o) {
            return candidates[o.index].completion.kind == kind;
        });
    };
    if (!columns.empty() && hasOther(Completion::Kind::column))
        crossCheck(columns, Completion::Kind::column);
    if (!tables.empty() && hasOther(Completion::Kind::table))
        crossCheck(tables, Completion::Kind::table);
    // Erases from the back so that the remaining indexes stay valid.
    for (size_t i = others.size(); i-- > 0;) {
        if (othersLost[i])
            others.erase(others.begin() + qsizetype(i));
    }

    // Within one rank space this gives the same order as before, so the sorted ranges are valid
    // inputs to the merges below.
    const auto byRank = [](const Item& a, const Item& b) {
        return a.score != b.score ? a.score > b.score : a.rank < b.rank;
    };
    std::sort(columns.begin(), columns.end(), byRank);
    std::sort(tables.begin(), tables.end(), byRank);
    // Stable, so items that tie on every key keep their candidate order.
    std::stable_sort(others.begin(), others.end(), before);
    std::vector<Item> ranked;
    ranked.reserve(columns.size() + tables.size());
    std::merge(columns.begin(), columns.end(), tables.begin(), tables.end(),
               std::back_inserter(ranked), before);
    std::vector<Item> all;
    all.reserve(ranked.size() + others.size());
    // On full ties std::merge takes from the first range, so other items precede rank-space items.
    std::merge(others.begin(), others.end(), ranked.begin(), ranked.end(), std::back_inserter(all),
               before);

    QList<Completion> out;
    out.reserve(qsizetype(all.size()));
    // Candidates are owned by value here, so the completions can be moved out.
    for (const Item& item : all)
        out.append(std::move(candidates[item.index].completion));
    return out;
}

// ---- Quoting and bonuses ----

bool SQLCompletionEngine::needsQuoting(QStringView name) {
    return SQLNameQuoting::needsQuoting(name);
}

QString SQLCompletionEngine::quoteIfNeeded(const QString& name) {
    return SQLNameQuoting::quoteIfNeeded(name);
}

int SQLCompletionEngine::schemaBonus(const QString& schema) {
    return CompletionSchema::schemaBonus(schema);
}

// ---- The request ----

namespace {

// The typed word, whether it sits inside a quoted identifier, and before: the token index of that
// word, or else of the first token at or after the cursor. Context is read only from tokens before
// it.
struct Typed {
    QString word;
    bool quoted = false;
    qsizetype before = 0;
};

bool containsCursor(const SQLToken& t, qsizetype cursor) {
    // A closed token ending at the cursor does not hold it. An unterminated one, such as an
    // unclosed 'ab, still does.
    return cursor < t.range.upperBound || (cursor == t.range.upperBound && !t.terminated);
}

} // namespace

QList<Completion> SQLCompletionEngine::completions(const CompletionContext& context,
                                                   const CompletionSchema& schema) {
    // Clamps out-of-range cursors to the text bounds.
    const qsizetype cursor = std::clamp<qsizetype>(context.cursor, 0, context.text.size());
    // The statement at the cursor: the tokens after the last ";" that ends at or before the
    // cursor (so it closes the previous statement), up to the first ";" ending after it. Only
    // those are kept, and lexing stops at that ";".
    QList<SQLToken> tokens;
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
    // The scope and the reference scan are computed once here, and every branch below shares them.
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
            // Counts the characters between the opening quote and the cursor. A token 'act at 10
            // with the cursor at 14 gives 3, so "act" is matched.
            const qsizetype typed = cursor - t.range.lowerBound - 1;
            return finish(enumCandidates(Query(t.text.sliced(1, typed).toString()), *column));
        }
        break;
    }

    // The word being typed.
    Typed typed;
    typed.before = n;
    bool haveWord = false;
    // Keeps the last qualifying token. An identifier ending exactly at the cursor counts, so
    // "sel|" gives "sel". Inside a quoted identifier the opening quote is skipped, hence upTo - 1.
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
    // With no word, the analysis stops at the first token at or after the cursor, or at the end of
    // the scope.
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

    // When typing inside double quotes, named kinds get their insert text re-quoted from the label
    // unless it already starts with a quote. Keywords and other kinds are left as they are.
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

    const auto clause = lastClauseKeyword(scope, before);
    // In an ON clause, primary-key columns get the bonus.
    const bool pkBonus = clause && clause->keyword == u"on";

    const Qualifier dotted = qualifier(scope, before);
    // A malformed dotted path offers nothing.
    if (dotted.kind == Qualifier::Kind::invalid)
        return {};
    if (dotted.kind == Qualifier::Kind::parts)
        return done(memberCandidates(query, dotted.parts, scan.refsByKey, schema, pkBonus));
    // After a "::" cast, only types are offered.
    if (before > 0 && isSymbol(scope[before - 1], u"::"))
        return done(typeCandidates(query, schema));
    if (!clause)
        return done(keywordCandidates(query, statementHeadKeywords()));
    if (deadClauseKeywords().contains(clause->keyword))
        return {};
    // If no INSERT column list applies, "into" falls through to the table branch, since it is also
    // a table clause keyword.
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

    // Expression context. It offers enum literals when comparing against an enum column, join
    // predicates after ON, columns, aliases and clause keywords. Order between groups comes from
    // finish.
    QList<Candidate> items;
    if (const auto column = enumColumn(scope, before, scan, schema))
        items += enumCandidates(query, *column);
    if (clause->keyword == u"on")
        items += joinPredicateCandidates(query, schema, scan.refs, clause->index);
    // Schema table indexes referenced by the statement; CTE and subquery references have none.
    QSet<int> members;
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
