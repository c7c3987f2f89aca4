/*
 * Tests the diagram layout engine. fkDepths gives each table a depth along foreign-key chains.
 * fullLayout places tables in columns by that depth, and placing and clearY put new neighbour
 * cards beside an anchor card without overlapping the cards already there. The helpers build
 * unpinned tables and edges in the "public" schema and read frames back out of a layout. The
 * expected rectangles follow from the 220x120 card a table gets without a given size, plus the
 * column and row gap arguments.
 */
#include "data/diagram/ERDLayoutEngine.h"

#include "ERDTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// A table with no columns; depths and layout depend only on its key.
ERDGraph::Node node(const char* name) {
    return {key("public", name), {}};
}

// Edge from the referencing table to the referenced one, with a single column pair, under the
// constraint name "fk".
ERDGraph::Edge fk(const char* from, const char* to) {
    return {QStringLiteral("fk"), key("public", from), key("public", to), {{0, 0}}};
}

// A key missing from the layout yields a default-constructed frame, so a wrong placement shows up
// as a frame mismatch rather than a crash.
ERDRect frame(const ERDLayout& layout, const char* name) {
    return layout.nodes.value(key("public", name)).frame;
}

// Every entry is inserted unpinned, as a layout before any user drag would be.
ERDLayout layoutOf(std::initializer_list<std::pair<const char*, ERDRect>> entries) {
    ERDLayout layout;
    for (const auto& [name, rect] : entries)
        layout.nodes.insert(key("public", name), {rect, false});
    return layout;
}

} // namespace

// Depth is the length of the longest chain of outgoing references, so a referenced-only table is 0
// and order_items (to orders, to customers) is 2. A cycle is cut so its members still get distinct
// depths, a self reference adds nothing, and a referenced table absent from the nodes still
// receives a depth.
TEST(ERDLayoutEngine, DepthsFollowLongestChainAndCutCycles) {
    struct Case {
        const char* what;
        ERDGraph graph;
        std::map<const char*, int> depths;
    };
    const Case cases[] = {
        {"chain",
         {{node("customers"), node("orders"), node("order_items"), node("products")},
          {fk("orders", "customers"), fk("order_items", "orders"), fk("order_items", "products")}},
         {{"customers", 0}, {"products", 0}, {"orders", 1}, {"order_items", 2}}},
        {"two-cycle", {{node("b"), node("a")}, {fk("a", "b"), fk("b", "a")}}, {{"a", 1}, {"b", 0}}},
        {"three-cycle",
         {{node("c"), node("b"), node("a")}, {fk("a", "b"), fk("b", "c"), fk("c", "a")}},
         {{"a", 2}, {"b", 1}, {"c", 0}}},
        {"self reference", {{node("t")}, {fk("t", "t")}}, {{"t", 0}}},
        {"edge to a table off the diagram",
         {{node("t")}, {fk("t", "gone")}},
         {{"t", 1}, {"gone", 0}}},
    };
    for (const Case& c : cases) {
        const QHash<ERDTableKey, int> depths = ERDLayoutEngine::fkDepths(c.graph);
        // The size check catches extra keys that the per-name loop below would not notice.
        EXPECT_EQ(depths.size(), qsizetype(c.depths.size())) << c.what;
        // -1 as the fallback makes a missing key fail instead of reading as depth 0.
        for (const auto& [name, depth] : c.depths)
            EXPECT_EQ(depths.value(key("public", name), -1), depth) << c.what << " " << name;
    }
}

TEST(ERDLayoutEngine, DeepChainDoesNotExhaustTheStack) {
    // A chain this long overflows the default 8 MB stack of a recursive search.
    ERDGraph graph;
    // Edge i-1 to i means table i-1 references table i, so table 0 heads the whole chain and gets
    // depth n-1.
    const int n = 100000;
    graph.nodes.reserve(n);
    graph.edges.reserve(n);
    for (int i = 0; i < n; ++i) {
        graph.nodes.append({ERDTableKey("s", QString::number(i)), {}});
        if (i > 0)
            graph.edges.append({"fk",
                                ERDTableKey("s", QString::number(i - 1)),
                                ERDTableKey("s", QString::number(i)),
                                {{0, 0}}});
    }
    const auto depths = ERDLayoutEngine::fkDepths(graph);
    EXPECT_EQ(depths.value(ERDTableKey("s", "0")), n - 1);
    EXPECT_EQ(depths.value(ERDTableKey("s", QString::number(n - 1))), 0);
}

// Columns run from the deepest table on the left to depth 0 on the right, and each column starts
// at 220 + 80 = 300 points past the previous one. Within a column, cards stack at 120 + 24 = 144
// point steps, so products sits under customers.
TEST(ERDLayoutEngine, FullLayoutColumnsByDepth) {
    // An empty graph yields no nodes at all.
    EXPECT_TRUE(ERDLayoutEngine::fullLayout({}, {}).nodes.isEmpty());
    EXPECT_EQ(frame(ERDLayoutEngine::fullLayout({{node("t")}, {}}, {}), "t"),
              ERDRect(0, 0, 220, 120));

    const ERDGraph shop{
        {node("customers"), node("orders"), node("order_items"), node("products")},
        {fk("orders", "customers"), fk("order_items", "orders"), fk("order_items", "products")}};
    const ERDLayout layout = ERDLayoutEngine::fullLayout(shop, {}, 80, 24);
    EXPECT_EQ(layout.nodes.size(), 4);
    EXPECT_EQ(frame(layout, "order_items"), ERDRect(0, 0, 220, 120));
    EXPECT_EQ(frame(layout, "orders"), ERDRect(300, 0, 220, 120));
    EXPECT_EQ(frame(layout, "customers"), ERDRect(600, 0, 220, 120));
    EXPECT_EQ(frame(layout, "products"), ERDRect(600, 144, 220, 120));
    // A full layout never pins a card; pinning is left to the user.
    for (const auto& placed : layout.nodes)
        EXPECT_FALSE(placed.pinned);

    // Without gap arguments the second column still starts at 300, which is the same spacing as
    // passing 80 explicitly.
    const ERDLayout cycle =
        ERDLayoutEngine::fullLayout({{node("b"), node("a")}, {fk("a", "b"), fk("b", "a")}}, {});
    EXPECT_EQ(frame(cycle, "a").minX(), 0);
    EXPECT_EQ(frame(cycle, "b").minX(), 300);
}

// a and b share depth 1, and b's width of 260 sets the column width. c, the depth-0 table,
// therefore starts at 260 + 80 = 340. c has no entry in sizes and falls back to 220x120, while b
// stacks at 100 + 24 = 124 below a.
TEST(ERDLayoutEngine, ColumnIsAsWideAsItsWidestCard) {
    const ERDGraph graph{{node("a"), node("b"), node("c")}, {fk("a", "c"), fk("b", "c")}};
    const QHash<ERDTableKey, ERDSize> sizes{{key("public", "a"), {200, 100}},
                                            {key("public", "b"), {260, 50}}};
    const ERDLayout layout = ERDLayoutEngine::fullLayout(graph, sizes, 80, 24);
    EXPECT_EQ(frame(layout, "a"), ERDRect(0, 0, 200, 100));
    EXPECT_EQ(frame(layout, "b"), ERDRect(0, 124, 260, 50));
    EXPECT_EQ(frame(layout, "c"), ERDRect(340, 0, 220, 120));
}

// Outgoing neighbours go to the right of the anchor at 100 + 220 + 80 = 400. Incoming ones go to
// the left at 100 - 80 - 200 = -180, using the neighbour's own width. Neighbours on one side stack
// from the anchor's top, at 100 and then 100 + 120 + 24 = 244.
TEST(ERDLayoutEngine, PlacingNeighbours) {
    const ERDLayout anchorOnly = layoutOf({{"a", ERDRect(100, 100, 220, 120)}});
    const ERDSize card{220, 120};

    // Without an entry for the anchor nothing changes.
    const ERDLayout other = layoutOf({{"x", ERDRect(0, 0, 10, 10)}});
    // An anchor missing from the layout makes placing return the layout as it was given.
    EXPECT_EQ(ERDLayoutEngine::placing({{key("public", "b"), ERDNeighbor::Side::outgoing, card}},
                                       key("public", "a"), other),
              other);
    EXPECT_TRUE(ERDLayoutEngine::placing({{key("public", "b"), ERDNeighbor::Side::outgoing, card}},
                                         key("public", "a"), {})
                    .nodes.isEmpty());

    const ERDLayout placed =
        ERDLayoutEngine::placing({{key("public", "d"), ERDNeighbor::Side::incoming, {200, 100}},
                                  {key("public", "c"), ERDNeighbor::Side::outgoing, card},
                                  {key("public", "b"), ERDNeighbor::Side::outgoing, card}},
                                 key("public", "a"), anchorOnly, 80, 24);
    EXPECT_EQ(frame(placed, "b"), ERDRect(400, 100, 220, 120)); // key order, not given order
    EXPECT_EQ(frame(placed, "c"), ERDRect(400, 244, 220, 120));
    EXPECT_EQ(frame(placed, "d"), ERDRect(-180, 100, 200, 100));
    EXPECT_EQ(frame(placed, "a"), ERDRect(100, 100, 220, 120));

    // An existing entry keeps its frame, however far away it stands.
    ERDLayout withFar = anchorOnly;
    // Pinned and far away, b must come back with both its frame and its pinned flag.
    withFar.nodes.insert(key("public", "b"), {ERDRect(5000, 5000, 10, 10), true});
    const ERDLayout kept = ERDLayoutEngine::placing(
        {{key("public", "b"), ERDNeighbor::Side::outgoing, card}}, key("public", "a"), withFar);
    EXPECT_EQ(kept, withFar);
}

// Run without gap arguments, the push lands at the block's maxY 170 plus 24, so 24 is the default
// row gap.
TEST(ERDLayoutEngine, PlacingClearsCardsInTheWay) {
    // A card 10 points below the anchor's top, in the neighbour's column, pushes it below.
    const ERDLayout blocked =
        layoutOf({{"a", ERDRect(100, 100, 220, 120)}, {"block", ERDRect(400, 110, 220, 60)}});
    const ERDLayout placed =
        ERDLayoutEngine::placing({{key("public", "b"), ERDNeighbor::Side::outgoing, {220, 120}}},
                                 key("public", "a"), blocked);
    EXPECT_EQ(frame(placed, "b"), ERDRect(400, 194, 220, 120));

    // A card whose maxY + 24 equals the candidate's y only touches after inflation.
    const ERDLayout touching =
        layoutOf({{"a", ERDRect(100, 100, 220, 120)}, {"above", ERDRect(400, 0, 220, 76)}});
    // Each existing card is inflated by the gap before the overlap test, and merely touching does
    // not count as overlap, so y stays 100.
    EXPECT_EQ(ERDLayoutEngine::clearY(ERDRect(400, 100, 220, 120), touching, 24), 100);

    // Cards stacked in a column are cleared one after another.
    const ERDLayout stack = layoutOf({{"p", ERDRect(0, 0, 50, 50)},
                                      {"q", ERDRect(0, 70, 50, 50)},
                                      {"r", ERDRect(0, 500, 50, 50)}});
    // With gap 10, p (inflated to -10..60) overlaps the candidate and pushes it to 50 + 10 = 60.
    // At y 60, q (inflated to 60..130) overlaps and pushes it to 120 + 10 = 130. r, at 500, is
    // never reached.
    EXPECT_EQ(ERDLayoutEngine::clearY(ERDRect(0, 0, 50, 50), stack, 10), 130);
}
