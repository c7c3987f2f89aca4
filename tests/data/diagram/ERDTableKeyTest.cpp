/*
 * Tests table keys, each a schema plus a name. Keys order by schema and then by name, comparing
 * Unicode code points. Canonically equivalent spellings compare, hash and order as one key, while
 * the spelling given is kept for display. The tests also cover the dotted text form and JSON
 * conversion, followed by ERDGraph's node and edge lookups and its order-sensitive equality.
 */
#include "data/diagram/ERDTableKey.h"
#include "data/diagram/ERDGraph.h"

#include "ERDTestSupport.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

const QString composed = QStringLiteral("caf\u00E9");    // é as one code point
const QString decomposed = QStringLiteral("cafe\u0301"); // e + combining acute

} // namespace

TEST(ERDTableKey, OrderIsSchemaThenNameByCodePoint) {
    struct Case {
        ERDTableKey a, b;
        bool less;
    };
    const Case cases[] = {
        {key("public", "b"), key("public", "c"), true},
        {key("a", "z"), key("b", "a"), true},
        {key("B", "x"), key("a", "x"), true}, // upper-case first, not locale-aware
        {key("public", "a"), key("public", "a"), false},
        {key("public", "a"), key("public", "ab"), true}, // a prefix first
        {key("public", "ab"), key("public", "a"), false},
        // Code points, not UTF-16 units: U+1F600 (a surrogate pair) sorts after U+FFFD.
        {key("s", "\uFFFD"), key("s", "\U0001F600"), true},
        {key("s", "\U0001F600"), key("s", "\uFFFD"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less)
            << c.a.description().toStdString() << " < " << c.b.description().toStdString();
    }
    // <= and > must agree with < for both equal and unequal keys.
    EXPECT_TRUE(key("public", "a") <= key("public", "a"));
    EXPECT_TRUE(key("public", "c") > key("public", "b"));
}

// Equality, hash and ordering must all agree, or a QHash or a sorted list would treat the two
// spellings as different tables.
TEST(ERDTableKey, CanonicallyEquivalentNamesAreOneKey) {
    const ERDTableKey a(QStringLiteral("s"), composed);
    const ERDTableKey b(QStringLiteral("s"), decomposed);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    QHash<ERDTableKey, int> map{{a, 1}};
    EXPECT_EQ(map.value(b), 1);
    // Stored as given: the text form keeps the caller's spelling.
    EXPECT_EQ(b.description(), QStringLiteral("s.") + decomposed);
    // Canonical equivalence does not fold case.
    EXPECT_NE(key("public", "Users"), key("public", "users"));
    // Order uses the composed form: é (U+00E9) after z even when written decomposed.
    EXPECT_TRUE(key("s", "cafz") < b);
}

// The text form joins schema and name with a plain dot, so different keys can print the same. It
// is for display only and must not stand in for a key.
TEST(ERDTableKey, TextForm) {
    EXPECT_EQ(key("public", "users").description(), "public.users");
    EXPECT_EQ(key("my.schema", "t").description(), "my.schema.t");
    EXPECT_EQ(key("a.b", "c").description(), key("a", "b.c").description());
    EXPECT_NE(key("a.b", "c"), key("a", "b.c"));
}

// Extra members are ignored. A missing field, a wrong type, a null or a non-object is rejected,
// and the error path names the missing field.
TEST(ERDTableKey, Json) {
    const auto decoded = ERDTableKey::fromJson(json(R"({"schema": "s", "name": "t", "x": 1})"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), key("s", "t"));
    EXPECT_EQ(key("s", "t").toJson(), json(R"({"schema": "s", "name": "t"})").toObject());

    for (const char* bad :
         {R"({"schema": "s"})", R"({"name": "t"})", R"({"schema": "s", "name": 3})",
          R"({"schema": null, "name": "t"})", R"(["s", "t"])"}) {
        EXPECT_FALSE(ERDTableKey::fromJson(json(bad)).ok()) << bad;
    }
    EXPECT_EQ(ERDTableKey::fromJson(json(R"({"schema": "s"})")).error().path, "name");
}

namespace {

// Every edge here gets a single column pair (0, 0).
ERDGraph::Edge edge(const char* name, ERDTableKey from, ERDTableKey to) {
    return {QString::fromUtf8(name), from, to, {{0, 0}}};
}

} // namespace

// node() returns a pointer into graph.nodes, or nullptr when no key matches, including in an empty
// graph. The edge lookups return matching edges in list order, and the self reference e2 counts as
// both outgoing and incoming for customers.
TEST(ERDGraph, LookupsScanInOrder) {
    const ERDTableKey orders = key("public", "orders");
    const ERDTableKey customers = key("public", "customers");
    const ERDTableKey items = key("public", "items");
    const auto e1 = edge("e1", orders, customers);
    const auto e2 = edge("e2", customers, customers);
    const auto e3 = edge("e3", items, orders);
    ERDGraph graph{{{key("public", "a"), {}}, {key("public", "b"), {{"id", "int", true, false}}}},
                   {e1, e2, e3}};

    EXPECT_EQ(ERDGraph{}.node(key("public", "a")), nullptr);
    ASSERT_NE(graph.node(key("public", "b")), nullptr);
    EXPECT_EQ(graph.node(key("public", "b")), &graph.nodes[1]);
    EXPECT_EQ(graph.node(key("public", "zz")), nullptr);

    EXPECT_EQ(graph.outgoingEdges(customers), QList<ERDGraph::Edge>{e2});
    EXPECT_EQ(graph.incomingEdges(customers), (QList<ERDGraph::Edge>{e1, e2}));
    EXPECT_TRUE(graph.incomingEdges(items).isEmpty());

    EXPECT_TRUE(e2.isSelfReference());
    EXPECT_FALSE(e1.isSelfReference());
    // A self reference needs the whole key to match, so the same table name in another schema does
    // not count.
    EXPECT_FALSE(edge("x", key("sales", "customers"), customers).isSelfReference());
}

// Node order is part of graph equality. Column names compare by canonical equivalence, but any
// other differing field breaks equality.
TEST(ERDGraph, EqualityIsOrdered) {
    const ERDGraph::Node a{key("public", "a"), {}};
    const ERDGraph::Node b{key("public", "b"), {}};
    EXPECT_EQ((ERDGraph{{a, b}, {}}), (ERDGraph{{a, b}, {}}));
    EXPECT_NE((ERDGraph{{a, b}, {}}), (ERDGraph{{b, a}, {}}));
    const ERDGraph::Column c1{composed, "text", false, false};
    const ERDGraph::Column c2{decomposed, "text", false, false};
    EXPECT_EQ(c1, c2);
    EXPECT_NE(c1, (ERDGraph::Column{composed, "text", true, false}));
}
