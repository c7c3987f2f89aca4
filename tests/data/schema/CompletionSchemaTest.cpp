/*
 * Tests for the completion schema index. A CompletionSchema is built from a list of tables, each
 * with columns, and optionally a search path. The tests check the lookups it derives: schema
 * names, table keys, foreign-key edges in both directions, and the insert texts offered for
 * tables. A final test checks that an index built early and later given details through
 * withDetails matches one built from the detailed tables in a single pass.
 */
#include "data/schema/CompletionSchema.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace vorn;
using Table = CompletionSchema::Table;
using Column = CompletionSchema::Column;
using FKEdge = CompletionSchema::FKEdge;

namespace {

// Builds a table with the given columns and an empty fourth member, which is the index list that
// the later test fills in.
Table table(const char* schema, const char* name, QList<Column> columns = {}) {
    return {schema, name, std::move(columns), {}};
}

// Builds a column that is not a primary key and has no enum labels. It is typed int4 and points at
// schema.table.column as a foreign key.
Column fk(const char* name, const char* schema, const char* table, const char* column) {
    return {name, "int4", false, std::nullopt, CompletionSchema::ForeignKey{schema, table, column}};
}

} // namespace

// A default-constructed index has every lookup empty, and a name lookup yields no table.
TEST(CompletionSchema, EmptyIndex) {
    const CompletionSchema schema;
    EXPECT_TRUE(schema.tables().isEmpty());
    EXPECT_TRUE(schema.schemaNames().isEmpty());
    EXPECT_TRUE(schema.tableIndexByKey().isEmpty());
    EXPECT_TRUE(schema.fkEdgesFrom().isEmpty());
    EXPECT_FALSE(schema.tableIndex("users"));
}

// Schema names come out sorted and deduplicated with case kept, so "Public" sorts before "public".
// Keys are lowercased: "Orders" and "orders" share the key "public.orders", and the later table
// (index 1) holds it. By-name lookups keep every table with that name, in list order.
TEST(CompletionSchema, NamesAndKeys) {
    const CompletionSchema schema({table("public", "Orders"), table("public", "orders"),
                                   table("sales", "x"), table("Public", "y")});
    EXPECT_EQ(schema.schemaNames(), (QStringList{"Public", "public", "sales"}));
    EXPECT_EQ(schema.tableIndexByKey().value("public.orders"), 1);
    EXPECT_EQ(schema.tableIndexesByName().value("orders"), (QList<int>{0, 1}));
    EXPECT_EQ(schema.tableIndexByKey().value("public.y"), 3);
}

// Lookup by name ignores case ("USERS" finds "users"). When several schemas hold the name, the
// table in schema exactly "public" wins. Otherwise the first table in the list wins. No match
// gives no value.
TEST(CompletionSchema, UnqualifiedNamePrefersSchemaPublic) {
    struct Case {
        QList<Table> tables;
        std::optional<int> expected;
    };
    const QList<Case> cases = {
        {{table("audit", "users"), table("public", "users")}, 1},
        {{table("public", "users"), table("audit", "users")}, 0},
        {{table("audit", "users"), table("sales", "users")}, 0},
        {{table("audit", "users"), table("Public", "users")}, 0}, // exactly "public" only
        {{table("audit", "users")}, 0},
        {{table("audit", "people")}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompletionSchema(c.tables).tableIndex("USERS"), c.expected);
}

// Target schema and table are matched without regard to case, so "PUBLIC"."Customers" resolves to
// table 0. The edge to the missing table "gone" is dropped. The self-reference on orders appears
// in both maps. Edges keep column order.
TEST(CompletionSchema, ForeignKeyEdges) {
    const CompletionSchema schema({
        table("public", "customers", {{"id", "int4", true, std::nullopt, std::nullopt}}),
        table("public", "orders",
              {fk("customer_id", "public", "customers", "id"),
               fk("billing_id", "PUBLIC", "Customers", "id"), fk("lost_id", "public", "gone", "id"),
               fk("parent_id", "public", "orders", "id")}),
    });
    // FKEdge fields are source table index, source column, target table index and target column.
    const FKEdge customer{1, "customer_id", 0, "id"};
    const FKEdge billing{1, "billing_id", 0, "id"};
    const FKEdge parent{1, "parent_id", 1, "id"};
    EXPECT_EQ(schema.fkEdgesFrom().value(1), (QList<FKEdge>{customer, billing, parent}));
    // Incoming edges are keyed by the target table index.
    EXPECT_EQ(schema.fkEdgesTo().value(0), (QList<FKEdge>{customer, billing}));
    EXPECT_EQ(schema.fkEdgesTo().value(1), (QList<FKEdge>{parent}));
    EXPECT_FALSE(schema.fkEdgesFrom().contains(0)); // no edges, no entry
}

// Table 5 sits in pg_catalog and stays bare in every case. "Q1" is quoted in every case, and so is
// "Sales Dept" whenever it is written out, as both carry characters that force quoting.
TEST(CompletionSchema, TableInsertTextsResolveOnTheSearchPath) {
    const QList<Table> tables = {table("public", "customers"), table("sales", "orders"),
                                 table("Sales Dept", "Q1"),    table("app", "events"),
                                 table("audit", "events"),     table("pg_catalog", "pg_class")};
    struct Case {
        const char* what;
        std::optional<QStringList> searchPath;
        QStringList insertTexts;
    };
    const QList<Case> cases = {
        {"path unknown: only ambiguous names are qualified",
         std::nullopt,
         {"customers", "orders", "\"Q1\"", "app.events", "audit.events", "pg_class"}},
        {"schemas off the path are qualified; pg_catalog is always searched",
         QStringList{"public"},
         {"customers", "sales.orders", "\"Sales Dept\".\"Q1\"", "app.events", "audit.events",
          "pg_class"}},
        {"schemas on the path stay bare",
         QStringList{"sales", "public", "Sales Dept"},
         {"customers", "orders", "\"Q1\"", "app.events", "audit.events", "pg_class"}},
        {"an empty path qualifies every table outside pg_catalog",
         QStringList{},
         {"public.customers", "sales.orders", "\"Sales Dept\".\"Q1\"", "app.events", "audit.events",
          "pg_class"}},
        {"schema names match exactly",
         QStringList{"Public", "sales dept"},
         {"public.customers", "sales.orders", "\"Sales Dept\".\"Q1\"", "app.events", "audit.events",
          "pg_class"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompletionSchema(tables, c.searchPath).derived().tableInsertTexts, c.insertTexts)
            << c.what;
}

namespace {

// Everything completion reads of an index, compared field by field.
void expectSameIndex(const CompletionSchema& a, const CompletionSchema& b, const char* what) {
    // Labels every failure below with the case name, so one helper serves several comparisons.
    SCOPED_TRACE(what);
    EXPECT_EQ(a.tables(), b.tables());
    EXPECT_EQ(a.searchPath(), b.searchPath());
    EXPECT_EQ(a.schemaNames(), b.schemaNames());
    EXPECT_EQ(a.tableIndexByKey(), b.tableIndexByKey());
    EXPECT_EQ(a.tableIndexesByName(), b.tableIndexesByName());
    EXPECT_EQ(a.fkEdgesFrom(), b.fkEdgesFrom());
    EXPECT_EQ(a.fkEdgesTo(), b.fkEdgesTo());
    EXPECT_EQ(a.enumTypeNames(), b.enumTypeNames());
    const CompletionSchema::Derived& x = a.derived();
    const CompletionSchema::Derived& y = b.derived();
    EXPECT_EQ(x.groupNames, y.groupNames);
    EXPECT_EQ(x.groupNameStart, y.groupNameStart);
    EXPECT_EQ(x.firstColumnOfTable, y.firstColumnOfTable);
    EXPECT_EQ(x.tableInsertTexts, y.tableInsertTexts);
    EXPECT_EQ(x.tableSchemaBonus, y.tableSchemaBonus);
    EXPECT_EQ(x.tableRank, y.tableRank);
    // ASSERT stops the helper before indexing past the shorter list. Each entry is then compared
    // only by the fields tied below.
    ASSERT_EQ(x.columns.size(), y.columns.size());
    for (size_t i = 0; i < x.columns.size(); ++i) {
        const auto& p = x.columns[i];
        const auto& q = y.columns[i];
        EXPECT_EQ(std::tie(p.table, p.column, p.group, p.insertText, p.name, p.typeName),
                  std::tie(q.table, q.column, q.group, q.insertText, q.name, q.typeName));
    }
    ASSERT_EQ(x.groups.size(), y.groups.size());
    for (size_t i = 0; i < x.groups.size(); ++i) {
        const auto& p = x.groups[i];
        const auto& q = y.groups[i];
        EXPECT_EQ(
            std::tie(p.length, p.rank, p.printableAscii, p.best, p.bestBonus, p.bestWithKey,
                     p.bestWithKeyBonus, p.bestTexts.insertText, p.bestWithKeyTexts.insertText),
            std::tie(q.length, q.rank, q.printableAscii, q.best, q.bestBonus, q.bestWithKey,
                     q.bestWithKeyBonus, q.bestTexts.insertText, q.bestWithKeyTexts.insertText));
    }
}

} // namespace

// An index made before the foreign keys, indexes and enum labels are read, then given them,
// is the index made from the whole tables at once; tables that changed in more are indexed anew.
TEST(CompletionSchema, DetailsAddedLaterIndexAsAWholeBuild) {
    // The outline has columns only. There are no foreign keys, enum labels or indexes, and
    // "customers" appears in two schemas.
    const QList<Table> outline = {
        table("public", "customers", {{"id", "int4", true, std::nullopt, std::nullopt}}),
        table("sales", "orders",
              {{"id", "int4", true, std::nullopt, std::nullopt},
               {"customer_id", "int4", false, std::nullopt, std::nullopt},
               {"Status", "mood", false, std::nullopt, std::nullopt}}),
        table("audit", "customers", {{"id", "int4", false, std::nullopt, std::nullopt}}),
    };
    const QStringList path = {"public"};
    // Built before any details exist, so it has no foreign-key edges.
    const CompletionSchema early(outline, path);

    // Only details change here: the foreign key from orders.customer_id, the enum labels of the
    // "mood" column, and a primary-key index.
    QList<Table> detailed = outline;
    detailed[1].columns[1].foreignKey = CompletionSchema::ForeignKey{"public", "customers", "id"};
    detailed[1].columns[2].enumLabels = QStringList{"happy", "sad"};
    detailed[1].indexes = {{"orders_pkey", "btree", true, true, {"id"}}};
    const CompletionSchema later = early.withDetails(detailed);
    expectSameIndex(later, CompletionSchema(detailed, path), "details only");
    // When only details differ, the derived data is the same object as the early index's, not a
    // new build.
    EXPECT_EQ(&later.derived(), &early.derived()); // shared, not made again
    // Only the "mood" column has enum labels, so it is the only enum type name.
    EXPECT_EQ(later.enumTypeNames(), QStringList{"mood"});
    // withDetails leaves the early index as it was.
    EXPECT_TRUE(early.fkEdgesFrom().isEmpty());

    struct Case {
        const char* what;
        std::function<void(QList<Table>&)> change;
    };
    // Each change alters the table structure, not just details, and the result must still equal a
    // fresh build from the changed tables.
    const QList<Case> cases = {
        {"a column renamed", [](QList<Table>& t) { t[1].columns[1].name = "Client_id"; }},
        {"a type changed", [](QList<Table>& t) { t[1].columns[1].typeName = "int8"; }},
        {"a primary key moved", [](QList<Table>& t) { t[2].columns[0].isPrimaryKey = true; }},
        {"a column added",
         [](QList<Table>& t) {
             t[0].columns.append({"name", "text", false, {}, {}});
         }},
        {"a table dropped", [](QList<Table>& t) { t.removeAt(2); }},
        {"a table moved to another schema", [](QList<Table>& t) { t[1].schema = "public"; }},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one change from carrying into the next.
        QList<Table> changed = detailed;
        c.change(changed);
        expectSameIndex(early.withDetails(changed), CompletionSchema(changed, path), c.what);
    }
}
