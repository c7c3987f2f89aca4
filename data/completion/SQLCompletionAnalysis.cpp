// The statement analysis behind completion: references, sub-select scope, clause keyword,
// qualifier and the column whose enumerated labels fit the cursor.
#include "data/completion/SQLCompletionEngine.h"
#include "data/sql/SQLTokenReading.h"
#include "data/text/TextClusters.h"

namespace vorn {

using namespace SQLTokenReading;

// Counting starts at from, which should be an opening "(". The return value is the index just past
// its matching ")". For tokens "( a ( b ) )" from 0 the result is 6, and a group that is never
// closed runs to n.
qsizetype SQLCompletionEngine::skipBalanced(Tokens tokens, qsizetype from) {
    const qsizetype n = qsizetype(tokens.size());
    int depth = 0;
    for (qsizetype i = from; i < n; ++i) {
        if (isSymbol(tokens[i], u"(")) {
            ++depth;
        } else if (isSymbol(tokens[i], u")")) {
            if (depth == 1)
                return i + 1;
            --depth;
        }
    }
    return n;
}

// An out-of-range position gives no alias. A quoted identifier is always accepted. A bare
// identifier is accepted only if its lowercase form is not in refStoppers, so such a word after a
// table is not taken as the table's alias.
std::optional<SQLToken> SQLCompletionEngine::aliasToken(Tokens tokens, qsizetype at) {
    if (at < 0 || at >= qsizetype(tokens.size()))
        return std::nullopt;
    const SQLToken& t = tokens[at];
    if (t.kind == SQLToken::Kind::quotedIdentifier)
        return t;
    if (t.kind == SQLToken::Kind::identifier &&
        !refStoppers().contains(t.text.toString().toLower()))
        return t;
    return std::nullopt;
}

namespace {

// Makes one forward pass that collects the CTE names of a leading WITH and every relation named
// after FROM, JOIN, UPDATE, INTO or TRUNCATE. run moves its Scan out, so each scanner serves one
// run.
class ReferenceScanner {
public:
    ReferenceScanner(SQLCompletionEngine::Tokens tokens, const CompletionSchema& schema)
        : tokens_(tokens), n_(qsizetype(tokens.size())), schema_(schema) {}

    Scan run() {
        if (n_ == 0)
            return std::move(scan_);
        qsizetype p = isKeyword(tokens_[0], u"with") ? withPrelude() : 0;
        while (p < n_) {
            const SQLToken& t = tokens_[p];
            const bool from = isKeyword(t, u"from");
            if (!from && !isKeyword(t, u"join") && !isKeyword(t, u"update") &&
                !isKeyword(t, u"into") && !isKeyword(t, u"truncate")) {
                ++p;
                continue;
            }
            p = readReference(p + 1);
            // Only FROM continues over commas. "FROM a x, b" records x and b, while a JOIN reads
            // one reference and returns to the keyword search.
            while (from && p < n_ && isSymbol(tokens_[p], u","))
                p = readReference(p + 1);
        }
        return std::move(scan_);
    }

private:
    // The names of WITH [RECURSIVE] a [(cols)] AS (...), b AS (...); returns where it ends.
    qsizetype withPrelude() {
        // Example: "WITH RECURSIVE t(n) AS (…), u AS (…) SELECT" records t and u and returns the
        // index of SELECT. The loop stops at the first CTE that is not followed by a comma.
        qsizetype p = (n_ > 1 && isKeyword(tokens_[1], u"recursive")) ? 2 : 1;
        while (p < n_ && isName(tokens_[p])) {
            scan_.ctes.append(unquotedName(tokens_[p]));
            ++p;
            if (p < n_ && isSymbol(tokens_[p], u"("))
                p = SQLCompletionEngine::skipBalanced(tokens_, p);
            if (p < n_ && isKeyword(tokens_[p], u"as"))
                ++p;
            if (p < n_ && isSymbol(tokens_[p], u"("))
                p = SQLCompletionEngine::skipBalanced(tokens_, p);
            if (p < n_ && isSymbol(tokens_[p], u",")) {
                ++p;
                continue;
            }
            break;
        }
        return p;
    }

    // Reads one reference at p and returns where the scan goes on.
    qsizetype readReference(qsizetype p) {
        // ONLY and LATERAL are skipped, so "FROM ONLY t" and "JOIN LATERAL (…) x" read the
        // reference that follows them.
        while (p < n_ && (isKeyword(tokens_[p], u"only") || isKeyword(tokens_[p], u"lateral")))
            ++p;
        if (p >= n_)
            return n_;
        // A parenthesized group is recorded only when an alias follows it. It gets no table index,
        // and its position is that of its "(". Without an alias, the scan resumes just after the
        // group.
        if (isSymbol(tokens_[p], u"(")) {
            qsizetype q = SQLCompletionEngine::skipBalanced(tokens_, p);
            if (q < n_ && isKeyword(tokens_[q], u"as"))
                ++q;
            const auto alias = SQLCompletionEngine::aliasToken(tokens_, q);
            if (!alias)
                return q;
            record({lowerKey(unquotedName(*alias)), alias->text.toString(), std::nullopt, p});
            return q + 1;
        }
        if (!isName(tokens_[p]))
            return p;

        QString schemaName;
        QString tableName = unquotedName(tokens_[p]);
        QString raw = tokens_[p].text.toString();
        qsizetype a = p + 1;
        const bool qualified = p + 1 < n_ && isSymbol(tokens_[p + 1], u".");
        if (qualified) {
            // "s." with no name after the dot records nothing and resumes at the dot.
            if (p + 2 >= n_ || !isName(tokens_[p + 2]))
                return p + 1;
            schemaName = tableName;
            tableName = unquotedName(tokens_[p + 2]);
            raw += u'.' + tokens_[p + 2].text.toString();
            a = p + 3;
        }

        std::optional<SQLToken> alias;
        qsizetype next = a;
        // After AS, next passes the alias only if one was found. Otherwise only the AS token is
        // consumed.
        if (a < n_ && isKeyword(tokens_[a], u"as")) {
            alias = SQLCompletionEngine::aliasToken(tokens_, a + 1);
            next = alias ? a + 2 : a + 1;
        } else if ((alias = SQLCompletionEngine::aliasToken(tokens_, a))) {
            next = a + 1;
        }

        const QString tableKey = lowerKey(tableName);
        std::optional<int> tableIndex;
        // A qualified name is looked up by the key "schema.table" in lowercase. An unqualified
        // name that matches a CTE gets no table, so the CTE shadows a table of the same name.
        if (qualified) {
            const auto found =
                schema_.tableIndexByKey().constFind(lowerKey(schemaName) + u'.' + tableKey);
            if (found != schema_.tableIndexByKey().constEnd())
                tableIndex = *found;
        } else if (!isCte(tableKey)) {
            tableIndex = schema_.tableIndex(tableName);
        }

        // An alias replaces the table's key, so "FROM orders o" is found only under "o". raw keeps
        // the name as typed, quotes and schema included.
        if (alias)
            record({lowerKey(unquotedName(*alias)), alias->text.toString(), tableIndex, p});
        else
            record({tableKey, raw, tableIndex, p});
        return next;
    }

    bool isCte(const QString& key) const {
        for (const QString& cte : scan_.ctes) {
            if (lowerKey(cte) == key)
                return true;
        }
        return false;
    }

    void record(StatementRef ref) {
        // refsByKey keeps only the last reference of each key, while refs keeps every reference in
        // statement order.
        scan_.refsByKey.insert(ref.key, ref);
        scan_.refs.append(std::move(ref));
    }

    SQLCompletionEngine::Tokens tokens_;
    qsizetype n_;
    const CompletionSchema& schema_;
    Scan scan_;
};

} // namespace

Scan SQLCompletionEngine::scanReferences(Tokens tokens, const CompletionSchema& schema) {
    return ReferenceScanner(tokens, schema).run();
}

// Collects the parentheses still open among the tokens that end at or before cursor, innermost
// last. The innermost one directly followed by SELECT wins, and the scope runs from that SELECT up
// to its matching ")" (excluded), or to the end. For example, "SELECT * FROM (SELECT | FROM t) s"
// gives "SELECT FROM t". With no such parenthesis, all tokens are returned.
SQLCompletionEngine::Tokens SQLCompletionEngine::subselectScope(Tokens tokens, qsizetype cursor) {
    const qsizetype n = qsizetype(tokens.size());
    QList<qsizetype> open;
    for (qsizetype i = 0; i < n && tokens[i].range.upperBound <= cursor; ++i) {
        if (isSymbol(tokens[i], u"("))
            open.append(i);
        else if (isSymbol(tokens[i], u")") && !open.isEmpty())
            open.removeLast();
    }
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        const qsizetype select = *it + 1;
        if (select >= n || !isKeyword(tokens[select], u"select"))
            continue;
        int depth = 1;
        qsizetype end = select;
        for (; end < n; ++end) {
            if (isSymbol(tokens[end], u"(")) {
                ++depth;
            } else if (isSymbol(tokens[end], u")")) {
                if (--depth == 0)
                    break;
            }
        }
        return tokens.subspan(size_t(select), size_t(end - select));
    }
    return tokens;
}

// Walks backward from before and skips each parenthesized group through depth. A "(" at depth 0
// encloses the position, so it is passed and the walk continues outward. The first identifier at
// depth 0, of at most 9 characters, that is in one of the three keyword sets wins, so longer
// identifiers never match.
std::optional<SQLCompletionEngine::ClauseKeyword>
SQLCompletionEngine::lastClauseKeyword(Tokens tokens, qsizetype before) {
    int depth = 0;
    for (qsizetype i = std::min(before, qsizetype(tokens.size())) - 1; i >= 0; --i) {
        const SQLToken& t = tokens[i];
        if (isSymbol(t, u")")) {
            ++depth;
        } else if (isSymbol(t, u"(")) {
            if (depth > 0)
                --depth;
        } else if (depth == 0 && t.kind == SQLToken::Kind::identifier && t.text.size() <= 9) {
            const QString word = t.text.toString().toLower();
            if (tableClauseKeywords().contains(word) || columnClauseKeywords().contains(word) ||
                deadClauseKeywords().contains(word))
                return ClauseKeyword{word, i};
        }
    }
    return std::nullopt;
}

// Reads name-and-dot pairs backward from the token just before before. "a.b." gives [a, b], and no
// trailing dot gives a default Qualifier. A dot with no name in front of it makes the whole
// qualifier invalid.
Qualifier SQLCompletionEngine::qualifier(Tokens tokens, qsizetype before) {
    QStringList parts;
    qsizetype p = std::min(before, qsizetype(tokens.size())) - 1;
    while (p >= 0 && isSymbol(tokens[p], u".")) {
        if (p == 0 || !isName(tokens[p - 1]))
            return {Qualifier::Kind::invalid, {}};
        parts.prepend(unquotedName(tokens[p - 1]));
        p -= 2;
    }
    if (parts.isEmpty())
        return {};
    return {Qualifier::Kind::parts, parts};
}

namespace {

std::optional<CompletionSchema::Column> enumColumnOf(const CompletionSchema::Table& table,
                                                     const QString& columnKey) {
    for (const CompletionSchema::Column& c : table.columns) {
        if (c.enumLabels && lowerKey(c.name) == columnKey)
            return c;
    }
    return std::nullopt;
}

} // namespace

std::optional<CompletionSchema::Column>
SQLCompletionEngine::enumColumn(Tokens tokens, qsizetype endingBefore, const Scan& scan,
                                const CompletionSchema& schema) {
    qsizetype k = std::min(endingBefore, qsizetype(tokens.size())) - 1;
    while (k >= 0 && tokens[k].kind == SQLToken::Kind::comment)
        --k;
    if (k < 0)
        return std::nullopt;

    qsizetype c = -1;
    if (isSymbol(tokens[k], u"=")) {
        c = k - 1;
    } else {
        // For "status IN ('a', 2, " the walk goes back over literals and commas to "(", and the
        // column is two tokens before it. Anything else between IN ( and the cursor gives no
        // column.
        qsizetype j = k;
        while (j >= 0 && (tokens[j].kind == SQLToken::Kind::string ||
                          tokens[j].kind == SQLToken::Kind::number || isSymbol(tokens[j], u",")))
            --j;
        if (j < 1 || !isSymbol(tokens[j], u"(") || !isKeyword(tokens[j - 1], u"in"))
            return std::nullopt;
        c = j - 2;
    }
    if (c < 0 || !isName(tokens[c]))
        return std::nullopt;
    const QString columnKey = lowerKey(unquotedName(tokens[c]));
    const auto& tables = schema.tables();

    // A qualifier "t.status" is resolved first through the statement's references (aliases
    // included), then as a table name. Without a qualifier, the first referenced table with an
    // enum column of that name wins.
    if (c >= 2 && isSymbol(tokens[c - 1], u".") && isName(tokens[c - 2])) {
        const QString q = unquotedName(tokens[c - 2]);
        std::optional<int> table;
        if (const auto ref = scan.refsByKey.constFind(lowerKey(q)); ref != scan.refsByKey.cend())
            table = ref->tableIndex;
        else
            table = schema.tableIndex(q);
        if (!table)
            return std::nullopt;
        return enumColumnOf(tables[*table], columnKey);
    }
    for (const StatementRef& ref : scan.refs) {
        if (!ref.tableIndex)
            continue;
        if (auto column = enumColumnOf(tables[*ref.tableIndex], columnKey))
            return column;
    }
    return std::nullopt;
}

} // namespace vorn
