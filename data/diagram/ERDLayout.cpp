/*
 * Writes a placed card as {"frame": rect, "pinned": bool} and reads it back. A non-finite frame
 * number is reported under "frame", and decoding fails unless both members are present with their
 * types.
 */
#include "data/diagram/ERDLayout.h"

namespace vorn {

Result<QJsonObject, ERDEncodingError> ERDLayout::PlacedNode::toJson() const {
    auto f = frame.toJson();
    if (!f)
        return f.error().under(QStringLiteral("frame"));
    return QJsonObject{{QStringLiteral("frame"), f.value()}, {QStringLiteral("pinned"), pinned}};
}

Result<ERDLayout::PlacedNode, JSONDecodeError>
ERDLayout::PlacedNode::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return JSONDecodeError{QString(), QStringLiteral("is not an object")};
    const QJsonObject object = json.toObject();
    auto f = erdReadMember<ERDRect>(object, QStringLiteral("frame"));
    if (!f)
        return f.error();
    auto p = JSONCoding::requireBool(object, QStringLiteral("pinned"));
    if (!p)
        return p.error();
    return PlacedNode{f.value(), p.value()};
}

} // namespace vorn
