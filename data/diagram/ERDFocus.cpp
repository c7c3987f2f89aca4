/*
 * Keeps the focused table and every table joined to it by one edge in either direction, and
 * collapses every other node of the graph.
 */
#include "data/diagram/ERDFocus.h"

namespace vorn::ERDFocus {

QSet<ERDTableKey> collapsedKeys(const ERDTableKey& focused, const ERDGraph& graph) {
    QSet<ERDTableKey> kept{focused};
    // A self reference adds the focused key again. Edge ends that are not nodes go into kept, but
    // only node keys can be collapsed.
    for (const ERDGraph::Edge& edge : graph.edges) {
        if (edge.from == focused)
            kept.insert(edge.to);
        if (edge.to == focused)
            kept.insert(edge.from);
    }
    QSet<ERDTableKey> collapsed;
    for (const ERDGraph::Node& node : graph.nodes) {
        if (!kept.contains(node.key))
            collapsed.insert(node.key);
    }
    return collapsed;
}

} // namespace vorn::ERDFocus
