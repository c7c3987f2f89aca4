#pragma once

#include "core/JSONCoding.h"
#include "core/Result.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>

namespace vorn {

// Why a diagram value could not be written as JSON: it holds an infinite or NaN number (path
// names it), or writing would destroy stored data that could not be read.
struct ERDEncodingError {
    QString path; // e.g. "pan.x", "nodes[2].frame.size.width"
    QString reason = QStringLiteral("is not a finite number");

    QString userDescription() const;
    ERDEncodingError under(const QString& key) const;
    bool operator==(const ERDEncodingError&) const = default;
};

// Diagram coordinates: points at zoom 1, origin top-left, x to the right, y downward.
// Fields compare numerically (NaN is unequal to everything, +0 equals -0) and hash to match.
// JSON forms need every member, of its type, and ignore other members.

struct ERDPoint {
    double x = 0;
    double y = 0;

    static const ERDPoint zero;

    bool operator==(const ERDPoint&) const = default;

    Result<QJsonObject, ERDEncodingError> toJson() const;
    static Result<ERDPoint, JSONDecodeError> fromJson(const QJsonValue& json);
};

struct ERDSize {
    double width = 0;
    double height = 0;

    bool operator==(const ERDSize&) const = default;

    Result<QJsonObject, ERDEncodingError> toJson() const;
    static Result<ERDSize, JSONDecodeError> fromJson(const QJsonValue& json);
};

struct ERDRect {
    ERDPoint origin;
    ERDSize size;

    ERDRect() = default;
    ERDRect(ERDPoint origin, ERDSize size) : origin(origin), size(size) {}
    ERDRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }

    // Overlap with a positive area: rectangles that only touch do not intersect; NaN never does.
    bool intersects(const ERDRect& other) const;
    // Moves each edge inward by dx / dy (outward when negative); the result is not normalised.
    ERDRect insetBy(double dx, double dy) const;

    bool operator==(const ERDRect&) const = default;

    Result<QJsonObject, ERDEncodingError> toJson() const;
    static Result<ERDRect, JSONDecodeError> fromJson(const QJsonValue& json);
};

// The curve of a foreign-key edge between two cards: where it leaves the referencing card, where
// it enters the referenced one, and how far its control points reach out from each end. The
// curve is the cubic from start to end through startControl() and endControl().
struct ERDEdgeRoute {
    ERDPoint start; // on a side of the referencing card
    ERDPoint end;   // on a side of the referenced card
    // +1 where the curve leaves (or enters) a card's right side, -1 its left side.
    double startDirection = 1;
    double endDirection = -1;
    double controlDistance = 40;

    ERDPoint startControl() const { return {start.x + controlDistance * startDirection, start.y}; }
    ERDPoint endControl() const { return {end.x + controlDistance * endDirection, end.y}; }

    // Between the frames of the referencing and the referenced card, meeting them at fromY and
    // toY. A key from a table to itself loops out of the card's right side and back in, its
    // control points 60 out. Otherwise the curve runs from the side of one card that faces the
    // other (right to left when the referenced card's horizontal middle is not left of the
    // referencing card's), its control points max(40, 0.4 × the horizontal distance) out.
    static ERDEdgeRoute between(const ERDRect& from, double fromY, const ERDRect& to, double toY,
                                bool selfReference);
    // The y where an edge meets a card: the mean of the middles of the rows its columns take, or
    // the middle of the header band when the card is collapsed or no row is given.
    static double anchorY(const ERDRect& frame, const QList<int>& rows, bool collapsed);

    bool operator==(const ERDEdgeRoute&) const = default;
};

size_t qHash(const ERDPoint& point, size_t seed = 0) noexcept;
size_t qHash(const ERDSize& size, size_t seed = 0) noexcept;
size_t qHash(const ERDRect& rect, size_t seed = 0) noexcept;

// Reads a required member with T::fromJson, naming the member in the error.
template <typename T>
Result<T, JSONDecodeError> erdReadMember(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return JSONDecodeError{key, QStringLiteral("is missing")};
    auto result = T::fromJson(QJsonValue(*it));
    if (!result)
        return result.error().under(key);
    return result;
}

} // namespace vorn
