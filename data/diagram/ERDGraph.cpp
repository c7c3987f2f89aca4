/*
 * Graph columns and edges compare their names through ERDText::equal instead of plain string
 * equality. Node and edge lookups scan the lists in order.
 */
#include "data/diagram/ERDGraph.h"

#include "data/diagram/ERDText.h"

namespace vorn {

bool ERDGraph::Column::operator==(const Column& other) const {
    return ERDText::equal(name, other.name) && ERDText::equal(typeName, other.typeName) &&
           isPrimaryKey == other.isPrimaryKey && isForeignKey == other.isForeignKey;
}

bool ERDGraph::Edge::operator==(const Edge& other) const {
    return ERDText::equal(constraintName, other.constraintName) && from == other.from &&
           to == other.to && columnPairs == other.columnPairs;
}

// Linear scan. The pointer refers into nodes and must not be kept across a change to that list.
const ERDGraph::Node* ERDGraph::node(const ERDTableKey& key) const {
    for (const Node& n : nodes) {
        if (n.key == key)
            return &n;
    }
    return nullptr;
}

// Returns copies in edge order. A self reference appears both here and in incomingEdges.
QList<ERDGraph::Edge> ERDGraph::outgoingEdges(const ERDTableKey& from) const {
    QList<Edge> result;
    for (const Edge& e : edges) {
        if (e.from == from)
            result.append(e);
    }
    return result;
}

QList<ERDGraph::Edge> ERDGraph::incomingEdges(const ERDTableKey& to) const {
    QList<Edge> result;
    for (const Edge& e : edges) {
        if (e.to == to)
            result.append(e);
    }
    return result;
}

} // namespace vorn
