/*
 * Chooses how UPDATE and DELETE address a relation's rows from its catalog constraints and column
 * nullability, then reads a result row's values for those key columns by matching column names.
 */
#include "data/sql/RowIdentity.h"

#include <QSet>
#include <algorithm>

namespace vorn {

RowIdentity RowIdentity::determine(const QList<ConstraintInfo>& constraints,
                                   const QList<ColumnInfo>& columns, RelationKind kind) {
    // Views and every other kind that is not a table get none, so their rows stay read-only.
    if (kind != RelationKind::table && kind != RelationKind::partitionedTable)
        return none();

    // The first primaryKey constraint found is returned at once, before any unique constraint is
    // weighed.
    for (const ConstraintInfo& constraint : constraints) {
        if (constraint.kind == ConstraintKind::primaryKey)
            return primaryKey(constraint.columns);
    }

    QSet<QString> notNull;
    for (const ColumnInfo& column : columns) {
        if (!column.isNullable)
            notNull.insert(column.name);
    }
    QList<const ConstraintInfo*> candidates;
    for (const ConstraintInfo& constraint : constraints) {
        // A constraint qualifies only if it has columns and each of them is NOT NULL, so every row
        // carries a complete key.
        if (constraint.kind != ConstraintKind::unique || constraint.columns.isEmpty())
            continue;
        const bool allNotNull =
            std::all_of(constraint.columns.begin(), constraint.columns.end(),
                        [&](const QString& name) { return notNull.contains(name); });
        if (allNotNull)
            candidates.append(&constraint);
    }
    if (candidates.isEmpty())
        return none();
    // Among equally narrow constraints the catalog's order (by name) decides.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
        return a->columns.size() < b->columns.size();
    });
    // After the sort the front holds the fewest columns: unique (a, b) listed before unique (c)
    // still loses to (c).
    return uniqueColumns(candidates.front()->columns);
}

RowKeyValues RowIdentity::keyValues(const QList<PGValue>& row,
                                    const QStringList& columnNames) const {
    RowKeyValues values;
    for (const QString& key : columns_) {
        // indexOf finds the first result column of that name; a missing name or a position past
        // the row's end leaves the key out instead of reading out of range.
        const qsizetype position = columnNames.indexOf(key);
        if (position >= 0 && position < row.size())
            values.insert(key, row.at(position));
    }
    return values;
}

} // namespace vorn
