#pragma once

#include "data/diagram/ERDGraph.h"

#include <QSet>

namespace vorn {

namespace ERDFocus {

// The cards shown collapsed while one table is focused: every node of the graph that is neither
// the focused table nor joined to it by one edge, in either direction.
QSet<ERDTableKey> collapsedKeys(const ERDTableKey& focused, const ERDGraph& graph);

} // namespace ERDFocus
} // namespace vorn
