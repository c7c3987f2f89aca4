// The candidate builders of completion: keywords, types, tables, schemas, CTEs, members of a
// dotted name, INSERT column lists, all columns, aliases and enumerated labels.
#include "data/completion/SQLCompletionEngine.h"
#include "data/sql/SQLTokenReading.h"
#include "data/text/TextClusters.h"

#include <limits>

namespace vorn {

using namespace SQLTokenReading;
using Kind = Completion::Kind;

// The case of each keyword follows the query. Matches lose 10 points, so a keyword ranks below a
// name with the same match score.
QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::keywordCandidates(const Query& query, const QStringList& keywords) {
    QList<Candidate> out;
    const bool upper = query.prefersUpperCase();
    for (const QString& keyword : keywords) {
        if (const auto s = query.score(keyword)) {
            const QString text = upper ? keyword : keyword.toLower();
            out.append({{text, text, Kind::keyword, std::nullopt}, *s - 10});
        }
    }
    return out;
}

QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::typeCandidates(const Query& query, const CompletionSchema& schema) {
    // Built-in types come first, then enum type names that are not already there. The check is
    // case-sensitive, and these entries get no score adjustment.
    QStringList names = builtinTypes();
    for (const QString& type : schema.enumTypeNames()) {
        if (!names.contains(type))
            names.append(type);
    }
    QList<Candidate> out;
    for (const QString& name : std::as_const(names)) {
        if (const auto s = query.score(name))
            out.append({{name, name, Kind::keyword, QStringLiteral("type")}, *s});
    }
    return out;
}

QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::tableCandidates(const Query& query, const CompletionSchema& schema,
                                     const QStringList& ctes) {
    QList<Candidate> out;
    const CompletionSchema::Derived& d = schema.derived();
    // Tables take their insert text, schema bonus and rank from the derived data, indexed by table
    // position. Schemas and CTEs get their bare score and quoteIfNeeded, and a CTE is offered as a
    // table with the detail "CTE".
    for (int t = 0; t < schema.tables().size(); ++t) {
        const CompletionSchema::Table& table = schema.tables()[t];
        if (const auto s = query.score(table.name))
            out.append({{table.name, d.tableInsertTexts[t], Kind::table, table.schema},
                        *s + d.tableSchemaBonus[size_t(t)],
                        Candidate::RankSpace::tableNames,
                        d.tableRank[size_t(t)]});
    }
    for (const QString& name : schema.schemaNames()) {
        if (const auto s = query.score(name))
            out.append({{name, quoteIfNeeded(name), Kind::schema, QStringLiteral("schema")}, *s});
    }
    for (const QString& name : ctes) {
        if (const auto s = query.score(name))
            out.append({{name, quoteIfNeeded(name), Kind::table, QStringLiteral("CTE")}, *s});
    }
    return out;
}

QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::columnCandidates(const Query& query, const CompletionSchema::Table& table,
                                      bool pkBonus) {
    QList<Candidate> out;
    for (const CompletionSchema::Column& column : table.columns) {
        if (const auto s = query.score(column.name)) {
            // A match of 100 scores 160, or 190 for a primary key column when pkBonus is set.
            const int bonus = pkBonus && column.isPrimaryKey ? 90 : 60;
            out.append({{column.name, quoteIfNeeded(column.name), Kind::column, column.typeName},
                        *s + bonus});
        }
    }
    return out;
}

QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::memberCandidates(const Query& query, const QStringList& parts,
                                      const QHash<QString, StatementRef>& refsByKey,
                                      const CompletionSchema& schema, bool pkBonus) {
    const auto& tables = schema.tables();
    // Two parts name schema.table. One part is resolved in this order: a statement reference (an
    // alias or a table key), then a table name, then a schema name, which lists that schema's
    // tables. A reference with no table, such as a subquery or CTE, yields nothing and blocks the
    // fallbacks. Any other number of parts yields nothing.
    if (parts.size() == 2) {
        const auto found =
            schema.tableIndexByKey().constFind(lowerKey(parts[0]) + u'.' + lowerKey(parts[1]));
        if (found == schema.tableIndexByKey().cend())
            return {};
        return columnCandidates(query, tables[*found], pkBonus);
    }
    if (parts.size() != 1)
        return {};

    const QString& part = parts.first();
    if (const auto ref = refsByKey.constFind(lowerKey(part)); ref != refsByKey.cend()) {
        if (!ref->tableIndex)
            return {};
        return columnCandidates(query, tables[*ref->tableIndex], pkBonus);
    }
    if (const auto table = schema.tableIndex(part))
        return columnCandidates(query, tables[*table], pkBonus);

    const QString key = lowerKey(part);
    const bool isSchema = std::any_of(schema.schemaNames().cbegin(), schema.schemaNames().cend(),
                                      [&](const QString& s) { return lowerKey(s) == key; });
    if (!isSchema)
        return {};
    QList<Candidate> out;
    for (const CompletionSchema::Table& table : tables) {
        if (lowerKey(table.schema) != key)
            continue;
        if (const auto s = query.score(table.name))
            out.append({{table.name, quoteIfNeeded(table.name), Kind::table, table.schema},
                        *s + schemaBonus(table.schema)});
    }
    return out;
}

std::optional<QList<SQLCompletionEngine::Candidate>>
SQLCompletionEngine::insertColumnCandidates(const Query& query, Tokens scope, qsizetype before,
                                            qsizetype afterInto, const CompletionSchema& schema) {
    // Finds the innermost "(" after INTO that is still open before before. Only "INTO t (" or
    // "INTO s . t (" qualify, which puts the parenthesis 1 or 3 tokens after the name's start.
    // Outside such a list the result is nullopt; inside a list of an unknown table it is an empty
    // list.
    const qsizetype end = std::min(before, qsizetype(scope.size()));
    QList<qsizetype> open;
    for (qsizetype i = afterInto + 1; i < end; ++i) {
        if (isSymbol(scope[i], u"("))
            open.append(i);
        else if (isSymbol(scope[i], u")") && !open.isEmpty())
            open.removeLast();
    }
    if (open.isEmpty())
        return std::nullopt;
    const qsizetype paren = open.last();
    if (paren == afterInto + 1 || !isName(scope[paren - 1]))
        return std::nullopt;
    const QString name = unquotedName(scope[paren - 1]);

    std::optional<int> table;
    if (paren - 1 == afterInto + 1) {
        table = schema.tableIndex(name);
    } else if (paren - afterInto - 1 == 3) {
        if (!isSymbol(scope[afterInto + 2], u".") || !isName(scope[afterInto + 1]))
            return std::nullopt;
        const QString key = lowerKey(unquotedName(scope[afterInto + 1])) + u'.' + lowerKey(name);
        if (const auto found = schema.tableIndexByKey().constFind(key);
            found != schema.tableIndexByKey().cend())
            table = *found;
    } else {
        return std::nullopt;
    }
    if (!table)
        return QList<Candidate>{};

    QList<Candidate> out;
    for (const CompletionSchema::Column& column : schema.tables()[*table].columns) {
        if (const auto s = query.score(column.name))
            out.append({{column.name, quoteIfNeeded(column.name), Kind::column, column.typeName},
                        *s + 60});
    }
    return out;
}

// Columns of one name from several tables collapse into the best-scored one (the earliest on
// equal scores), as ranking would keep it. Each name is scored once; the best column of a name is
// known from the index, so only the referenced tables' columns are looked at here.
QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::allColumnCandidates(const Query& query, const CompletionSchema& schema,
                                         const QSet<int>& memberTables, bool pkBonus) {
    const CompletionSchema::Derived& d = schema.derived();
    const auto& tables = schema.tables();
    const auto nameOf = [&](int entry) -> const QString& { return d.columns[size_t(entry)].name; };

    // Groups whose name does not match keep this sentinel, and every later step skips them.
    constexpr qint64 unmatched = std::numeric_limits<qint64>::min();
    std::vector<qint64> nameScore(d.groups.size(), unmatched);
    std::vector<qint64> bestScore(d.groups.size(), unmatched);
    std::vector<int> best(d.groups.size(), -1);
    // Each column-name group is scored once; printable-ASCII names use the faster scorer. The
    // group's precomputed best column and its bonus seed the winner.
    for (size_t g = 0; g < d.groups.size(); ++g) {
        const CompletionSchema::ColumnGroup& group = d.groups[g];
        const auto s = group.printableAscii ? query.scoreAscii(d.groupName(g))
                                            : query.score(nameOf(group.best));
        if (!s)
            continue;
        nameScore[g] = *s;
        best[g] = pkBonus ? group.bestWithKey : group.best;
        bestScore[g] = *s + (pkBonus ? group.bestWithKeyBonus : group.bestBonus);
    }
    // A column of a referenced table scores the name score plus 60, plus its table's schema bonus,
    // plus 30 if it is a key under pkBonus. It replaces the group's winner on a higher total, or
    // on an equal total with a lower entry index.
    for (const int table : memberTables) {
        const int first = d.firstColumnOfTable[size_t(table)];
        const int bonus = d.tableSchemaBonus[size_t(table)] + 60;
        for (int c = 0; c < tables[table].columns.size(); ++c) {
            const int entry = first + c;
            const size_t g = size_t(d.columns[size_t(entry)].group);
            if (nameScore[g] == unmatched)
                continue;
            const bool key = pkBonus && tables[table].columns[c].isPrimaryKey;
            const qint64 total = nameScore[g] + bonus + (key ? 30 : 0);
            if (total > bestScore[g] || (total == bestScore[g] && entry < best[g])) {
                best[g] = entry;
                bestScore[g] = total;
            }
        }
    }

    QList<Candidate> out;
    out.reserve(qsizetype(std::count_if(best.begin(), best.end(), [](int b) { return b >= 0; })));
    for (size_t g = 0; g < d.groups.size(); ++g) {
        if (best[g] < 0)
            continue;
        const CompletionSchema::ColumnGroup& group = d.groups[g];
        const auto& e = d.columns[size_t(best[g])];
        // When the winner is one of the group's two precomputed entries, their texts are reused.
        // Any other winner has its texts built from its own entry.
        const auto& texts =
            best[g] == group.best ? group.bestTexts
            : best[g] == group.bestWithKey
                ? group.bestWithKeyTexts
                : CompletionSchema::ColumnGroup::Texts{e.name, e.insertText, e.typeName};
        out.append({{texts.name, texts.insertText, Kind::column, texts.typeName},
                    bestScore[g],
                    Candidate::RankSpace::columnNames,
                    d.groups[g].rank});
    }
    return out;
}

QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::aliasCandidates(const Query& query, const QList<StatementRef>& refs,
                                     const CompletionSchema& schema) {
    QList<Candidate> out;
    for (const StatementRef& ref : refs) {
        // The lowercase key is what gets scored, but the raw text as typed is inserted. The detail
        // is the table's name when the reference resolves to one.
        const auto s = query.score(ref.key);
        if (!s)
            continue;
        std::optional<QString> detail;
        if (ref.tableIndex)
            detail = schema.tables()[*ref.tableIndex].name;
        out.append({{ref.key, ref.raw, Kind::alias, detail}, *s});
    }
    return out;
}

QList<SQLCompletionEngine::Candidate>
SQLCompletionEngine::enumCandidates(const Query& query, const CompletionSchema::Column& column) {
    QList<Candidate> out;
    // Each label is shown as is but inserted as a string literal with its quotes doubled, so it's
    // becomes 'it''s'. Every matching label gets 1500 added to its score.
    for (const QString& label : column.enumLabels.value_or(QStringList{})) {
        const auto s = query.score(label);
        if (!s)
            continue;
        QString literal = label;
        literal.replace(u'\'', QStringLiteral("''"));
        out.append(
            {{label, u'\'' + literal + u'\'', Kind::enumLiteral, column.typeName}, *s + 1500});
    }
    return out;
}

} // namespace vorn
