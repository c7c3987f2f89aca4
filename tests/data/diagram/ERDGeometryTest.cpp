/*
 * Checks the value types behind diagram layout: rectangles and points, their equality and hashing,
 * the JSON form of a placed node, and edge routing between two cards. Decoding is strict and
 * reports the dotted path of the field it rejects, while encoding refuses non-finite numbers.
 * ERDEdgeRoute::between chooses the sides an edge leaves and enters by comparing the cards'
 * horizontal middles, and sets how far its control points reach. anchorY gives the height where an
 * edge attaches to a card.
 */
#include "data/diagram/ERDGeometry.h"
#include "data/diagram/ERDLayout.h"

#include "ERDTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vorn;

// The results fit strict comparisons between each rectangle's minimum and the other's maximum.
// Touching edges or corners fail, and zero width against itself fails since 0 < 0 is false. {5, 0,
// 0, 50} against {0, 0, 10, 50} passes because 5 < 10 and 0 < 5, and a NaN makes a comparison
// false.
TEST(ERDRect, Intersects) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ERDRect a, b;
        bool expected;
    };
    const Case cases[] = {
        {{0, 0, 100, 50}, {100, 0, 100, 50}, false}, // shared edge
        {{0, 0, 100, 50}, {100, 50, 10, 10}, false}, // shared corner
        {{0, 0, 100, 50}, {99.5, 49.5, 10, 10}, true}, {{0, 0, 100, 50}, {0, 0, 100, 50}, true},
        {{0, 0, 0, 50}, {0, 0, 0, 50}, false}, // zero width never intersects itself
        {{5, 0, 0, 50}, {0, 0, 10, 50}, true}, // zero width inside a wider x range
        {{0, 0, 10, 0}, {0, 0, 10, 0}, false},         {{nan, 0, 10, 10}, {0, 0, 10, 10}, false},
        {{0, 0, 10, 10}, {0, nan, 10, 10}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.expected)
            << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
        EXPECT_EQ(c.b.intersects(c.a), c.expected); // symmetric
    }
}

TEST(ERDRect, EdgesAndInset) {
    const ERDRect r(10, 20, 100, 50);
    EXPECT_EQ(r.minX(), 10);
    EXPECT_EQ(r.minY(), 20);
    EXPECT_EQ(r.maxX(), 110);
    EXPECT_EQ(r.maxY(), 70);
    // insetBy(dx, dy) moves the origin by dx and dy and shrinks each size by twice that, so 100 -
    // 2 * 5 = 90 wide. A negative inset grows it (100 + 48 = 148), and 60 on a 100-wide frame
    // leaves -20.
    EXPECT_EQ(r.insetBy(5, 5), ERDRect(15, 25, 90, 40));
    EXPECT_EQ(r.insetBy(-24, -24), ERDRect(-14, -4, 148, 98));
    EXPECT_EQ(r.insetBy(60, 0), ERDRect(70, 20, -20, 50)); // not normalised
}

TEST(ERDGeometry, EqualityAndHashFollowNumbers) {
    // 0.0 and -0.0 compare equal and hash alike, for points and for rectangles. NaN is unequal to
    // itself, so a size holding it equals no size, not even a copy of itself.
    EXPECT_EQ(ERDPoint(0.0, 1), ERDPoint(-0.0, 1));
    EXPECT_EQ(qHash(ERDPoint(0.0, 1)), qHash(ERDPoint(-0.0, 1)));
    EXPECT_EQ(qHash(ERDRect(0.0, -0.0, 1, 2)), qHash(ERDRect(-0.0, 0.0, 1, 2)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(ERDSize(nan, 1), ERDSize(nan, 1));
    EXPECT_EQ(ERDPoint::zero, ERDPoint(0, 0));
}

TEST(ERDGeometry, PlacedNodeJson) {
    const ERDLayout::PlacedNode node{ERDRect(1.5, 2, 3, 4), true};
    const auto encoded = node.toJson();
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(encoded.value(), json(R"({"frame": {"origin": {"x": 1.5, "y": 2},
                                        "size": {"width": 3, "height": 4}}, "pinned": true})")
                                   .toObject());
    // A round trip through JSON gives the same node back.
    EXPECT_EQ(ERDLayout::PlacedNode::fromJson(encoded.value()).value(), node);

    // Unknown keys such as extra are ignored on decode.
    const auto decoded = ERDLayout::PlacedNode::fromJson(json(
        R"({"frame": {"origin": {"x": 1, "y": 2}, "size": {"width": 3, "height": 4}},
            "pinned": false, "extra": [1]})"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), (ERDLayout::PlacedNode{ERDRect(1, 2, 3, 4), false}));
}

TEST(ERDGeometry, StrictDecoding) {
    struct Case {
        const char* text;
        const char* path;
    };
    // Each case breaks one field: a missing object, a string where a number belongs, a null, a
    // missing flag, and a number where a boolean belongs. The expected path names that field with
    // dots.
    const Case cases[] = {
        {R"({"frame": {"origin": {"x": 1, "y": 2}}, "pinned": true})", "frame.size"},
        {R"({"frame": {"origin": {"x": "1", "y": 2}, "size": {"width": 3, "height": 4}},
             "pinned": true})",
         "frame.origin.x"},
        {R"({"frame": {"origin": {"x": 1, "y": null}, "size": {"width": 3, "height": 4}},
             "pinned": true})",
         "frame.origin.y"},
        {R"({"frame": {"origin": {"x": 1, "y": 2}, "size": {"width": 3, "height": 4}}})", "pinned"},
        {R"({"frame": {"origin": {"x": 1, "y": 2}, "size": {"width": 3, "height": 4}},
             "pinned": 1})",
         "pinned"},
    };
    for (const Case& c : cases) {
        const auto decoded = ERDLayout::PlacedNode::fromJson(json(c.text));
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_EQ(decoded.error().path, QString::fromUtf8(c.path)) << c.text;
        EXPECT_FALSE(decoded.error().userDescription().isEmpty());
    }
}

TEST(ERDGeometry, NonFiniteNumbersAreNotEncoded) {
    const double inf = std::numeric_limits<double>::infinity();
    // An infinite width fails at frame.size.width, so no JSON is produced for such a node; a NaN
    // coordinate fails a lone point too.
    const auto encoded = ERDLayout::PlacedNode{ERDRect(0, 0, inf, 4), false}.toJson();
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().path, "frame.size.width");
    EXPECT_FALSE(ERDPoint(std::nan(""), 0).toJson().ok());
}

// Layouts compare their node maps by key and value, so insertion order does not matter but the
// pinned flag does.
TEST(ERDLayout, EqualityIgnoresInsertionOrder) {
    ERDLayout a, b;
    a.nodes.insert(key("s", "a"), {ERDRect(0, 0, 1, 1), false});
    a.nodes.insert(key("s", "b"), {ERDRect(5, 0, 1, 1), false});
    b.nodes.insert(key("s", "b"), {ERDRect(5, 0, 1, 1), false});
    b.nodes.insert(key("s", "a"), {ERDRect(0, 0, 1, 1), false});
    EXPECT_EQ(a, b);
    b.nodes[key("s", "a")].pinned = true;
    EXPECT_NE(a, b);
}

TEST(ERDEdgeRoute, EndsDirectionsAndReach) {
    // The referencing card A is (100, 0, 200, 80): its middle is at x = 200.
    const ERDRect a(100, 0, 200, 80);
    struct Case {
        const char* label;
        ERDRect to;
        bool selfReference;
        ERDEdgeRoute expected;
    };
    // The edge leaves A's right side when the target's middle is at or right of A's middle (200),
    // otherwise its left side, and enters the target's facing side. The reach is 0.4 of the
    // horizontal distance between the ends, with 40 as the floor. Far right gives (600 - 300) *
    // 0.4 = 120, and near right gives 20 * 0.4 = 8, raised to 40. Left gives (100 + 400) * 0.4 =
    // 200, level 150 * 0.4 = 60, and just left 149 * 0.4 = 59.6. The self loop leaves and enters
    // on the right with reach 60.
    const Case cases[] = {
        {"far right: 0.4 of the gap",
         ERDRect(600, 40, 100, 50),
         false,
         {{300, 10}, {600, 20}, 1, -1, 120}},
        {"near right: the reach never drops below 40",
         ERDRect(320, 0, 100, 50),
         false,
         {{300, 10}, {320, 20}, 1, -1, 40}},
        {"left", ERDRect(-500, 0, 100, 50), false, {{100, 10}, {-400, 20}, -1, 1, 200}},
        {"middles level: goes right",
         ERDRect(150, 200, 100, 50),
         false,
         {{300, 10}, {150, 20}, 1, -1, 60}},
        {"middle just left: goes left",
         ERDRect(149, 200, 100, 50),
         false,
         {{100, 10}, {249, 20}, -1, 1, 59.6}},
        {"to itself: a loop on the right", a, true, {{300, 10}, {300, 20}, 1, 1, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ERDEdgeRoute route = ERDEdgeRoute::between(a, 10, c.to, 20, c.selfReference);
        EXPECT_EQ(route.start, c.expected.start);
        EXPECT_EQ(route.end, c.expected.end);
        EXPECT_EQ(route.startDirection, c.expected.startDirection);
        EXPECT_EQ(route.endDirection, c.expected.endDirection);
        EXPECT_DOUBLE_EQ(route.controlDistance, c.expected.controlDistance);
    }
    // Each control point lies the reach away from its end along that end's direction: 300 + 60 =
    // 360 for both loop ends, and 100 - 200 = -100 and -400 + 200 = -200 for the left route.
    const ERDEdgeRoute loop = ERDEdgeRoute::between(a, 10, a, 20, true);
    EXPECT_EQ(loop.startControl(), ERDPoint(360, 10));
    EXPECT_EQ(loop.endControl(), ERDPoint(360, 20));
    const ERDEdgeRoute left = ERDEdgeRoute::between(a, 10, ERDRect(-500, 0, 100, 50), 20, false);
    EXPECT_EQ(left.startControl(), ERDPoint(-100, 10));
    EXPECT_EQ(left.endControl(), ERDPoint(-200, 20));
}

TEST(ERDEdgeRoute, AnchorIsTheMiddleOfTheRowsUsed) {
    const ERDRect frame(0, 100, 200, 150);
    struct Case {
        QList<int> rows;
        bool collapsed;
        double expected;
    };
    // The expected heights are the frame top (100) plus a 26-high header plus 18 per row plus 9
    // for a row's middle. With several rows the mean row index is used, so rows 0 and 3 give 1.5.
    // A collapsed card or an empty row list attaches at the header's middle, 100 + 13.
    const Case cases[] = {
        {{0}, false, 100 + 26 + 9},
        {{2}, false, 100 + 26 + 2 * 18 + 9},
        {{0, 3}, false, 100 + 26 + 1.5 * 18 + 9}, // a composite key: between its rows
        {{3}, true, 100 + 13},                    // collapsed: the header's middle
        {{}, false, 100 + 13},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ERDEdgeRoute::anchorY(frame, c.rows, c.collapsed), c.expected)
            << ::testing::PrintToString(c.rows) << (c.collapsed ? " collapsed" : "");
}
