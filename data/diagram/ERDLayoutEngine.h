#pragma once

#include "data/diagram/ERDGraph.h"
#include "data/diagram/ERDLayout.h"

#include <QHash>
#include <QList>

namespace vorn {

// Where diagram cards go. Pure functions: a graph or a layout in, a new layout out.
namespace ERDLayoutEngine {

inline constexpr double defaultHorizontalGap = 80;
inline constexpr double defaultVerticalGap = 24;
inline constexpr ERDSize defaultNodeSize{220, 120};

// Every node from scratch, one column per foreign-key depth, deepest first, so tables that
// reference others stand left of the tables they reference. Previous placements play no part.
ERDLayout fullLayout(const ERDGraph& graph, const QHash<ERDTableKey, ERDSize>& sizes,
                     double horizontalGap = defaultHorizontalGap,
                     double verticalGap = defaultVerticalGap);

// Adds the neighbours the layout does not hold yet beside the anchor (outgoing to its right,
// incoming to its left), each pushed down until it clears every card. Existing entries stay put;
// without an entry for the anchor the layout comes back unchanged.
ERDLayout placing(const QList<ERDNeighbor>& neighbors, const ERDTableKey& anchor,
                  const ERDLayout& layout, double horizontalGap = defaultHorizontalGap,
                  double verticalGap = defaultVerticalGap);

// The length of the longest chain of foreign keys leading out of each table, ignoring self
// references and cutting cycles where a chain re-enters a table. Visits tables in key order, so
// the depths inside a cycle are fixed. Also holds keys reached by edges but not nodes.
QHash<ERDTableKey, int> fkDepths(const ERDGraph& graph);

// The first y at or below rect's y where rect, moved only vertically, overlaps no card of the
// layout inflated by margin on every side (touching is not overlapping).
double clearY(const ERDRect& rect, const ERDLayout& layout, double margin);

} // namespace ERDLayoutEngine
} // namespace vorn
