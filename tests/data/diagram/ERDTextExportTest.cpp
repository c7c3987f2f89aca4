/*
 * Tests the DBML and Mermaid text exports of a diagram graph paired with its foreign-key catalog
 * records. It covers empty input, golden files for a small shop fixture, tables without edges, how
 * reference column lists are built, and the order of relationship lines. Finally it runs the real
 * DBML and Mermaid parsers under node to confirm that both exports, and a graph full of Mermaid
 * keywords, parse back to the same names and types.
 */
#include "data/diagram/ERDTextExport.h"

#include "ERDTestSupport.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

using Column = ERDGraph::Column;

// Resolves each column pair of the edge to column names in the two nodes. Both tables must be in
// the graph and every index in range, since node() is dereferenced and columns indexed without
// checks.
ForeignKeyInfo foreignKey(const ERDGraph::Edge& edge, const ERDGraph& graph,
                          ForeignKeyAction onDelete, ForeignKeyAction onUpdate, bool notNull,
                          bool unique) {
    ForeignKeyInfo fk;
    fk.constraintName = edge.constraintName;
    fk.fromSchema = edge.from.schema();
    fk.fromTable = edge.from.name();
    fk.toSchema = edge.to.schema();
    fk.toTable = edge.to.name();
    for (const auto& pair : edge.columnPairs) {
        fk.fromColumns.append(graph.node(edge.from)->columns[pair.fromIndex].name);
        fk.toColumns.append(graph.node(edge.to)->columns[pair.toIndex].name);
    }
    fk.onDelete = onDelete;
    fk.onUpdate = onUpdate;
    fk.referencingNotNull = notNull;
    fk.uniqueCovered = unique;
    return fk;
}

// A small shop: a self reference, a composite key and a composite foreign key, a one-to-one
// link, an edge without catalog record, and names that need quoting in both languages.
struct Fixture {
    ERDGraph graph;
    QList<ForeignKeyInfo> foreignKeys;
};

// Edges are listed out of key order so the export's own sorting is exercised. unmatched gets no
// catalog record, and shipmentItem is the only record with both the not-null and the unique flag
// set.
Fixture shop() {
    const ERDTableKey customers = key("public", "customers");
    const ERDTableKey orders = key("public", "orders");
    const ERDTableKey items = key("public", "order_items");
    const ERDTableKey shipments = key("public", "shipments");
    const ERDTableKey odd = key("sales", "weird \"name\"");
    const ERDTableKey report = key("my schema", "Report\\2024 50%");

    Fixture f;
    f.graph.nodes = {
        {orders,
         {{"id", "bigint", true, false},
          {"customer_id", "integer", false, true},
          {"placed_at", "timestamp with time zone", false, false},
          {"say \"hi\"", "text", false, false}}},
        {report, {{"pk", "integer", false, false}, {"total", "numeric(10,2)", false, false}}},
        {customers,
         {{"id", "integer", true, false},
          {"email", "character varying(255)", false, false},
          {"tags", "text[]", false, false},
          {"referred_by", "integer", false, true}}},
        {items,
         {{"order_id", "bigint", true, true},
          {"line_no", "integer", true, false},
          {"product_id", "integer", false, true},
          {"mood", "public.\"Mood\"", false, false}}},
        {shipments, {{"order_id", "bigint", true, true}, {"line_no", "integer", true, true}}},
        {odd, {{"id", "integer", true, false}, {"back\\slash", "integer", false, false}}},
    };
    const ERDGraph::Edge referredBy{"customers_referred_by_fkey", customers, customers, {{3, 0}}};
    const ERDGraph::Edge ordersCustomer{"orders_customer_id_fkey", orders, customers, {{1, 0}}};
    const ERDGraph::Edge itemsOrder{"one", items, orders, {{0, 0}}};
    const ERDGraph::Edge itemsProduct{"fk \"product\"", items, odd, {{2, 0}}};
    const ERDGraph::Edge shipmentItem{"shipments_item_fkey", shipments, items, {{0, 0}, {1, 1}}};
    const ERDGraph::Edge unmatched{"not_in_catalog", report, orders, {{0, 0}}};
    f.graph.edges = {unmatched, shipmentItem, itemsProduct, ordersCustomer, itemsOrder, referredBy};
    f.foreignKeys = {
        foreignKey(referredBy, f.graph, ForeignKeyAction::setNull, ForeignKeyAction::noAction,
                   false, false),
        foreignKey(ordersCustomer, f.graph, ForeignKeyAction::restrict, ForeignKeyAction::cascade,
                   true, false),
        foreignKey(itemsOrder, f.graph, ForeignKeyAction::cascade, ForeignKeyAction::noAction, true,
                   false),
        foreignKey(itemsProduct, f.graph, ForeignKeyAction::noAction, ForeignKeyAction::noAction,
                   false, false),
        foreignKey(shipmentItem, f.graph, ForeignKeyAction::setDefault, ForeignKeyAction::restrict,
                   true, true),
    };
    return f;
}

// A missing file is reported and then read as empty, so the comparison that follows fails as well.
QString golden(const char* name) {
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

ERDGraph::Edge edge(const char* name, ERDTableKey from, ERDTableKey to,
                    QList<ERDGraph::Edge::ColumnPair> pairs = {{0, 0}}) {
    return {QString::fromUtf8(name), from, to, pairs};
}

} // namespace

// Even with no tables, the Mermaid export keeps its header line while DBML is empty.
TEST(ERDTextExport, EmptyGraph) {
    EXPECT_EQ(ERDTextExport::dbml({}, {}), "");
    EXPECT_EQ(ERDTextExport::mermaid({}, {}), "erDiagram\n");
}

TEST(ERDTextExport, GoldenFiles) {
    const Fixture f = shop();
    EXPECT_EQ(ERDTextExport::dbml(f.graph, f.foreignKeys).toStdString(),
              golden("erd-shop.dbml").toStdString());
    EXPECT_EQ(ERDTextExport::mermaid(f.graph, f.foreignKeys).toStdString(),
              golden("erd-shop.mmd").toStdString());
}

// Tables come out in key order whatever order they are given in. Two primary-key columns become an
// indexes block with [pk] in DBML, while Mermaid marks each column PK.
TEST(ERDTextExport, TablesWithoutEdges) {
    const ERDGraph graph{
        {{key("public", "b"), {{"x", "int", false, false}}},
         {key("public", "a"), {{"a", "int", true, false}, {"b", "int", true, false}}}},
        {}};
    EXPECT_EQ(ERDTextExport::dbml(graph, {}),
              "Table public.a {\n  a int\n  b int\n  indexes {\n    (a, b) [pk]\n  }\n}\n\n"
              "Table public.b {\n  x int\n}\n");
    EXPECT_EQ(ERDTextExport::mermaid(graph, {}),
              "erDiagram\n    \"public.a\" {\n        int a PK\n        int b PK\n    }\n"
              "    \"public.b\" {\n        int x\n    }\n");
}

// A single valid column pair prints as a bare column and several as a parenthesised list.
// Out-of-range indexes (7 and -1) are dropped on the referencing side, while the referenced side
// still lists id once per pair. When the referenced table is missing from the graph, its side
// becomes "()".
TEST(ERDTextExport, ReferenceEnds) {
    const ERDTableKey a = key("public", "a");
    const ERDTableKey b = key("public", "b");
    const ERDGraph::Node na{a, {{"x", "int", false, true}, {"y", "int", false, true}}};
    const ERDGraph::Node nb{b, {{"id", "int", true, false}}};
    struct Case {
        ERDGraph::Edge edge;
        QList<ERDGraph::Node> nodes;
        const char* ref;
    };
    const Case cases[] = {
        {edge("e", a, b, {{0, 0}, {1, 0}}), {na, nb}, "Ref: public.a.(x, y) > public.b.(id, id)"},
        {edge("e", a, b, {{0, 0}, {7, 0}, {-1, 0}}),
         {na, nb},
         "Ref: public.a.x > public.b.(id, id, id)"},
        {edge("e", a, b), {na}, "Ref: public.a.x > public.b.()"},
    };
    for (const Case& c : cases) {
        const QString text = ERDTextExport::dbml({c.nodes, {c.edge}}, {});
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.ref) + "\n")) << text.toStdString();
    }
}

// Relationship lines sort by the referencing table's key and then by constraint name, so a's a_fk
// and b_fk come before b's z_fk. Each line names the referenced table first.
TEST(ERDTextExport, EdgesOrderedByReferencingTableThenConstraint) {
    const ERDTableKey a = key("public", "a");
    const ERDTableKey b = key("public", "b");
    const ERDGraph graph{{{a, {{"id", "int", false, false}}}, {b, {{"id", "int", false, false}}}},
                         {edge("z_fk", b, a), edge("b_fk", a, b), edge("a_fk", a, b)}};
    EXPECT_TRUE(ERDTextExport::mermaid(graph, {}).endsWith(
        "    \"public.b\" ||--o{ \"public.a\" : a_fk\n"
        "    \"public.b\" ||--o{ \"public.a\" : b_fk\n"
        "    \"public.a\" ||--o{ \"public.b\" : z_fk\n"));
}

TEST(ERDTextExport, ReferenceParsersReadTheExports) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QDir tests(QStringLiteral(VORN_SOURCE_DIR "/tests"));
    // Without node and the two parser packages the test is skipped, unless the environment demands
    // every external tool, in which case it fails.
    if (node.isEmpty() || !tests.exists(QStringLiteral("node_modules/@dbml/core")) ||
        !tests.exists(QStringLiteral("node_modules/mermaid"))) {
        if (test::serversRequired())
            FAIL() << "node and tests/node_modules are needed (scripts/setup installs them)";
        GTEST_SKIP() << "needs node and tests/node_modules: run scripts/setup";
    }

    const Fixture f = shop();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&dir](const char* name, const QString& text) {
        QFile file(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return file.fileName();
    };
    const QString dbmlFile = write("shop.dbml", ERDTextExport::dbml(f.graph, f.foreignKeys));
    const QString mermaidFile = write("shop.mmd", ERDTextExport::mermaid(f.graph, f.foreignKeys));

    // Words Mermaid reads as syntax: column names among the key markers, constraint names among
    // its keywords.
    const QStringList keywords{"erDiagram", "style", "classDef", "class", "subgraph",
                               "end",       "one",   "MANY",     "to"};
    // Column pk has no primary-key flag, while column FK is a primary key with type uk. Every
    // keyword below labels a self edge on table t.
    ERDGraph words{{{key("public", "t"), {{"pk", "int", false, false}, {"FK", "uk", true, false}}}},
                   {}};
    for (const QString& word : keywords)
        words.edges.append({word, key("public", "t"), key("public", "t"), {{0, 0}}});
    const QString wordsFile = write("words.mmd", ERDTextExport::mermaid(words, {}));

    QProcess process;
    process.start(node, {QStringLiteral(VORN_TEST_DATA_DIR "/erd-parse.mjs"), dbmlFile, mermaidFile,
                         wordsFile});
    // About a second of work; the wait is generous for a machine loaded many times over.
    ASSERT_TRUE(process.waitForFinished(180000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The script prints a JSON array with one result per input file, in argument order, each
    // holding either "error" or the parsed structure.
    const QJsonArray results = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    ASSERT_EQ(results.size(), 3);

    const QJsonObject dbml = results[0].toObject();
    ASSERT_FALSE(dbml.contains("error")) << dbml["error"].toString().toStdString();
    QStringList tables;
    for (const auto& t : dbml["tables"].toArray())
        tables.append(t.toObject()["schema"].toString() + "|" + t.toObject()["name"].toString());
    EXPECT_EQ(tables,
              (QStringList{"my schema|Report\\2024 50%", "public|customers", "public|order_items",
                           "public|orders", "public|shipments", "sales|weird \"name\""}));
    // Index 3 is public.orders in the sorted table list above, just as index 2 is
    // public.order_items and index 5 is the sales table.
    const QJsonObject orders = dbml["tables"].toArray()[3].toObject();
    EXPECT_EQ(orders["fields"].toArray()[2].toObject()["type"].toString(),
              "timestamp with time zone");
    EXPECT_EQ(orders["fields"].toArray()[3].toObject()["name"].toString(), "say \"hi\"");
    const QJsonObject items = dbml["tables"].toArray()[2].toObject();
    EXPECT_EQ(items["fields"].toArray()[3].toObject()["type"].toString(), "public.\"Mood\"");
    EXPECT_EQ(items["primaryKey"].toArray(), QJsonArray{(QJsonArray{"order_id", "line_no"})});
    const QJsonObject odd = dbml["tables"].toArray()[5].toObject();
    EXPECT_EQ(odd["fields"].toArray()[1].toObject()["name"].toString(), "back\\slash");
    // All six edges become refs, including the one with no catalog record.
    EXPECT_EQ(dbml["refs"].toArray().size(), 6);

    const QJsonObject mermaid = results[1].toObject();
    ASSERT_FALSE(mermaid.contains("error")) << mermaid["error"].toString().toStdString();
    QStringList entities;
    for (const auto& e : mermaid["entities"].toArray())
        entities.append(e.toObject()["name"].toString());
    // Mermaid has no escapes: a double quote in an entity name reads as an apostrophe, and
    // a backslash or percent sign, which no quoted entity name may hold, as a look-alike.
    EXPECT_EQ(entities, (QStringList{"my schema.Report\uFF3C2024 50\uFF05", "public.customers",
                                     "public.order_items", "public.orders", "public.shipments",
                                     "sales.weird 'name'"}));
    const QJsonArray orderAttributes =
        mermaid["entities"].toArray()[3].toObject()["attributes"].toArray();
    EXPECT_EQ(orderAttributes[2].toObject()["type"].toString(), "timestamp with time zone");
    EXPECT_EQ(orderAttributes[3].toObject()["name"].toString(), "say \"hi\"");
    const QJsonArray reportAttributes =
        mermaid["entities"].toArray()[0].toObject()["attributes"].toArray();
    EXPECT_EQ(reportAttributes[0].toObject()["name"].toString(), "pk");
    // The name pk alone must not turn into a key marker.
    EXPECT_TRUE(reportAttributes[0].toObject()["keys"].toArray().isEmpty());
    QStringList labels;
    for (const auto& r : mermaid["relationships"].toArray())
        labels.append(r.toObject()["label"].toString());
    // Labels follow referencing-table order, and a double quote in a constraint name also comes
    // out as an apostrophe.
    EXPECT_EQ(labels, (QStringList{"not_in_catalog", "customers_referred_by_fkey", "fk 'product'",
                                   "one", "orders_customer_id_fkey", "shipments_item_fkey"}));

    const QJsonObject wordsResult = results[2].toObject();
    ASSERT_FALSE(wordsResult.contains("error")) << wordsResult["error"].toString().toStdString();
    const QJsonArray attributes =
        wordsResult["entities"].toArray()[0].toObject()["attributes"].toArray();
    EXPECT_EQ(attributes[0].toObject()["name"].toString(), "pk");
    EXPECT_EQ(attributes[1].toObject()["type"].toString(), "uk");
    EXPECT_EQ(attributes[1].toObject()["name"].toString(), "FK");
    // The column named FK must parse as a name, carrying only the PK marker from its flag.
    EXPECT_EQ(attributes[1].toObject()["keys"].toArray(), QJsonArray{"PK"});
    QStringList wordLabels;
    for (const auto& r : wordsResult["relationships"].toArray())
        wordLabels.append(r.toObject()["label"].toString());
    QStringList sortedKeywords = keywords; // edges come out in constraint-name order
    sortedKeywords.sort();
    EXPECT_EQ(wordLabels, sortedKeywords);
}
