#pragma once

#include "data/diagram/ERDLayout.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>

namespace vorn {

// A named, saved picture of one diagram: its tables in display order, each card's frame and
// pinned flag, and the canvas zoom and pan.
struct ERDLayoutSnapshot {
    struct Node {
        ERDTableKey key;
        ERDRect frame;
        bool pinned = false;

        bool operator==(const Node&) const = default;

        Result<QJsonObject, ERDEncodingError> toJson() const;
        static Result<Node, JSONDecodeError> fromJson(const QJsonValue& json);
    };

    QString name;
    QList<Node> nodes;
    double zoom = 1;
    ERDPoint pan;

    ERDLayoutSnapshot() = default;
    ERDLayoutSnapshot(QString name, QList<Node> nodes, double zoom, ERDPoint pan);
    // The keys of orderedKeys that the layout places, in that order, with their frames and
    // pinned flags; other keys and other entries are left out.
    ERDLayoutSnapshot(QString name, const QList<ERDTableKey>& orderedKeys, const ERDLayout& layout,
                      double zoom, ERDPoint pan);

    // The placed layout the snapshot describes; of repeated keys the last one wins.
    ERDLayout layout() const;

    bool operator==(const ERDLayoutSnapshot&) const = default;

    Result<QJsonObject, ERDEncodingError> toJson() const;
    static Result<ERDLayoutSnapshot, JSONDecodeError> fromJson(const QJsonValue& json);
};

// The saved layouts of one connection as the stored JSON array gives them. Elements are read one
// by one: a snapshot that cannot be read costs only itself, and is kept verbatim so that writing
// the list back never destroys it.
struct ERDSavedLayouts {
    struct Failure {
        qsizetype index = 0; // position in the stored array
        JSONDecodeError error;
        bool operator==(const Failure&) const = default;
    };

    QList<ERDLayoutSnapshot> snapshots; // the readable ones, in stored order
    QJsonArray unreadable;              // the stored elements that could not be read
    QList<Failure> failures;            // why, one per unreadable element
    // The stored value is not a JSON array at all; nothing can be written over it.
    bool storageUnreadable = false;

    // Empty data (nothing saved yet) gives an empty list.
    static ERDSavedLayouts decode(const QByteArray& stored);
    // Compact JSON: the snapshots in order, and each unreadable element as it was at its stored
    // position. Fails for
    // a non-finite number in a snapshot, and when the stored value could not be read at all.
    Result<QByteArray, ERDEncodingError> encode() const;

    bool operator==(const ERDSavedLayouts&) const = default;
};

} // namespace vorn
