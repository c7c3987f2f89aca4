#include "data/schema/CompletionSchema.h"

#include <gtest/gtest.h>

using namespace vorn;
using Table = CompletionSchema::Table;
using Column = CompletionSchema::Column;
using FKEdge = CompletionSchema::FKEdge;

namespace {

Table table(const char* schema, const char* name, QList<Column> columns = {}) {
    return {schema, name, std::move(columns), {}};
}

Column fk(const char* name, const char* schema, const char* table, const char* column) {
    return {name, "int4", false, std::nullopt, CompletionSchema::ForeignKey{schema, table, column}};
}

} // namespace

TEST(CompletionSchema, EmptyIndex) {
    const CompletionSchema schema;
    EXPECT_TRUE(schema.tables().isEmpty());
    EXPECT_TRUE(schema.schemaNames().isEmpty());
    EXPECT_TRUE(schema.tableIndexByKey().isEmpty());
    EXPECT_TRUE(schema.fkEdgesFrom().isEmpty());
    EXPECT_FALSE(schema.tableIndex("users"));
}

TEST(CompletionSchema, NamesAndKeys) {
    const CompletionSchema schema({table("public", "Orders"), table("public", "orders"),
                                   table("sales", "x"), table("Public", "y")});
    EXPECT_EQ(schema.schemaNames(), (QStringList{"Public", "public", "sales"}));
    EXPECT_EQ(schema.tableIndexByKey().value("public.orders"), 1);
    EXPECT_EQ(schema.tableIndexesByName().value("orders"), (QList<int>{0, 1}));
    EXPECT_EQ(schema.tableIndexByKey().value("public.y"), 3);
}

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

TEST(CompletionSchema, ForeignKeyEdges) {
    const CompletionSchema schema({
        table("public", "customers", {{"id", "int4", true, std::nullopt, std::nullopt}}),
        table("public", "orders",
              {fk("customer_id", "public", "customers", "id"),
               fk("billing_id", "PUBLIC", "Customers", "id"), fk("lost_id", "public", "gone", "id"),
               fk("parent_id", "public", "orders", "id")}),
    });
    const FKEdge customer{1, "customer_id", 0, "id"};
    const FKEdge billing{1, "billing_id", 0, "id"};
    const FKEdge parent{1, "parent_id", 1, "id"};
    EXPECT_EQ(schema.fkEdgesFrom().value(1), (QList<FKEdge>{customer, billing, parent}));
    EXPECT_EQ(schema.fkEdgesTo().value(0), (QList<FKEdge>{customer, billing}));
    EXPECT_EQ(schema.fkEdgesTo().value(1), (QList<FKEdge>{parent}));
    EXPECT_FALSE(schema.fkEdgesFrom().contains(0)); // no edges, no entry
}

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
