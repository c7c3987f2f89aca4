/*
 * Checks the pure helpers behind expanding, focusing and refreshing an entity-relationship
 * diagram. ERDExpansion::pending lists, for one table, the foreign keys whose other end is not
 * displayed. It splits them into outgoing keys the table holds and incoming keys pointing at it.
 * pendingAll does this for many tables in one pass and must agree with it. footerLabel names a
 * key's referencing side, ERDFocus::collapsedKeys picks the tables to collapse around a focused
 * one, and ERDRefreshDiff::vanished finds tables gone after a refresh.
 */
#include "data/diagram/ERDExpansion.h"
#include "data/diagram/ERDFocus.h"
#include "data/diagram/ERDRefreshDiff.h"

#include "ERDTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Uses the same column list on both ends, since these tests look at table ends, constraint names
// and column lists rather than at which columns pair up.
ForeignKeyInfo fk(const char* name, ERDTableKey from, ERDTableKey to,
                  QStringList columns = {"id"}) {
    ForeignKeyInfo info;
    info.constraintName = QString::fromUtf8(name);
    info.fromSchema = from.schema();
    info.fromTable = from.name();
    info.fromColumns = columns;
    info.toSchema = to.schema();
    info.toTable = to.name();
    info.toColumns = columns;
    return info;
}

QStringList names(const QList<ForeignKeyInfo>& keys) {
    QStringList out;
    for (const auto& k : keys)
        out.append(k.constraintName);
    return out;
}

const ERDTableKey orders = key("public", "orders");
const ERDTableKey customers = key("public", "customers");
const ERDTableKey items = key("public", "items");

} // namespace

TEST(ERDExpansion, PendingFollowsWhatIsDisplayed) {
    const auto ordersCustomer = fk("orders_customer", orders, customers);
    const auto itemsOrder = fk("items_order", items, orders);
    const auto parent = fk("orders_parent", orders, orders);
    const QList<ForeignKeyInfo> all{ordersCustomer, itemsOrder, parent};

    // A table no key touches has nothing pending, even with every other table hidden.
    EXPECT_TRUE(ERDExpansion::pending(key("public", "lonely"), all, {orders}).isEmpty());

    // Everything displayed: nothing pending, the self reference included.
    EXPECT_TRUE(ERDExpansion::pending(orders, all, {orders, customers, items}).isEmpty());

    // customers removed: the key appears on the referencing card's outgoing list ...
    const auto atOrders = ERDExpansion::pending(orders, all, {orders, items});
    EXPECT_EQ(atOrders.outgoing, QList<ForeignKeyInfo>{ordersCustomer});
    EXPECT_TRUE(atOrders.incoming.isEmpty());
    // ... and on the referenced card's incoming list when the referencing table is gone.
    const auto atCustomers = ERDExpansion::pending(customers, all, {customers, items});
    EXPECT_EQ(atCustomers.incoming, QList<ForeignKeyInfo>{ordersCustomer});

    // A self reference of a table that is not displayed is in both of its lists.
    const auto hidden = ERDExpansion::pending(orders, all, {});
    EXPECT_EQ(names(hidden.outgoing), (QStringList{"orders_customer", "orders_parent"}));
    EXPECT_EQ(names(hidden.incoming), (QStringList{"items_order", "orders_parent"}));

    // Canonically equivalent names match.
    const ERDTableKey cafe(QStringLiteral("s"), QStringLiteral("caf\u00E9"));
    // The referencing table is spelled with e plus a combining accent, while the card uses the
    // precomposed é.
    const auto decomposed = fk("d", ERDTableKey("s", QStringLiteral("cafe\u0301")), customers);
    EXPECT_EQ(ERDExpansion::pending(cafe, {decomposed}, {cafe}).outgoing.size(), 1);
}

TEST(ERDExpansion, PendingSortedByConstraintNameStably) {
    auto first = fk("b_fk", items, orders, {"first"});
    auto second = fk("b_fk", items, orders, {"second"});
    const QList<ForeignKeyInfo> keys{fk("c_fk", items, orders), first, fk("a_fk", items, orders),
                                     second, fk("B_fk", items, orders)};
    const auto pending = ERDExpansion::pending(orders, keys, {orders});
    // Ordering is by code unit, so uppercase B_fk precedes a_fk. The two b_fk keys keep their
    // input order, told apart by their columns.
    EXPECT_EQ(names(pending.incoming), (QStringList{"B_fk", "a_fk", "b_fk", "b_fk", "c_fk"}));
    EXPECT_EQ(pending.incoming[2], first);
    EXPECT_EQ(pending.incoming[3], second);
}

// The one-pass form used for whole diagrams gives every table what `pending` gives it alone.
TEST(ERDExpansion, PendingAllAgreesWithPendingPerTable) {
    const ERDTableKey cafe(QStringLiteral("s"), QStringLiteral("caf\u00E9"));
    const QList<ForeignKeyInfo> all{
        fk("orders_customer", orders, customers),
        fk("items_order", items, orders),
        fk("orders_parent", orders, orders),
        fk("b_fk", items, orders, {"first"}),
        fk("b_fk", items, orders, {"second"}),
        fk("a_fk", items, orders),
        fk("d", ERDTableKey("s", QStringLiteral("cafe\u0301")), customers),
        fk("to_cafe", orders, ERDTableKey("s", QStringLiteral("cafe\u0301")))};
    const QList<ERDTableKey> tables{orders, customers, items, cafe, key("public", "lonely")};
    // The display sets run from nothing shown to every key's tables shown, so each key is seen
    // both pending and resolved.
    const QList<QSet<ERDTableKey>> displays{
        {}, {orders}, {orders, items}, {customers, items}, {orders, customers, items, cafe}};
    for (const QSet<ERDTableKey>& displayed : displays) {
        const auto all_ = ERDExpansion::pendingAll(tables, all, displayed);
        // One entry per requested table, including tables with nothing pending such as lonely.
        ASSERT_EQ(all_.size(), tables.size());
        for (const ERDTableKey& table : tables)
            EXPECT_EQ(all_.value(table), ERDExpansion::pending(table, all, displayed))
                << table.description().toStdString() << " with " << displayed.size() << " shown";
    }
}

TEST(ERDExpansion, FooterLabel) {
    // The label is the referencing table, prefixed by its schema only when that differs from the
    // card's schema, then a dot and the columns joined by comma and space. With no columns only
    // the dot remains.
    EXPECT_EQ(ERDExpansion::footerLabel(fk("x", items, orders, {"order_id"}), orders),
              "items.order_id");
    EXPECT_EQ(ERDExpansion::footerLabel(fk("x", key("sales", "lines"), orders, {"a", "b"}), orders),
              "sales.lines.a, b");
    EXPECT_EQ(ERDExpansion::footerLabel(fk("x", items, orders, {}), orders), "items.");
    // Only the card's schema counts, not its table.
    EXPECT_EQ(ERDExpansion::footerLabel(fk("x", items, orders, {"c"}), key("public", "other")),
              "items.c");
}

// Collapses every node except the focused table and the tables joined to it by an edge in either
// direction; the self-edge on orders adds nothing.
TEST(ERDFocus, CollapsesAllButNeighbours) {
    const ERDTableKey lonely = key("public", "lonely");
    const ERDGraph graph{{{orders, {}}, {customers, {}}, {items, {}}, {lonely, {}}},
                         {{"a", orders, customers, {{0, 0}}},
                          {"b", items, orders, {{0, 0}}},
                          {"c", orders, orders, {{0, 0}}}}};
    EXPECT_EQ(ERDFocus::collapsedKeys(orders, graph), QSet<ERDTableKey>{lonely});
    EXPECT_EQ(ERDFocus::collapsedKeys(customers, graph), (QSet<ERDTableKey>{items, lonely}));
    EXPECT_EQ(ERDFocus::collapsedKeys(lonely, graph),
              (QSet<ERDTableKey>{orders, customers, items}));
    // A key that is no node: everything except its neighbours.
    const ERDGraph withGhost{graph.nodes, {{"g", key("public", "ghost"), customers, {{0, 0}}}}};
    // Neighbours are found from the edges alone, so customers stays open for the ghost key even
    // though ghost is not among the nodes.
    EXPECT_EQ(ERDFocus::collapsedKeys(key("public", "ghost"), withGhost),
              (QSet<ERDTableKey>{orders, items, lonely}));
}

// Takes the old keys first and the new keys second and returns those no longer present; keys that
// only appear in the new set are ignored.
TEST(ERDRefreshDiff, Vanished) {
    EXPECT_EQ(ERDRefreshDiff::vanished({orders, customers}, {}),
              (QSet<ERDTableKey>{orders, customers}));
    EXPECT_TRUE(ERDRefreshDiff::vanished({}, {orders}).isEmpty());
    EXPECT_EQ(ERDRefreshDiff::vanished({orders, customers}, {customers, items}),
              QSet<ERDTableKey>{orders});
}
