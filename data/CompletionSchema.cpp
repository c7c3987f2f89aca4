/*
 * Indexes a list of tables for completion: distinct schema names in code-point order, lookups by
 * schema-qualified and by bare name, and foreign-key edges by source and by target table index.
 */
#include "data/CompletionSchema.h"

#include "data/TextClusters.h"

#include <algorithm>

namespace vorn {

CompletionSchema::CompletionSchema(QList<Table> tables) : tables_(std::move(tables)) {
    for (const Table& t : std::as_const(tables_)) {
        if (!schemaNames_.contains(t.schema))
            schemaNames_.append(t.schema);
    }
    // Code-point order: UTF-16 order differs from it only above the surrogates.
    std::sort(schemaNames_.begin(), schemaNames_.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });

    for (int i = 0; i < tables_.size(); ++i) {
        const Table& t = tables_[i];
        // Keys are lowerKey forms joined by a dot; a later table with the same key replaces the
        // earlier one here, while tableIndexesByName_ keeps every table of that name in list
        // order.
        tableIndexByKey_.insert(lowerKey(t.schema) + u'.' + lowerKey(t.name), i);
        tableIndexesByName_[lowerKey(t.name)].append(i);
    }

    for (int i = 0; i < tables_.size(); ++i) {
        for (const Column& c : tables_[i].columns) {
            if (!c.foreignKey)
                continue;
            const auto target = tableIndexByKey_.constFind(lowerKey(c.foreignKey->schema) + u'.' +
                                                           lowerKey(c.foreignKey->table));
            // A foreign key whose target table is not in the list adds no edge in either
            // direction.
            if (target == tableIndexByKey_.constEnd())
                continue;
            const FKEdge edge{i, c.name, *target, c.foreignKey->column};
            fkEdgesFrom_[i].append(edge);
            fkEdgesTo_[*target].append(edge);
        }
    }
}

std::optional<int> CompletionSchema::tableIndex(const QString& named) const {
    const auto found = tableIndexesByName_.constFind(lowerKey(named));
    if (found == tableIndexesByName_.constEnd() || found->isEmpty())
        return std::nullopt;
    if (found->size() == 1)
        return found->first();
    // With one name in several schemas, the table in schema "public" wins, compared exactly;
    // otherwise the first listed. E.g. "users" in "app" then "public" yields the public one.
    for (const int i : *found) {
        if (tables_[i].schema == u"public")
            return i;
    }
    return found->first();
}

} // namespace vorn
