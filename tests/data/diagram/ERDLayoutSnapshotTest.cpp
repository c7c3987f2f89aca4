/*
 * Tests saved diagram views. A snapshot holds a name, an ordered list of table frames with pinned
 * flags, a zoom and a pan. It converts to and from an ERDLayout and to and from strict JSON that
 * reports a path for each error. ERDSavedLayouts decodes a stored array of snapshots, keeps the
 * elements it cannot read, and writes them back in their places on encode.
 */
#include "data/diagram/ERDLayoutSnapshot.h"

#include "ERDTestSupport.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <limits>

using namespace vorn;

namespace {

ERDLayout layoutOf(std::initializer_list<std::pair<ERDTableKey, ERDLayout::PlacedNode>> entries) {
    ERDLayout layout;
    for (const auto& [k, placed] : entries)
        layout.nodes.insert(k, placed);
    return layout;
}

const ERDTableKey a = key("public", "a");
const ERDTableKey b = key("public", "b");
const ERDTableKey c = key("public", "c");

// The name is spliced in unescaped, so callers pass plain names. Everything but the nodes array is
// fixed, which lets a test vary one part.
QByteArray snapshotJson(const char* name, const char* nodes = "[]") {
    return QByteArray(R"({"name": ")") + name + R"(", "nodes": )" + nodes +
           R"(, "zoom": 2, "pan": {"x": 1, "y": -3}})";
}

} // namespace

// The key list sets the output order and filters it: c is dropped because the layout has no entry
// for it. A key repeated in the list yields a repeated node, and an empty list or an empty layout
// yields no nodes.
TEST(ERDLayoutSnapshot, FromLayoutKeepsDisplayOrder) {
    const ERDLayout layout =
        layoutOf({{a, {ERDRect(0, 0, 10, 10), false}}, {b, {ERDRect(50, 0, 10, 10), true}}});
    const ERDLayoutSnapshot snapshot("s", {b, a, c}, layout, 1.5, {3, 4});
    ASSERT_EQ(snapshot.nodes.size(), 2);
    EXPECT_EQ(snapshot.nodes[0], (ERDLayoutSnapshot::Node{b, ERDRect(50, 0, 10, 10), true}));
    EXPECT_EQ(snapshot.nodes[1], (ERDLayoutSnapshot::Node{a, ERDRect(0, 0, 10, 10), false}));
    EXPECT_EQ(snapshot.layout(), layout);

    EXPECT_TRUE(ERDLayoutSnapshot("s", {a, b}, ERDLayout{}, 1, {}).nodes.isEmpty());
    EXPECT_TRUE(ERDLayoutSnapshot("s", {}, layout, 1, {}).nodes.isEmpty());
    EXPECT_EQ(ERDLayoutSnapshot("s", {a, a}, layout, 1, {}).nodes.size(), 2);
}

// Converting back to a layout overwrites earlier entries, so the third node's frame and pinned
// flag win for a.
TEST(ERDLayoutSnapshot, RepeatedKeysLastWins) {
    const ERDLayoutSnapshot snapshot("s",
                                     {{a, ERDRect(0, 0, 1, 1), false},
                                      {b, ERDRect(5, 5, 1, 1), false},
                                      {a, ERDRect(100, 40, 1, 1), true}},
                                     1, {});
    EXPECT_EQ(snapshot.layout(),
              layoutOf({{a, {ERDRect(100, 40, 1, 1), true}}, {b, {ERDRect(5, 5, 1, 1), false}}}));
}

TEST(ERDLayoutSnapshot, JsonRoundTripAndStrictness) {
    // The name holds quotes, the schema a non-ASCII character and the table name a dot, and the
    // numbers are fractional, negative and large, so the round trip exercises escaping and number
    // precision.
    const ERDLayoutSnapshot snapshot("Main \"view\"",
                                     {{key("s\u00E9", "t.x"), ERDRect(0.25, -3, 220, 120), true},
                                      {a, ERDRect(1e6, 2, 3, 4), false}},
                                     0.75, {-12.5, 40});
    const auto encoded = snapshot.toJson();
    ASSERT_TRUE(encoded.ok());
    const auto decoded = ERDLayoutSnapshot::fromJson(encoded.value());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), snapshot);

    // Integer JSON numbers are read as doubles, and an unknown "extra" member is ignored.
    const auto integers = ERDLayoutSnapshot::fromJson(
        json(snapshotJson("n", R"([{"key": {"schema": "public", "name": "a"}, "extra": 1,
                  "frame": {"origin": {"x": 1, "y": 2}, "size": {"width": 3, "height": 4}},
                  "pinned": false}])")
                 .constData()));
    ASSERT_TRUE(integers.ok());
    EXPECT_EQ(integers.value().zoom, 2.0);
    EXPECT_EQ(integers.value().pan, ERDPoint(1, -3));

    const auto noPinned = ERDLayoutSnapshot::fromJson(
        json(snapshotJson("n", R"([{"key": {"schema": "public", "name": "a"},
                  "frame": {"origin": {"x": 1, "y": 2}, "size": {"width": 3, "height": 4}}}])")
                 .constData()));
    // pinned has no default: leaving it out is an error, and the path points to the exact element
    // and field.
    ASSERT_FALSE(noPinned.ok());
    EXPECT_EQ(noPinned.error().path, "nodes[0].pinned");
    // A numeric field given as a string is rejected, as is a snapshot without pan.
    EXPECT_FALSE(ERDLayoutSnapshot::fromJson(json(R"({"name": "n", "nodes": [], "zoom": "2",
                                                      "pan": {"x": 0, "y": 0}})"))
                     .ok());
    EXPECT_FALSE(
        ERDLayoutSnapshot::fromJson(json(R"({"name": "n", "nodes": [], "zoom": 1})")).ok());
}

// Encoding checks that every number is finite and names the first offender, from the zoom down to
// a single frame coordinate.
TEST(ERDLayoutSnapshot, NonFiniteNumbersCannotBeEncoded) {
    ERDLayoutSnapshot snapshot("s", {}, std::numeric_limits<double>::infinity(), {});
    EXPECT_EQ(snapshot.toJson().error().path, "zoom");
    snapshot.zoom = 1;
    snapshot.nodes.append({a, ERDRect(0, std::nan(""), 1, 1), false});
    EXPECT_EQ(snapshot.toJson().error().path, "nodes[0].frame.origin.y");
}

// The stored array has four elements. Index 1 lacks zoom and index 3 is not an object; each
// becomes a failure with its index, and the rest decode normally. Because the top level is still a
// readable array, the storage as a whole is not flagged.
TEST(ERDSavedLayouts, OneBadSnapshotCostsOnlyItself) {
    const QByteArray stored = "[" + snapshotJson("good") + R"(, {"name": "broken", "nodes": []},)" +
                              snapshotJson("also good") + ", 42]";
    ERDSavedLayouts saved = ERDSavedLayouts::decode(stored);
    EXPECT_FALSE(saved.storageUnreadable);
    ASSERT_EQ(saved.snapshots.size(), 2);
    EXPECT_EQ(saved.snapshots[0].name, "good");
    EXPECT_EQ(saved.snapshots[1].name, "also good");
    ASSERT_EQ(saved.failures.size(), 2);
    EXPECT_EQ(saved.failures[0].index, 1);
    EXPECT_EQ(saved.failures[0].error.path, "zoom");
    EXPECT_EQ(saved.failures[1].index, 3);

    // Saving a new layout writes the unreadable elements back untouched, each in its place.
    saved.snapshots.append(ERDLayoutSnapshot("new", QList<ERDLayoutSnapshot::Node>{}, 1, {}));
    // Encoding puts unreadable elements back at their original indexes 1 and 3 and appends new
    // snapshots after them, giving five elements.
    const auto written = saved.encode();
    ASSERT_TRUE(written.ok());
    const QJsonArray array = QJsonDocument::fromJson(written.value()).array();
    ASSERT_EQ(array.size(), 5);
    EXPECT_EQ(array[0].toObject()["name"], "good");
    EXPECT_EQ(array[1], json(R"({"name": "broken", "nodes": []})"));
    EXPECT_EQ(array[2].toObject()["name"], "also good");
    EXPECT_EQ(array[3], QJsonValue(42));
    EXPECT_EQ(array[4].toObject()["name"], "new");
    const ERDSavedLayouts reread = ERDSavedLayouts::decode(written.value());
    EXPECT_EQ(reread.snapshots.size(), 3);
    EXPECT_EQ(reread.snapshots.last().name, "new");
    // Decoding the written text again gives the same unreadable elements, so they survive any
    // number of saves.
    EXPECT_EQ(reread.unreadable, saved.unreadable);
}

// Empty bytes mean no storage yet and decode to the default value, not to unreadable storage. Text
// that is not JSON, or JSON whose top level is not an array, marks the storage unreadable.
// Encoding then refuses with a message for the user rather than replacing what is stored.
TEST(ERDSavedLayouts, UnreadableStorageIsNeverOverwritten) {
    EXPECT_EQ(ERDSavedLayouts::decode({}), ERDSavedLayouts{});
    for (const QByteArray& stored : {QByteArray("{not json"), QByteArray(R"({"name": "x"})")}) {
        ERDSavedLayouts saved = ERDSavedLayouts::decode(stored);
        EXPECT_TRUE(saved.storageUnreadable);
        EXPECT_TRUE(saved.snapshots.isEmpty());
        saved.snapshots.append(ERDLayoutSnapshot("new", QList<ERDLayoutSnapshot::Node>{}, 1, {}));
        const auto written = saved.encode();
        ASSERT_FALSE(written.ok());
        EXPECT_FALSE(written.error().userDescription().isEmpty());
    }
}

TEST(ERDSavedLayouts, CompactEncodingRoundTrips) {
    const ERDSavedLayouts saved{
        {ERDLayoutSnapshot("one", {{a, ERDRect(1, 2, 3, 4), true}}, 1.25, {5, 6}),
         ERDLayoutSnapshot("two", QList<ERDLayoutSnapshot::Node>{}, 1, {})},
        {},
        {},
        false};
    const auto written = saved.encode();
    ASSERT_TRUE(written.ok());
    // The encoded text is compact JSON, with no line breaks.
    EXPECT_FALSE(written.value().contains('\n'));
    EXPECT_EQ(ERDSavedLayouts::decode(written.value()), saved);
}
