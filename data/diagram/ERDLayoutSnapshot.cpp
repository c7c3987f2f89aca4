/*
 * Converts saved diagram layouts to and from JSON, one snapshot at a time or as the whole stored
 * list of a connection. Encoders and decoders stop at the first member that fails and report it
 * under its member or element path, such as nodes[2]. ERDSavedLayouts::decode keeps unreadable
 * elements with their stored index, and encode interleaves them among the re-encoded snapshots, so
 * an unchanged list is written back in its stored order.
 */
#include "data/diagram/ERDLayoutSnapshot.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace vorn {

namespace {

// Gives the path prefix for an array element's errors, e.g. "nodes" and 2 give "nodes[2]".
QString elementKey(const QString& array, qsizetype index) {
    return QStringLiteral("%1[%2]").arg(array).arg(index);
}

} // namespace

// Only the frame can fail to encode, so its error alone needs placing under "frame".
Result<QJsonObject, ERDEncodingError> ERDLayoutSnapshot::Node::toJson() const {
    auto f = frame.toJson();
    if (!f)
        return f.error().under(QStringLiteral("frame"));
    return QJsonObject{{QStringLiteral("key"), key.toJson()},
                       {QStringLiteral("frame"), f.value()},
                       {QStringLiteral("pinned"), pinned}};
}

// Reads key, frame and pinned in that order and returns the first error; other members are
// ignored.
Result<ERDLayoutSnapshot::Node, JSONDecodeError>
ERDLayoutSnapshot::Node::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return JSONDecodeError{QString(), QStringLiteral("is not an object")};
    const QJsonObject object = json.toObject();
    auto key = erdReadMember<ERDTableKey>(object, QStringLiteral("key"));
    if (!key)
        return key.error();
    auto frame = erdReadMember<ERDRect>(object, QStringLiteral("frame"));
    if (!frame)
        return frame.error();
    auto pinned = JSONCoding::requireBool(object, QStringLiteral("pinned"));
    if (!pinned)
        return pinned.error();
    return Node{key.value(), frame.value(), pinned.value()};
}

ERDLayoutSnapshot::ERDLayoutSnapshot(QString name, QList<Node> nodes, double zoom, ERDPoint pan)
    : name(std::move(name)), nodes(std::move(nodes)), zoom(zoom), pan(pan) {}

// Walks orderedKeys rather than the hash so the snapshot keeps display order; a key listed twice
// gives two nodes.
ERDLayoutSnapshot::ERDLayoutSnapshot(QString name, const QList<ERDTableKey>& orderedKeys,
                                     const ERDLayout& layout, double zoom, ERDPoint pan)
    : name(std::move(name)), zoom(zoom), pan(pan) {
    for (const ERDTableKey& key : orderedKeys) {
        const auto it = layout.nodes.constFind(key);
        if (it != layout.nodes.constEnd())
            nodes.append(Node{key, it->frame, it->pinned});
    }
}

ERDLayout ERDLayoutSnapshot::layout() const {
    ERDLayout result;
    result.nodes.reserve(nodes.size());
    for (const Node& node : nodes)
        result.nodes.insert(node.key, {node.frame, node.pinned});
    return result;
}

// Nodes are checked before zoom and zoom before pan, so the error reported is the first failing
// member in that order; a non-finite zoom is refused because JSON has no NaN or infinity.
Result<QJsonObject, ERDEncodingError> ERDLayoutSnapshot::toJson() const {
    QJsonArray nodeArray;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        auto node = nodes[i].toJson();
        if (!node)
            return node.error().under(elementKey(QStringLiteral("nodes"), i));
        nodeArray.append(node.value());
    }
    if (!std::isfinite(zoom))
        return ERDEncodingError{QStringLiteral("zoom")};
    auto panJson = pan.toJson();
    if (!panJson)
        return panJson.error().under(QStringLiteral("pan"));
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("nodes"), nodeArray},
                       {QStringLiteral("zoom"), zoom},
                       {QStringLiteral("pan"), panJson.value()}};
}

// The nodes member is checked by hand, so a missing member and a non-array give distinct messages,
// and a bad node's error is prefixed with its index.
Result<ERDLayoutSnapshot, JSONDecodeError> ERDLayoutSnapshot::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return JSONDecodeError{QString(), QStringLiteral("is not an object")};
    const QJsonObject object = json.toObject();
    auto name = JSONCoding::requireString(object, QStringLiteral("name"));
    if (!name)
        return name.error();
    const QString nodesKey = QStringLiteral("nodes");
    const auto nodesIt = object.constFind(nodesKey);
    if (nodesIt == object.constEnd())
        return JSONDecodeError{nodesKey, QStringLiteral("is missing")};
    if (!nodesIt->isArray())
        return JSONDecodeError{nodesKey, QStringLiteral("is not an array")};
    const QJsonArray nodeArray = nodesIt->toArray();
    QList<Node> nodes;
    nodes.reserve(nodeArray.size());
    for (qsizetype i = 0; i < nodeArray.size(); ++i) {
        auto node = Node::fromJson(nodeArray.at(i));
        if (!node)
            return node.error().under(elementKey(nodesKey, i));
        nodes.append(std::move(node).value());
    }
    auto zoom = JSONCoding::requireNumber(object, QStringLiteral("zoom"));
    if (!zoom)
        return zoom.error();
    auto pan = erdReadMember<ERDPoint>(object, QStringLiteral("pan"));
    if (!pan)
        return pan.error();
    return ERDLayoutSnapshot(name.value(), std::move(nodes), zoom.value(), pan.value());
}

// Input that is not valid JSON or not an array reads nothing and blocks writing. Otherwise each
// element becomes either a snapshot or an entry in unreadable paired with a Failure, so both lists
// grow together in stored order.
ERDSavedLayouts ERDSavedLayouts::decode(const QByteArray& stored) {
    ERDSavedLayouts result;
    if (stored.isEmpty())
        return result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(stored, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        result.storageUnreadable = true;
        return result;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto snapshot = ERDLayoutSnapshot::fromJson(array.at(i));
        if (snapshot) {
            result.snapshots.append(std::move(snapshot).value());
        } else {
            result.unreadable.append(array.at(i));
            result.failures.append({i, snapshot.error()});
        }
    }
    return result;
}

// Refusing here keeps a fresh list from being written over storage that could not be parsed.
Result<QByteArray, ERDEncodingError> ERDSavedLayouts::encode() const {
    if (storageUnreadable)
        return ERDEncodingError{QString(), QStringLiteral("the layouts saved for this connection "
                                                          "could not be read and were kept")};
    // Each unreadable element goes back to the position it was read from; the snapshots fill the
    // other positions in order.
    QJsonArray array;
    qsizetype next = 0;
    // Appends each pending unreadable element whose stored index is at most the current size.
    // Example: stored [A, X, B] with X unreadable at index 1: after A the size is 1, so X goes
    // next, restoring [A, X, B]. An element without a Failure is placed at once.
    const auto placeUnreadable = [&] {
        while (next < unreadable.size() &&
               (next >= failures.size() || failures[next].index <= array.size()))
            array.append(unreadable.at(next++));
    };
    for (const ERDLayoutSnapshot& stored : snapshots) {
        placeUnreadable();
        auto snapshot = stored.toJson();
        if (!snapshot)
            return snapshot.error();
        array.append(snapshot.value());
    }
    // Elements whose index lies past the end, as when snapshots were removed, go at the tail in
    // stored order.
    while (next < unreadable.size())
        array.append(unreadable.at(next++));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace vorn
