#include "data/diagram/ERDLayoutEngine.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vorn::ERDLayoutEngine {

namespace {

// Keys interned as small integers, with their rank in key order, so the depth search works on
// plain vectors.
struct KeyTable {
    // ids maps each key to its index in keys, and rank[id] is that key's position in sorted key
    // order.
    QHash<ERDTableKey, int> ids;
    std::vector<ERDTableKey> keys;
    std::vector<int> rank;

    // Ids follow first sight: nodes first, then edge ends that are not nodes.
    int intern(const ERDTableKey& key) {
        const auto it = ids.constFind(key);
        if (it != ids.constEnd())
            return it.value();
        const int id = int(keys.size());
        ids.insert(key, id);
        keys.push_back(key);
        return id;
    }

    // Sorts ids by ERDTableKey order so the search can visit keys independently of the order they
    // were interned in.
    void rankKeys() {
        std::vector<int> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::sort(order.begin(), order.end(),
                  [this](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
        rank.assign(keys.size(), 0);
        for (size_t i = 0; i < order.size(); ++i)
            rank[size_t(order[i])] = int(i);
    }
};

} // namespace

// A table's depth is 0 when it references no other table, otherwise 1 plus the largest depth among
// the tables it references; self references are ignored. For example, A→B→C gives C 0, B 1, A 2. A
// child already on the current path is dropped when its parent is entered, which cuts cycles: from
// root A, A→B→A gives B 0 and A 1. Roots go in key order, so the result is fixed. Keys that are
// only edge ends appear only when the search reaches them.
QHash<ERDTableKey, int> fkDepths(const ERDGraph& graph) {
    KeyTable table;
    std::vector<int> nodeIds;
    nodeIds.reserve(size_t(graph.nodes.size()));
    for (const ERDGraph::Node& node : graph.nodes)
        nodeIds.push_back(table.intern(node.key));

    std::vector<std::vector<int>> outgoing;
    for (const ERDGraph::Edge& edge : graph.edges) {
        if (edge.from == edge.to)
            continue;
        const int from = table.intern(edge.from);
        const int to = table.intern(edge.to);
        // Edge ends can intern new keys, so the adjacency grows with them. The resize after the
        // loop covers nodes interned after the last edge.
        if (outgoing.size() < table.keys.size())
            outgoing.resize(table.keys.size());
        outgoing[size_t(from)].push_back(to);
    }
    const size_t count = table.keys.size();
    outgoing.resize(count);
    table.rankKeys();
    const auto byRank = [&table](int a, int b) {
        return table.rank[size_t(a)] < table.rank[size_t(b)];
    };

    // Children are visited in key order; sorting each list once keeps repeated children adjacent.
    for (auto& children : outgoing)
        std::stable_sort(children.begin(), children.end(), byRank);
    std::vector<int> roots = nodeIds;
    std::stable_sort(roots.begin(), roots.end(), byRank);

    constexpr int unknown = -1;
    std::vector<int> memo(count, unknown);
    std::vector<char> onPath(count, 0);

    // Depth-first search with an explicit stack: a chain of thousands of tables must not
    // exhaust the call stack. The children of every open frame sit in one shared buffer.
    struct Frame {
        int key;
        size_t begin; // the frame's first child in `pending`
        size_t next;  // index of the next child in `pending`
        size_t end;   // one past the frame's last child
        int best;     // largest child depth so far
    };
    std::vector<Frame> stack;
    std::vector<int> pending;
    const auto enter = [&](int key) {
        onPath[size_t(key)] = 1;
        const size_t begin = pending.size();
        // Children are filtered against the path when the frame opens, and memo is checked later
        // when each child is taken.
        for (int child : outgoing[size_t(key)]) {
            if (!onPath[size_t(child)])
                pending.push_back(child);
        }
        stack.push_back({key, begin, begin, pending.size(), -1});
    };

    for (int root : roots) {
        if (memo[size_t(root)] != unknown)
            continue;
        enter(root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.end) {
                const int child = pending[top.next++];
                if (memo[size_t(child)] != unknown)
                    top.best = std::max(top.best, memo[size_t(child)]);
                else
                    enter(child);
                continue;
            }
            // A frame with no children left after filtering has depth 0. For example, a frame
            // whose children have depths 0 and 2 gets 3.
            const int depth = top.end > top.begin ? top.best + 1 : 0;
            memo[size_t(top.key)] = depth;
            onPath[size_t(top.key)] = 0;
            // All of the frame's children have been consumed, so cutting pending back to begin
            // keeps the buffer in stack order.
            pending.resize(top.begin);
            stack.pop_back();
            // The finished depth raises the parent's best, just as a memoised child does.
            if (!stack.empty())
                stack.back().best = std::max(stack.back().best, depth);
        }
    }

    QHash<ERDTableKey, int> result;
    result.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        if (memo[i] != unknown)
            result.insert(table.keys[i], memo[i]);
    }
    return result;
}

// Cards are put in columns by depth, deepest at x 0. For example, depths A 2, B 1, C 0 place A at
// 0, B one column width plus horizontalGap to the right, and C after B. Within a column, keys are
// sorted and stacked from y 0, each followed by verticalGap. A column is as wide as its widest
// card, and a node without a depth goes in column 0.
ERDLayout fullLayout(const ERDGraph& graph, const QHash<ERDTableKey, ERDSize>& sizes,
                     double horizontalGap, double verticalGap) {
    const QHash<ERDTableKey, int> depths = fkDepths(graph);

    // Greatest depth first: each column's keys in graph order until sorted below.
    std::map<int, QList<ERDTableKey>, std::greater<>> columns;
    for (const ERDGraph::Node& node : graph.nodes)
        columns[depths.value(node.key, 0)].append(node.key);

    ERDLayout layout;
    layout.nodes.reserve(graph.nodes.size());
    double x = 0;
    for (auto& [depth, keys] : columns) {
        std::stable_sort(keys.begin(), keys.end());
        double y = 0;
        double columnWidth = 0;
        for (const ERDTableKey& key : keys) {
            // A table with no entry in sizes takes defaultNodeSize.
            const ERDSize size = sizes.value(key, defaultNodeSize);
            layout.nodes.insert(key, {ERDRect({x, y}, size), false});
            y = y + (size.height + verticalGap);
            columnWidth = std::max(columnWidth, size.width);
        }
        x = x + (columnWidth + horizontalGap);
    }
    return layout;
}

// Grows every placed frame by margin on all sides, then moves rect down to the bottom of the
// lowest frame it overlaps, repeating until nothing overlaps; x never changes. For example, a card
// at y 0 and a frame spanning y 0 to 100 with margin 20 give y 120.
double clearY(const ERDRect& rect, const ERDLayout& layout, double margin) {
    std::vector<ERDRect> obstacles;
    obstacles.reserve(size_t(layout.nodes.size()));
    for (const ERDLayout::PlacedNode& placed : layout.nodes)
        obstacles.push_back(placed.frame.insetBy(-margin, -margin));

    ERDRect candidate = rect;
    // Each pass moves y past every frame it hit, for good, so there are at most as many passes
    // as frames.
    for (;;) {
        bool hit = false;
        double lowest = candidate.origin.y;
        for (const ERDRect& obstacle : obstacles) {
            if (obstacle.intersects(candidate)) {
                lowest = hit ? std::max(lowest, obstacle.maxY()) : obstacle.maxY();
                hit = true;
            }
        }
        if (!hit)
            return candidate.origin.y;
        candidate.origin.y = lowest;
    }
}

ERDLayout placing(const QList<ERDNeighbor>& neighbors, const ERDTableKey& anchor,
                  const ERDLayout& layout, double horizontalGap, double verticalGap) {
    const auto anchorEntry = layout.nodes.constFind(anchor);
    // Without a placed anchor, the layout comes back unchanged.
    if (anchorEntry == layout.nodes.constEnd())
        return layout;
    const ERDRect anchorFrame = anchorEntry->frame;
    const double leftEdge = anchorFrame.minX() - horizontalGap;
    const double rightEdge = anchorFrame.maxX() + horizontalGap;

    QList<ERDNeighbor> ordered = neighbors;
    // Neighbours are placed in key order. The stable sort keeps duplicate keys in input order, and
    // only the first of them is placed.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ERDNeighbor& a, const ERDNeighbor& b) { return a.key < b.key; });

    ERDLayout result = layout;
    for (const ERDNeighbor& neighbor : ordered) {
        if (result.nodes.contains(neighbor.key))
            continue;
        // An outgoing neighbour starts horizontalGap right of the anchor. An incoming one ends
        // horizontalGap left of it.
        const double x = neighbor.side == ERDNeighbor::Side::outgoing
                             ? rightEdge
                             : leftEdge - neighbor.size.width;
        const ERDRect candidate({x, anchorFrame.minY()}, neighbor.size);
        // Each neighbour starts level with the anchor's top and slides down past every card,
        // including those placed earlier in this call, keeping verticalGap clear.
        const double y = clearY(candidate, result, verticalGap);
        result.nodes.insert(neighbor.key, {ERDRect({x, y}, neighbor.size), false});
    }
    return result;
}

} // namespace vorn::ERDLayoutEngine
