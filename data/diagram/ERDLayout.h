#pragma once

#include "data/diagram/ERDGeometry.h"
#include "data/diagram/ERDTableKey.h"

#include <QHash>

namespace vorn {

// Where each card of a diagram stands, keyed by table; the map has no order.
struct ERDLayout {
    struct PlacedNode {
        ERDRect frame;
        bool pinned = false; // the user pinned the card; the layout engine never pins

        bool operator==(const PlacedNode&) const = default;

        Result<QJsonObject, ERDEncodingError> toJson() const;
        static Result<PlacedNode, JSONDecodeError> fromJson(const QJsonValue& json);
    };

    QHash<ERDTableKey, PlacedNode> nodes;

    bool operator==(const ERDLayout&) const = default;
};

// A request to place one table next to an anchor table that is already placed.
struct ERDNeighbor {
    enum class Side {
        incoming, // the neighbour references the anchor: placed to its left
        outgoing, // the anchor references the neighbour: placed to its right
    };

    ERDTableKey key;
    Side side = Side::outgoing;
    ERDSize size;

    bool operator==(const ERDNeighbor&) const = default;
};

} // namespace vorn
