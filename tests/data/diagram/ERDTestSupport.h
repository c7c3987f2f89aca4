/*
 * Gives gtest readable output for diagram keys, rectangles and placed nodes, and offers two
 * shorthands: a key built from UTF-8 literals and a JSON value parsed from a text fragment.
 */
#pragma once

#include "data/diagram/ERDGeometry.h"
#include "data/diagram/ERDLayout.h"
#include "data/diagram/ERDTableKey.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <ostream>

// Readable failure messages for the diagram's values.
namespace vorn {

// gtest finds these overloads through argument-dependent lookup because they sit in the types' own
// namespace.
inline void PrintTo(const ERDTableKey& key, std::ostream* os) {
    *os << key.description().toStdString();
}

inline void PrintTo(const ERDRect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height
        << ")";
}

inline void PrintTo(const ERDLayout::PlacedNode& node, std::ostream* os) {
    PrintTo(node.frame, os);
    *os << (node.pinned ? " pinned" : "");
}

inline ERDTableKey key(const char* schema, const char* name) {
    return ERDTableKey(QString::fromUtf8(schema), QString::fromUtf8(name));
}

// Wrapping the text in brackets lets a bare number or string parse as well as an object or array.
// If parsing fails, the array is empty and at(0) gives an undefined value, which no valid input
// produces.
inline QJsonValue json(const char* text) {
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + QByteArray(text) + QByteArray("]"));
    return doc.array().at(0);
}

} // namespace vorn
