#pragma once

#include "core/JSONCoding.h"
#include "core/Result.h"

#include <QHashFunctions>
#include <QJsonObject>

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
