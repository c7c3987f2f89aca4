// Join suggestions of completion: whole join clauses after JOIN, join conditions after ON.
#include "data/completion/SQLCompletionEngine.h"
#include "data/text/TextClusters.h"

namespace vorn {

using Kind = Completion::Kind;

namespace {

// Cuts text where TextClusters puts the start of cluster min(count, cluster count). The cut always
// lands on a cluster boundary, so a character made of several code units is never split; for
// example, count 2 on "orders" gives "or".
QString firstCharacters(const QString& text, qsizetype count) {
    const TextClusters chars(text);
    return text.first(chars.start(std::min(count, chars.count())));
}

// The edges of one table, read in place (a copy taken out of the map would be detached).
const QList<CompletionSchema::FKEdge>&
edgesAt(const QHash<int, QList<CompletionSchema::FKEdge>>& map, int table) {
    // A function-local static empty list gives a missing table a reference that stays valid after
    // the return. A plain local would dangle.
    static const QList<CompletionSchema::FKEdge> none;
    const auto found = map.constFind(table);
    return found == map.cend() ? none : *found;
}

} // namespace

// Proposals are tried in this order: the first character, then the initials of the
// underscore-separated pieces (only when there are at least two), then the prefixes of length 2 to
// 4. The first proposal that is neither taken nor a reserved word wins. For example, "order_items"
// with "o" taken yields "oi". When every proposal fails, the result is the first proposal plus 2,
// 3, … until one is free; an empty name falls back to "t2".
QString SQLCompletionEngine::generateAlias(const QString& table, const QSet<QString>& taken) {
    const QString name = table.toLower();
    const qsizetype length = TextClusters(name).count();
    QStringList proposals;
    if (length > 0)
        proposals.append(firstCharacters(name, 1));
    QString initials;
    for (const QString& piece : name.split(u'_', Qt::SkipEmptyParts))
        initials += firstCharacters(piece, 1);
    if (TextClusters(initials).count() >= 2)
        proposals.append(initials);
    // A one-character name adds no prefixes. The proposals can repeat (for "ab", "a" and then
    // "ab"), which is harmless because taken ones are skipped.
    if (length > 1) {
        for (qsizetype k = 2; k <= std::min<qsizetype>(4, length); ++k)
            proposals.append(firstCharacters(name, k));
    }
    for (const QString& p : std::as_const(proposals)) {
        if (!taken.contains(p) && !reservedWords().contains(p))
            return p;
    }
    // The numbered fallback checks only taken, not reservedWords.
    const QString base = proposals.isEmpty() ? QStringLiteral("t") : proposals.first();
    for (int n = 2;; ++n) {
        const QString alias = base + QString::number(n);
        if (!taken.contains(alias))
            return alias;
    }
}

// Each table joined by a foreign key, in either direction, to a table already referenced gets one
// clause per such key, as "table alias ON alias.col = ref.col". The score comes from matching the
// query against the table name, plus 400 and the schema bonus. A table in scope can be offered
// again, which gives a self join.
QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::joinClauseCandidates(const Query& query, const CompletionSchema& schema,
                                          const QList<StatementRef>& refs) {
    QHash<int, StatementRef> inScope;
    // Every ref key counts as taken, including refs with no resolved table, so the new alias never
    // collides with an existing name.
    QSet<QString> taken;
    for (const StatementRef& ref : refs) {
        taken.insert(ref.key);
        // Only the first ref of each table is kept, so its raw text is what later clauses point
        // back to.
        if (ref.tableIndex && !inScope.contains(*ref.tableIndex))
            inScope.insert(*ref.tableIndex, ref);
    }
    if (inScope.isEmpty())
        return {};

    // Only tables linked by a foreign key to a table in scope can be offered; visit them in
    // schema order.
    QList<int> linked;
    for (auto it = inScope.cbegin(); it != inScope.cend(); ++it) {
        for (const auto& edge : edgesAt(schema.fkEdgesTo(), it.key()))
            linked.append(edge.fromTable);
        for (const auto& edge : edgesAt(schema.fkEdgesFrom(), it.key()))
            linked.append(edge.toTable);
    }
    // Sorting and deduplicating turns the edge-visit order into schema order. It also drops
    // repeats when a table links to several tables in scope or through several keys.
    std::sort(linked.begin(), linked.end());
    linked.erase(std::unique(linked.begin(), linked.end()), linked.end());

    QList<Candidate> out;
    const auto& tables = schema.tables();
    for (const int i : std::as_const(linked)) {
        const CompletionSchema::Table& table = tables[i];
        // Pairs of (this table's column, the in-scope reference, its column).
        struct Link {
            QString column;
            StatementRef other;
            QString otherColumn;
        };
        QList<Link> links;
        // Outgoing keys of table i pair its referencing column with the in-scope table's
        // referenced column. Incoming keys pair them the other way round, so link.column is always
        // on the offered table.
        for (const auto& edge : edgesAt(schema.fkEdgesFrom(), i)) {
            if (const auto r = inScope.constFind(edge.toTable); r != inScope.cend())
                links.append({edge.fromColumn, *r, edge.toColumn});
        }
        for (const auto& edge : edgesAt(schema.fkEdgesTo(), i)) {
            if (const auto r = inScope.constFind(edge.fromTable); r != inScope.cend())
                links.append({edge.toColumn, *r, edge.fromColumn});
        }
        if (links.isEmpty())
            continue;
        // Only the table name is scored. A name the query does not match drops every clause for
        // that table.
        const auto s = query.score(table.name);
        if (!s)
            continue;
        // The inserted text starts with the schema's precomputed insert text for table i, while
        // the label shows the bare name.
        const QString& target = schema.derived().tableInsertTexts[i];
        for (const Link& link : std::as_const(links)) {
            // The set taken is not extended inside the loop, so every clause for one table gets
            // the same alias.
            const QString a = generateAlias(table.name, taken);
            const QString label = table.name + u' ' + a + QStringLiteral(" ON ") + a + u'.' +
                                  link.column + QStringLiteral(" = ") + link.other.raw + u'.' +
                                  link.otherColumn;
            // Unlike the label, the insert quotes both column names with quoteIfNeeded; the ref
            // side is written as raw.
            const QString insert = target + u' ' + a + QStringLiteral(" ON ") + a + u'.' +
                                   quoteIfNeeded(link.column) + QStringLiteral(" = ") +
                                   link.other.raw + u'.' + quoteIfNeeded(link.otherColumn);
            out.append({{label, insert, Kind::joinClause, QStringLiteral("foreign key")},
                        *s + 400 + schemaBonus(table.schema)});
        }
    }
    return out;
}

// Finds the table the ON belongs to, which is the last entry of refs that starts before onIndex
// and resolves to a table. It then offers "joined.col = other.col" conditions against every other
// resolved ref: foreign keys in either direction with bonus 2000, and columns sharing a name with
// bonus 1000. The whole condition label is scored.
QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::joinPredicateCandidates(const Query& query, const CompletionSchema& schema,
                                             const QList<StatementRef>& refs, qsizetype onIndex) {
    const StatementRef* joined = nullptr;
    for (auto it = refs.crbegin(); it != refs.crend(); ++it) {
        if (it->start < onIndex && it->tableIndex) {
            joined = &*it;
            break;
        }
    }
    if (!joined)
        return {};

    const auto& tables = schema.tables();
    const int j = *joined->tableIndex;
    QSet<QString> seen;
    QList<Candidate> out;
    // Scores the label as displayed and, when the query matches, appends the candidate with the
    // quoted insert text.
    const auto condition = [&](const StatementRef& other, const QString& column,
                               const QString& otherColumn, const QString& detail, int bonus) {
        const QString label =
            joined->raw + u'.' + column + QStringLiteral(" = ") + other.raw + u'.' + otherColumn;
        const auto s = query.score(label);
        if (!s)
            return;
        const QString insert = joined->raw + u'.' + quoteIfNeeded(column) + QStringLiteral(" = ") +
                               other.raw + u'.' + quoteIfNeeded(otherColumn);
        out.append({{label, insert, Kind::joinCondition, detail}, *s + bonus});
    };

    for (const StatementRef& other : refs) {
        // The check skips only the joined ref itself. A second reference to the same table under
        // another key still gets conditions.
        if (other.key == joined->key || !other.tableIndex)
            continue;
        const int o = *other.tableIndex;
        for (const auto& edge : edgesAt(schema.fkEdgesFrom(), j)) {
            if (edge.toTable != o)
                continue;
            condition(other, edge.fromColumn, edge.toColumn, QStringLiteral("foreign key"), 2000);
            // The format is "column|otherKey|otherColumn". The same-name pass builds the same
            // string from one name twice, so a key joining equally named columns is not offered
            // again as "same name".
            seen.insert(edge.fromColumn + u'|' + other.key + u'|' + edge.toColumn);
        }
        for (const auto& edge : edgesAt(schema.fkEdgesTo(), j)) {
            if (edge.fromTable != o)
                continue;
            condition(other, edge.toColumn, edge.fromColumn, QStringLiteral("foreign key"), 2000);
            seen.insert(edge.toColumn + u'|' + other.key + u'|' + edge.fromColumn);
        }
        QSet<QString> otherNames;
        // Names are compared through lowerKey. For example, orders(id, customer_id) against
        // customers(id) offers "o.id = c.id" as "same name".
        for (const CompletionSchema::Column& c : tables[o].columns)
            otherNames.insert(lowerKey(c.name));
        for (const CompletionSchema::Column& c : tables[j].columns) {
            if (otherNames.contains(lowerKey(c.name)) &&
                !seen.contains(c.name + u'|' + other.key + u'|' + c.name))
                condition(other, c.name, c.name, QStringLiteral("same name"), 1000);
        }
    }
    return out;
}

} // namespace vorn
