#pragma once

#include "core/CatalogRecords.h"
#include "data/diagram/ERDTableKey.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace vorn {

// The foreign keys of one card that lead to or come from tables not on the diagram yet.
struct ERDPendingExpansion {
    QList<ForeignKeyInfo> outgoing; // declared on this table, referenced table not shown
    QList<ForeignKeyInfo> incoming; // referencing this table, referencing table not shown

    bool isEmpty() const { return outgoing.isEmpty() && incoming.isEmpty(); }
    bool operator==(const ERDPendingExpansion&) const = default;
};

namespace ERDExpansion {

// One entry per foreign key (not per table), each list ordered by constraint name (stable).
// A self reference is pending in both lists exactly when its table is not displayed.
ERDPendingExpansion pending(const ERDTableKey& table, const QList<ForeignKeyInfo>& foreignKeys,
                            const QSet<ERDTableKey>& displayed);

// `pending` for every table of `tables` at once, in one pass over the foreign keys.
QHash<ERDTableKey, ERDPendingExpansion> pendingAll(const QList<ERDTableKey>& tables,
                                                   const QList<ForeignKeyInfo>& foreignKeys,
                                                   const QSet<ERDTableKey>& displayed);

// The footer line of a pending incoming key on the card `at`: the referencing table (with its
// schema when that differs from the card's), ".", and its columns joined by ", ".
QString footerLabel(const ForeignKeyInfo& foreignKey, const ERDTableKey& at);

} // namespace ERDExpansion

} // namespace vorn
