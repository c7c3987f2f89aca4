/*
 * Checks how a foreign key's cardinality is derived and drawn. A key covered by a unique
 * constraint is one-to-one, otherwise many-to-one, and the flag passed with either follows whether
 * the referencing columns are NOT NULL. The edge markers turn this into a foot or a tick at the
 * referencing end, plus a circle at the referenced end when the referencing columns may be null.
 */
#include "data/diagram/ERDCardinality.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace vorn;

TEST(ERDCardinality, FromUniquenessAndNullability) {
    using FromEnd = ERDEdgeMarkers::FromEnd;
    struct Case {
        bool uniqueCovered, notNull;
        ERDCardinality cardinality;
        FromEnd fromEnd;
        bool toCircle;
    };
    const Case cases[] = {
        {false, true, ERDCardinality::manyToOne(true), FromEnd::foot, false},
        {false, false, ERDCardinality::manyToOne(false), FromEnd::foot, true},
        {true, true, ERDCardinality::oneToOne(true), FromEnd::tick, false},  // key used as FK
        {true, false, ERDCardinality::oneToOne(false), FromEnd::tick, true}, // nullable unique
    };
    // Only the two flags change between cases; schema and table names stay the same, including the
    // self reference.
    for (const Case& c : cases) {
        ForeignKeyInfo fk;
        fk.uniqueCovered = c.uniqueCovered;
        fk.referencingNotNull = c.notNull;
        fk.fromSchema = fk.toSchema = "public"; // a self reference is no different
        fk.fromTable = fk.toTable = "t";
        const ERDCardinality derived = ERDCardinality::derive(fk);
        EXPECT_EQ(derived, c.cardinality);
        const ERDEdgeMarkers markers(derived);
        EXPECT_EQ(markers.fromEnd, c.fromEnd);
        EXPECT_EQ(markers.toCircle, c.toCircle);
    }
}

// The unequal pairs, and set sizes equal to the number of values inserted, show that both equality
// and qHash tell every flag combination apart.
TEST(ERDCardinality, DistinctValuesAndHashes) {
    EXPECT_NE(ERDCardinality::oneToOne(true), ERDCardinality::oneToOne(false));
    EXPECT_NE(ERDCardinality::manyToOne(false), ERDCardinality::oneToOne(false));
    const QSet<ERDCardinality> all{ERDCardinality::oneToOne(true), ERDCardinality::oneToOne(false),
                                   ERDCardinality::manyToOne(true),
                                   ERDCardinality::manyToOne(false)};
    EXPECT_EQ(all.size(), 4);
    const QSet<ERDEdgeMarkers> markers{{ERDEdgeMarkers::FromEnd::foot, true},
                                       {ERDEdgeMarkers::FromEnd::foot, false},
                                       {ERDEdgeMarkers::FromEnd::tick, true}};
    EXPECT_EQ(markers.size(), 3);
}
