/*
 * Implements JSON coding, overlap, insetting and hashing for diagram points, sizes and rectangles,
 * and the routing of edge curves. Encoding fails on the first non-finite number, and each
 * enclosing call names itself through under, so the error path is built from the inside out.
 * Decoding checks the object and then reads the members through JSONCoding::requireNumber and
 * erdReadMember. Hashing maps -0 to +0 so it agrees with numeric equality.
 */
#include "data/diagram/ERDGeometry.h"

#include "data/diagram/ERDNodeMetrics.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace vorn {

const ERDPoint ERDPoint::zero{0, 0};

// For example, with the path "frame.size.width", the message reads: The diagram layouts could not
// be saved: "frame.size.width" is not a finite number.
QString ERDEncodingError::userDescription() const {
    if (path.isEmpty())
        return QStringLiteral("The diagram layouts could not be saved: %1.").arg(reason);
    return QStringLiteral("The diagram layouts could not be saved: \"%1\" %2.").arg(path, reason);
}

// Called from the innermost value outward, so "width" becomes "size.width" and then
// "frame.size.width".
ERDEncodingError ERDEncodingError::under(const QString& key) const {
    return {path.isEmpty() ? key : key + QLatin1Char('.') + path, reason};
}

namespace {

// +0 and -0 are equal, so they must hash alike.
size_t hashNumber(double value, size_t seed) {
    // -0 == 0 holds, so both zeros hash as +0. NaN never compares equal, so its hash needs no
    // matching.
    return ::qHash(value == 0 ? 0.0 : value, seed);
}

Result<QJsonObject, ERDEncodingError> pairToJson(const QString& first, double a,
                                                 const QString& second, double b) {
    // Only the first bad member is reported, and a is checked before b.
    if (!std::isfinite(a))
        return ERDEncodingError{first};
    if (!std::isfinite(b))
        return ERDEncodingError{second};
    return QJsonObject{{first, a}, {second, b}};
}

template <typename T>
Result<T, JSONDecodeError> pairFromJson(const QString& first, const QString& second,
                                        const QJsonValue& json) {
    // This error has an empty path, so erdReadMember's under supplies the member name.
    if (!json.isObject())
        return JSONDecodeError{QString(), QStringLiteral("is not an object")};
    const QJsonObject object = json.toObject();
    auto a = JSONCoding::requireNumber(object, first);
    if (!a)
        return a.error();
    auto b = JSONCoding::requireNumber(object, second);
    if (!b)
        return b.error();
    return T{a.value(), b.value()};
}

} // namespace

Result<QJsonObject, ERDEncodingError> ERDPoint::toJson() const {
    return pairToJson(QStringLiteral("x"), x, QStringLiteral("y"), y);
}

Result<ERDPoint, JSONDecodeError> ERDPoint::fromJson(const QJsonValue& json) {
    return pairFromJson<ERDPoint>(QStringLiteral("x"), QStringLiteral("y"), json);
}

Result<QJsonObject, ERDEncodingError> ERDSize::toJson() const {
    return pairToJson(QStringLiteral("width"), width, QStringLiteral("height"), height);
}

Result<ERDSize, JSONDecodeError> ERDSize::fromJson(const QJsonValue& json) {
    return pairFromJson<ERDSize>(QStringLiteral("width"), QStringLiteral("height"), json);
}

bool ERDRect::intersects(const ERDRect& other) const {
    // Strict comparisons mean rectangles that share an edge do not count, and any NaN makes every
    // comparison false.
    return minX() < other.maxX() && other.minX() < maxX() && minY() < other.maxY() &&
           other.minY() < maxY();
}

ERDRect ERDRect::insetBy(double dx, double dy) const {
    // For example, (0, 0, 100, 50) inset by -10, -10 gives (-10, -10, 120, 70).
    return ERDRect(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
}

Result<QJsonObject, ERDEncodingError> ERDRect::toJson() const {
    auto o = origin.toJson();
    if (!o)
        return o.error().under(QStringLiteral("origin"));
    auto s = size.toJson();
    if (!s)
        return s.error().under(QStringLiteral("size"));
    return QJsonObject{{QStringLiteral("origin"), o.value()}, {QStringLiteral("size"), s.value()}};
}

Result<ERDRect, JSONDecodeError> ERDRect::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return JSONDecodeError{QString(), QStringLiteral("is not an object")};
    const QJsonObject object = json.toObject();
    auto o = erdReadMember<ERDPoint>(object, QStringLiteral("origin"));
    if (!o)
        return o.error();
    auto s = erdReadMember<ERDSize>(object, QStringLiteral("size"));
    if (!s)
        return s.error();
    return ERDRect(o.value(), s.value());
}

ERDEdgeRoute ERDEdgeRoute::between(const ERDRect& from, double fromY, const ERDRect& to, double toY,
                                   bool selfReference) {
    constexpr double loopReach = 60;
    constexpr double minReach = 40;
    constexpr double reachPerDistance = 0.4;
    // Both ends sit on the right side with direction +1, so both control points reach right and
    // the curve loops back into the same card.
    if (selfReference)
        return {{from.maxX(), fromY}, {to.maxX(), toY}, 1, 1, loopReach};
    ERDEdgeRoute route;
    // Horizontal middles are compared, and a tie routes right. For example, frames at x 0 and x
    // 300, each 100 wide, give start x 100, end x 300, and a reach of max(40, 0.4 × 200) = 80.
    if (to.minX() + to.size.width / 2 >= from.minX() + from.size.width / 2)
        route = {{from.maxX(), fromY}, {to.minX(), toY}, 1, -1, 0};
    else
        route = {{from.minX(), fromY}, {to.maxX(), toY}, -1, 1, 0};
    route.controlDistance =
        std::max(minReach, reachPerDistance * std::abs(route.end.x - route.start.x));
    return route;
}

double ERDEdgeRoute::anchorY(const ERDRect& frame, const QList<int>& rows, bool collapsed) {
    if (collapsed || rows.isEmpty())
        return frame.origin.y + ERDNodeMetrics::headerHeight / 2;
    double sum = 0;
    // A row's middle is origin.y + headerHeight + (row + 0.5) × rowHeight. Rows {0, 2} average to
    // headerHeight + 1.5 × rowHeight below the top.
    for (const int row : rows)
        sum +=
            frame.origin.y + ERDNodeMetrics::headerHeight + (row + 0.5) * ERDNodeMetrics::rowHeight;
    return sum / double(rows.size());
}

size_t qHash(const ERDPoint& point, size_t seed) noexcept {
    // The hash of x seeds the hash of y, so swapping the coordinates changes the hash.
    return hashNumber(point.y, hashNumber(point.x, seed));
}

size_t qHash(const ERDSize& size, size_t seed) noexcept {
    return hashNumber(size.height, hashNumber(size.width, seed));
}

size_t qHash(const ERDRect& rect, size_t seed) noexcept {
    return qHash(rect.size, qHash(rect.origin, seed));
}

} // namespace vorn
