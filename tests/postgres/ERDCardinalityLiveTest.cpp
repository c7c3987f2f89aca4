// Foreign keys read from a live server through the catalog reader give the cardinality the
// diagram draws.
#include "data/diagram/ERDCardinality.h"
#include "postgres/Introspector.h"

#include "SessionTestSupport.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

TEST(ERDCardinalityLive, CatalogForeignKeysGiveTheDrawnCardinality) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    const QString schema = uniqueName(QStringLiteral("erd_cardinality"));
    const QString s = QLatin1Char('"') + schema + QLatin1Char('"');
    for (const QString& sql : {
             QStringLiteral("CREATE SCHEMA %1"),
             QStringLiteral(
                 "CREATE TABLE %1.parent (id int PRIMARY KEY, a int, b int, UNIQUE (a, b))"),
             // The primary key is the foreign key: one profile per parent, always.
             QStringLiteral(
                 "CREATE TABLE %1.profile (parent_id int PRIMARY KEY REFERENCES %1.parent)"),
             // A nullable unique reference: at most one, maybe none.
             QStringLiteral("CREATE TABLE %1.passport (id int PRIMARY KEY, "
                            "holder int UNIQUE REFERENCES %1.parent)"),
             // Composite, NOT NULL, not unique: many lines per parent.
             QStringLiteral("CREATE TABLE %1.line (id int PRIMARY KEY, pa int NOT NULL, "
                            "pb int NOT NULL, FOREIGN KEY (pa, pb) REFERENCES %1.parent (a, b))"),
             // Composite, covered by a unique index in another column order.
             QStringLiteral("CREATE TABLE %1.pair (x int NOT NULL, y int NOT NULL, UNIQUE (y, x), "
                            "FOREIGN KEY (x, y) REFERENCES %1.parent (a, b))"),
             // Self reference, nullable.
             QStringLiteral("CREATE TABLE %1.node (id int PRIMARY KEY, "
                            "parent_id int REFERENCES %1.node)"),
         }) {
        run(*session, sql.arg(s));
    }

    auto read = await(Introspector(*session).foreignKeys());
    ASSERT_TRUE(read.ok()) << qPrintable(read.error().userDescription());
    QMap<QString, ERDCardinality> byTable;
    for (const ForeignKeyInfo& fk : read.value()) {
        if (fk.fromSchema == schema)
            byTable.insert(fk.fromTable, ERDCardinality::derive(fk));
    }
    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(s));

    const QMap<QString, ERDCardinality> expected{
        {"profile", ERDCardinality::oneToOne(true)}, {"passport", ERDCardinality::oneToOne(false)},
        {"line", ERDCardinality::manyToOne(true)},   {"pair", ERDCardinality::oneToOne(true)},
        {"node", ERDCardinality::manyToOne(false)},
    };
    EXPECT_EQ(byTable.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(byTable.value(it.key()), it.value()) << qPrintable(it.key());
        EXPECT_EQ(ERDEdgeMarkers(byTable.value(it.key())), ERDEdgeMarkers(it.value()));
    }
}
