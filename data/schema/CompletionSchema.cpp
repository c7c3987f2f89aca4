/*
 * Builds the completion index from catalog table records. The constructor collects the sorted
 * schema names, maps lower-cased "schema.name" keys and bare names to table positions, resolves
 * foreign keys into edges, lists enum type names, and then works out the Derived keystroke data
 * once. withDetails copies the whole value, sharing the Derived pointer, when the outline
 * (schemas, names, column names, types and primary keys) matches; it then only redoes the
 * foreign-key edges and enum names. linkForeignKeys depends on tableIndexByKey_ being filled, and
 * derive depends on tableIndexesByName_ and searchPath_.
 */
#include "data/schema/CompletionSchema.h"

#include "data/sql/SQLNameQuoting.h"
#include "data/text/TextClusters.h"

#include <algorithm>

namespace vorn {

namespace {

// Deduplicates by exact type name while keeping first-seen order; columns without labels are
// ignored even if they share a type name.
QStringList enumTypeNamesOf(const QList<CompletionSchema::Table>& tables) {
    QStringList names;
    QSet<QString> seen;
    for (const CompletionSchema::Table& table : tables) {
        for (const CompletionSchema::Column& column : table.columns) {
            if (column.enumLabels && !seen.contains(column.typeName)) {
                seen.insert(column.typeName);
                names.append(column.typeName);
            }
        }
    }
    return names;
}

// Whether two table lists agree in everything the derived index is made from.
bool sameOutline(const QList<CompletionSchema::Table>& a, const QList<CompletionSchema::Table>& b) {
    if (a.size() != b.size())
        return false;
    // Compares by position, so the same tables in another order count as different and force a
    // full rebuild. Enum labels, foreign keys and indexes are not compared because derive never
    // reads them.
    for (qsizetype t = 0; t < a.size(); ++t) {
        const CompletionSchema::Table& x = a[t];
        const CompletionSchema::Table& y = b[t];
        if (x.schema != y.schema || x.name != y.name || x.columns.size() != y.columns.size())
            return false;
        for (qsizetype c = 0; c < x.columns.size(); ++c) {
            const CompletionSchema::Column& p = x.columns[c];
            const CompletionSchema::Column& q = y.columns[c];
            if (p.name != q.name || p.typeName != q.typeName || p.isPrimaryKey != q.isPrimaryKey)
                return false;
        }
    }
    return true;
}

} // namespace

CompletionSchema::CompletionSchema(QList<Table> tables, std::optional<QStringList> searchPath)
    : tables_(std::move(tables)), searchPath_(std::move(searchPath)) {
    for (const Table& t : std::as_const(tables_)) {
        if (!schemaNames_.contains(t.schema))
            schemaNames_.append(t.schema);
    }
    // Code-point order: UTF-16 order differs from it only above the surrogates.
    std::sort(schemaNames_.begin(), schemaNames_.end(),
              [](const QString& a, const QString& b) { return compareCodePoints(a, b) < 0; });

    for (int i = 0; i < tables_.size(); ++i) {
        const Table& t = tables_[i];
        // The key is the lower-cased schema, a dot and the lower-cased name; a duplicate key is
        // overwritten by the later table.
        tableIndexByKey_.insert(lowerKey(t.schema) + u'.' + lowerKey(t.name), i);
        tableIndexesByName_[lowerKey(t.name)].append(i);
    }

    // Must follow the loop above: foreign-key targets are looked up in tableIndexByKey_.
    linkForeignKeys();
    enumTypeNames_ = enumTypeNamesOf(tables_);
    derived_ = derive();
}

CompletionSchema CompletionSchema::withDetails(QList<Table> tables) const {
    if (!sameOutline(tables_, tables))
        return CompletionSchema(std::move(tables), searchPath_);
    // The copy keeps this value's derived_ pointer and search path, so only the parts that read
    // foreign keys and labels are redone below.
    CompletionSchema out = *this;
    out.tables_ = std::move(tables);
    out.linkForeignKeys();
    out.enumTypeNames_ = enumTypeNamesOf(out.tables_);
    return out;
}

void CompletionSchema::linkForeignKeys() {
    fkEdgesFrom_.clear();
    fkEdgesTo_.clear();
    for (int i = 0; i < tables_.size(); ++i) {
        for (const Column& c : tables_[i].columns) {
            if (!c.foreignKey)
                continue;
            // A foreign key whose target table is not in the index gets no edge at all.
            const auto target = tableIndexByKey_.constFind(lowerKey(c.foreignKey->schema) + u'.' +
                                                           lowerKey(c.foreignKey->table));
            if (target == tableIndexByKey_.constEnd())
                continue;
            // Each edge goes into both maps; a table referencing itself gets the edge under its
            // own position in both.
            const FKEdge edge{i, c.name, *target, c.foreignKey->column};
            fkEdgesFrom_[i].append(edge);
            fkEdgesTo_[*target].append(edge);
        }
    }
}

bool CompletionSchema::isOnSearchPath(const QString& schema) const {
    // An unknown search path counts every schema as searched.
    return !searchPath_ || schema == u"pg_catalog" || searchPath_->contains(schema);
}

std::shared_ptr<const CompletionSchema::Derived> CompletionSchema::derive() const {
    const QList<Table>& tables = tables_;
    auto d = std::make_shared<Derived>();
    QHash<QString, int> groupOf;
    QStringList names; // composed, per group
    for (int t = 0; t < tables.size(); ++t) {
        const Table& table = tables[t];
        // A bare name must find this very table: qualify it when another table shares the name
        // or when its schema is not searched.
        const bool ambiguous = tableIndexesByName_.value(lowerKey(table.name)).size() > 1;
        // For example, tables "a.users" and "b.users" are both ambiguous and insert "a.users" and
        // "b.users". A lone "audit.log" with search path ["public"] inserts "audit.log", while a
        // lone "public.log" inserts just "log". Each part is quoted separately.
        d->tableInsertTexts.append(ambiguous || !isOnSearchPath(table.schema)
                                       ? SQLNameQuoting::quoteIfNeeded(table.schema) + u'.' +
                                             SQLNameQuoting::quoteIfNeeded(table.name)
                                       : SQLNameQuoting::quoteIfNeeded(table.name));
        const int schemaBonus = CompletionSchema::schemaBonus(table.schema);
        d->tableSchemaBonus.push_back(schemaBonus);
        d->firstColumnOfTable.push_back(int(d->columns.size()));
        for (int c = 0; c < table.columns.size(); ++c) {
            const Column& column = table.columns[c];
            const int entry = int(d->columns.size());
            // A primary-key column in public scores 5 + 30 = 35, while the same column in
            // pg_catalog scores -50 + 30 = -20.
            const int keyBonus = schemaBonus + (column.isPrimaryKey ? 30 : 0);
            // Columns whose names compose to the same text share one group. groupNames stores the
            // first member's own name, while `names` stores the composed key.
            const QString key = composed(column.name);
            auto group = groupOf.constFind(key);
            if (group == groupOf.cend()) {
                group = groupOf.insert(key, int(d->groups.size()));
                names.append(key);
                ColumnGroup g;
                g.length = TextClusters(key).count();
                g.printableAscii = std::all_of(key.cbegin(), key.cend(), [](QChar ch) {
                    return ch.unicode() >= 0x20 && ch.unicode() <= 0x7E;
                });
                // A new group starts with its first entry as both best choices.
                g.best = g.bestWithKey = entry;
                g.bestBonus = schemaBonus;
                g.bestWithKeyBonus = keyBonus;
                d->groups.push_back(g);
                d->groupNameStart.push_back(d->groupNames.size());
                d->groupNames += column.name;
            } else {
                ColumnGroup& g = d->groups[size_t(*group)];
                // Strict comparisons keep the earliest entry on equal bonuses.
                if (schemaBonus > g.bestBonus) {
                    g.best = entry;
                    g.bestBonus = schemaBonus;
                }
                if (keyBonus > g.bestWithKeyBonus) {
                    g.bestWithKey = entry;
                    g.bestWithKeyBonus = keyBonus;
                }
            }
            d->columns.push_back({t, c, *group, SQLNameQuoting::quoteIfNeeded(column.name),
                                  column.name, column.typeName});
        }
    }

    // The closing offset lets groupName slice the last group like the others.
    d->groupNameStart.push_back(d->groupNames.size());
    for (ColumnGroup& g : d->groups) {
        const auto textsOf = [&](int entry) {
            const ColumnEntry& e = d->columns[size_t(entry)];
            return ColumnGroup::Texts{e.name, e.insertText, e.typeName};
        };
        g.bestTexts = textsOf(g.best);
        g.bestWithKeyTexts = textsOf(g.bestWithKey);
    }

    // Rank the names in the order completion lists them when scores tie.
    std::vector<int> order(d->groups.size());
    QStringList inserts;
    for (size_t g = 0; g < order.size(); ++g) {
        order[g] = int(g);
        // The tie-break text is the composed insert text of each group's best member, taken
        // without the key bonus.
        inserts.append(composed(d->columns[size_t(d->groups[g].best)].insertText));
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const auto& ga = d->groups[size_t(a)];
        const auto& gb = d->groups[size_t(b)];
        if (ga.length != gb.length)
            return ga.length < gb.length;
        // `names` and `inserts` are indexed by group number, since both were appended in
        // group-creation order.
        if (const int c = compareCodePoints(names[a], names[b]); c != 0)
            return c < 0;
        return compareCodePoints(inserts[a], inserts[b]) < 0;
    });
    for (size_t r = 0; r < order.size(); ++r)
        d->groups[size_t(order[r])].rank = int(r);

    struct TableKey {
        qsizetype length;
        QString name;
        QString insertText;
    };
    std::vector<TableKey> tableKeys;
    std::vector<int> tableOrder;
    for (int t = 0; t < tables.size(); ++t) {
        const QString name = composed(tables[t].name);
        tableKeys.push_back({TextClusters(name).count(), name, composed(d->tableInsertTexts[t])});
        tableOrder.push_back(t);
    }
    const auto tableBefore = [&](int a, int b) {
        const TableKey& x = tableKeys[size_t(a)];
        const TableKey& y = tableKeys[size_t(b)];
        if (x.length != y.length)
            return x.length < y.length;
        if (const int c = compareCodePoints(x.name, y.name); c != 0)
            return c < 0;
        return compareCodePoints(x.insertText, y.insertText) < 0;
    };
    std::sort(tableOrder.begin(), tableOrder.end(), tableBefore);
    d->tableRank.resize(tableOrder.size());
    // Ranks are dense: sorted keys A, A, B get ranks 0, 0, 1, because tableBefore is false for
    // equal neighbours.
    int rank = -1;
    for (size_t r = 0; r < tableOrder.size(); ++r) {
        if (r == 0 || tableBefore(tableOrder[r - 1], tableOrder[r]))
            ++rank;
        d->tableRank[size_t(tableOrder[r])] = rank;
    }
    return d;
}

std::optional<int> CompletionSchema::tableIndex(const QString& named) const {
    const auto found = tableIndexesByName_.constFind(lowerKey(named));
    if (found == tableIndexesByName_.constEnd() || found->isEmpty())
        return std::nullopt;
    if (found->size() == 1)
        return found->first();
    // Among several tables of the name, the first one in "public" in table order wins; with none
    // in public, the first listed wins.
    for (const int i : *found) {
        if (tables_[i].schema == u"public")
            return i;
    }
    return found->first();
}

// Any other schema gets 0, so an ordinary user schema ranks between public and the two system
// schemas.
int CompletionSchema::schemaBonus(const QString& schema) {
    if (schema == u"pg_catalog" || schema == u"information_schema")
        return -50;
    if (schema == u"public")
        return 5;
    return 0;
}

} // namespace vorn
