#pragma once

#include "data/schema/CompletionSchema.h"

// A small shop database for completion tests: customers, orders with an enumerated status,
// order items, two schemas with an "events" table, a system table and a table named like a CTE.
inline vorn::CompletionSchema shopSchema() {
    using namespace vorn;
    using Column = CompletionSchema::Column;
    using FK = CompletionSchema::ForeignKey;
    const auto col = [](const char* name, const char* type, bool pk = false) {
        return Column{name, type, pk, std::nullopt, std::nullopt};
    };
    const auto ref = [](const char* name, const char* table) {
        return Column{name, "int8", false, std::nullopt, FK{"public", table, "id"}};
    };
    return CompletionSchema({
        {"public", "customers", {col("id", "int8", true), col("name", "text")}, {}},
        {"public",
         "orders",
         {col("id", "int8", true), ref("customer_id", "customers"),
          Column{"status", "order_status", false, QStringList{"new", "paid", "it's"}, std::nullopt},
          col("total", "numeric")},
         {}},
        {"public",
         "order_items",
         {col("id", "int8", true), ref("order_id", "orders"), col("Product", "text")},
         {}},
        {"app", "events", {col("id", "int8", true), ref("customer_id", "customers")}, {}},
        {"audit", "events", {col("id", "int8", true)}, {}},
        {"pg_catalog", "pg_class", {col("oid", "oid", true)}, {}},
        {"public", "recent", {col("id", "int8", true)}, {}},
    });
}
