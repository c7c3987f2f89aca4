#pragma once

#include "data/diagram/ERDTableKey.h"

#include <QList>
#include <QString>

namespace vorn {

// The tables on a diagram, in display order, and the foreign-key edges drawn between them.
// The diagram model fills it and keeps its invariants: node keys are unique, every edge joins
// two nodes of the graph, column indexes are valid and every edge has at least one pair.
struct ERDGraph {
    struct Column {
        QString name;
        QString typeName;
        bool isPrimaryKey = false;
        bool isForeignKey = false;

        bool operator==(const Column& other) const;
    };

    struct Node {
        ERDTableKey key;
        QList<Column> columns;

        bool operator==(const Node&) const = default;
    };

    struct Edge {
        struct ColumnPair {
            int fromIndex = 0; // position in the columns of the `from` node
            int toIndex = 0;   // position in the columns of the `to` node

            bool operator==(const ColumnPair&) const = default;
        };

        QString constraintName;
        ERDTableKey from; // the referencing table
        ERDTableKey to;   // the referenced table
        QList<ColumnPair> columnPairs;

        bool isSelfReference() const { return from == to; }
        bool operator==(const Edge& other) const;
    };

    QList<Node> nodes;
    QList<Edge> edges;

    // The first node with this key; nullptr when the table is not on the diagram.
    const Node* node(const ERDTableKey& key) const;
    // Edges leaving or reaching a table, in edge order (a self reference is in both).
    QList<Edge> outgoingEdges(const ERDTableKey& from) const;
    QList<Edge> incomingEdges(const ERDTableKey& to) const;

    bool operator==(const ERDGraph&) const = default;
};

} // namespace vorn
