/*
 * Finds, for diagram cards, the foreign keys whose other end is not displayed yet. pending does it
 * for one table by comparing names through ERDText::equal. pendingAll handles many tables in one
 * pass by looking up ERDTableKey in a hash. Both sort each list stably by constraint name, so keys
 * with equal names keep their input order.
 */
#include "data/diagram/ERDExpansion.h"

#include "data/diagram/ERDText.h"

#include <algorithm>

namespace vorn {

namespace ERDExpansion {

namespace {

bool matches(const QString& schema, const QString& table, const ERDTableKey& key) {
    return ERDText::equal(schema, key.schema()) && ERDText::equal(table, key.name());
}

void sortByConstraintName(QList<ForeignKeyInfo>& keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ForeignKeyInfo& a, const ForeignKeyInfo& b) {
                         return ERDText::less(a.constraintName, b.constraintName);
                     });
}

} // namespace

ERDPendingExpansion pending(const ERDTableKey& table, const QList<ForeignKeyInfo>& foreignKeys,
                            const QSet<ERDTableKey>& displayed) {
    ERDPendingExpansion result;
    // A self reference passes both tests at once when its own table is not displayed, so it lands
    // in both lists.
    for (const ForeignKeyInfo& fk : foreignKeys) {
        if (matches(fk.fromSchema, fk.fromTable, table) &&
            !displayed.contains(ERDTableKey(fk.toSchema, fk.toTable)))
            result.outgoing.append(fk);
        if (matches(fk.toSchema, fk.toTable, table) &&
            !displayed.contains(ERDTableKey(fk.fromSchema, fk.fromTable)))
            result.incoming.append(fk);
    }
    sortByConstraintName(result.outgoing);
    sortByConstraintName(result.incoming);
    return result;
}

QHash<ERDTableKey, ERDPendingExpansion> pendingAll(const QList<ERDTableKey>& tables,
                                                   const QList<ForeignKeyInfo>& foreignKeys,
                                                   const QSet<ERDTableKey>& displayed) {
    QHash<ERDTableKey, ERDPendingExpansion> result;
    result.reserve(tables.size());
    // Every requested table gets an entry even with nothing pending, and keys of tables outside
    // the list are dropped.
    for (const ERDTableKey& table : tables)
        result.insert(table, {});
    // Keys are grouped by their tables' keys, whose equality is the one `matches` uses.
    for (const ForeignKeyInfo& fk : foreignKeys) {
        const ERDTableKey from(fk.fromSchema, fk.fromTable);
        const ERDTableKey to(fk.toSchema, fk.toTable);
        if (const auto at = result.find(from); at != result.end() && !displayed.contains(to))
            at->outgoing.append(fk);
        if (const auto at = result.find(to); at != result.end() && !displayed.contains(from))
            at->incoming.append(fk);
    }
    for (ERDPendingExpansion& pending : result) {
        sortByConstraintName(pending.outgoing);
        sortByConstraintName(pending.incoming);
    }
    return result;
}

// For example, an incoming key from hr.staff(manager_id) on the card sales.orders gives
// "hr.staff.manager_id". On a card in hr it gives "staff.manager_id".
QString footerLabel(const ForeignKeyInfo& foreignKey, const ERDTableKey& at) {
    QString text = ERDText::equal(foreignKey.fromSchema, at.schema())
                       ? foreignKey.fromTable
                       : foreignKey.fromSchema + QLatin1Char('.') + foreignKey.fromTable;
    return text + QLatin1Char('.') + foreignKey.fromColumns.join(QStringLiteral(", "));
}

} // namespace ERDExpansion

} // namespace vorn
