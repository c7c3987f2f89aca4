/*
 * Checks the join help of the SQL completion engine: generated table aliases, whole JOIN clauses
 * offered after JOIN, and ON conditions offered after ON. Each test completes a statement against
 * a small schema, either the shared shop schema or one built inline, then filters the result by
 * kind and compares it in order. A Completion is compared as label, inserted text, kind and
 * detail. Where the label and the inserted text differ, the case shows what the engine qualifies
 * or quotes only in the text it inserts.
 */
#include "data/completion/SQLCompletionEngine.h"

#include "support/CompletionFixture.h"
#include "support/TestPrinting.h"

#include <gtest/gtest.h>

using namespace vorn;
using Engine = SQLCompletionEngine;
using Kind = Completion::Kind;

namespace {

// Puts the cursor after the last character, so every statement is completed as if it had just been
// typed. The shop schema is used unless a test passes its own.
QList<Completion> complete(const QString& text, const CompletionSchema& schema = shopSchema()) {
    return Engine::completions({text, text.size()}, schema);
}

// Keeps the engine's order, so tests can check ranking as well as content.
QList<Completion> ofKind(const QList<Completion>& items, Kind kind) {
    QList<Completion> out;
    for (const Completion& c : items) {
        if (c.kind == kind)
            out.append(c);
    }
    return out;
}

QStringList labels(const QList<Completion>& items) {
    QStringList out;
    for (const Completion& c : items)
        out.append(c.label);
    return out;
}

} // namespace

// The cases trace the fallback order. First comes the lower-cased first letter. For
// underscore-separated names the part initials come next (order_items gives oi). Then come longer
// prefixes (us, ord), skipping taken and reserved ones. Otherwise the first letter gets a number
// from 2 upward (u2, x2, x3). An empty name gives t2, leading underscores are dropped, and
// non-ASCII letters such as é are kept.
TEST(SQLJoinSuggestions, GeneratedAliases) {
    struct Case {
        QString table;
        QSet<QString> taken;
        QString alias;
    };
    const QList<Case> cases = {
        {"users", {}, "u"},
        {"users", {"u"}, "us"},
        {"users", {"u", "us", "use"}, "u2"}, // "user" is reserved
        {"Order_Items", {}, "o"},
        {"order_items", {"o"}, "oi"},
        {"order_items", {"o", "oi"}, "ord"}, // "or" is reserved
        {"x", {"x"}, "x2"},
        {"x", {"x", "x2"}, "x3"},
        {"", {}, "t2"},
        {"__a__b", {"_"}, "ab"},
        {QStringLiteral("été"), {QStringLiteral("é")}, QStringLiteral("ét")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::generateAlias(c.table, c.taken), c.alias) << c.table.toStdString();
}

// From orders, foreign keys are followed both ways: customers is referenced by orders.customer_id,
// and order_items references orders. Each new alias comes from generateAlias, and the other side
// of ON uses the statement's existing alias o.
TEST(SQLJoinSuggestions, JoinClausesFollowForeignKeysBothWays) {
    const QList<Completion> items = complete("SELECT * FROM orders o JOIN ");
    const QList<Completion> joins = ofKind(items, Kind::joinClause);
    EXPECT_EQ(joins, (QList<Completion>{
                         {"customers c ON c.id = o.customer_id",
                          "customers c ON c.id = o.customer_id", Kind::joinClause, "foreign key"},
                         {"order_items oi ON oi.order_id = o.id",
                          "order_items oi ON oi.order_id = o.id", Kind::joinClause, "foreign key"},
                     }));
    // Join clauses (about 400) come before plain tables (5).
    EXPECT_EQ(items.first().kind, Kind::joinClause);
    // Index 2 is the first entry after the two join clauses, so here plain tables rank below every
    // join clause.
    EXPECT_EQ(items[2].label, "orders");
    // Asks for the candidates directly, outside the completion list, to pin the exact score of the
    // first clause.
    EXPECT_EQ(Engine::joinClauseCandidates(Engine::Query(), shopSchema(), {{"o", "o", 1, 3}})
                  .first()
                  .score,
              405);

    // From customers: the referencing tables, one of them in two schemas (so qualified).
    const QList<Completion> fromCustomers =
        ofKind(complete("SELECT * FROM customers c JOIN "), Kind::joinClause);
    // Orders comes before events, and only the inserted text of events carries the app. prefix
    // while its label stays bare.
    EXPECT_EQ(fromCustomers,
              (QList<Completion>{
                  {"orders o ON o.customer_id = c.id", "orders o ON o.customer_id = c.id",
                   Kind::joinClause, "foreign key"},
                  {"events e ON e.customer_id = c.id", "app.events e ON e.customer_id = c.id",
                   Kind::joinClause, "foreign key"}}));
    // The typed word filters by the joined table's name.
    EXPECT_EQ(ofKind(complete("SELECT * FROM customers c JOIN ev"), Kind::joinClause).size(), 1);
    // Nothing to join to without a known table.
    EXPECT_TRUE(
        ofKind(complete("WITH w AS (SELECT 1) SELECT * FROM w JOIN "), Kind::joinClause).isEmpty());
}

// A foreign key from customers to itself yields one clause per direction. The mixed-case column Id
// is double-quoted only in the inserted text, while the lower-case referrer stays bare.
TEST(SQLJoinSuggestions, AliasesAvoidTakenNamesAndQuoteOddColumns) {
    using Column = CompletionSchema::Column;
    const CompletionSchema schema({
        {"public",
         "customers",
         {Column{"Id", "int8", true, std::nullopt, std::nullopt},
          Column{"referrer", "int8", false, std::nullopt,
                 CompletionSchema::ForeignKey{"public", "customers", "Id"}}},
         {}},
    });
    // A self-reference: "c" is taken by the statement, so the new alias is "cu".
    EXPECT_EQ(ofKind(complete("SELECT * FROM customers c JOIN ", schema), Kind::joinClause),
              (QList<Completion>{
                  {"customers cu ON cu.Id = c.referrer", "customers cu ON cu.\"Id\" = c.referrer",
                   Kind::joinClause, "foreign key"},
                  {"customers cu ON cu.referrer = c.Id", "customers cu ON cu.referrer = c.\"Id\"",
                   Kind::joinClause, "foreign key"}}));
}

TEST(SQLJoinSuggestions, JoinConditions) {
    // After ON the list begins with conditions. The foreign-key pair comes first, then a pair of
    // columns sharing a name (id in both tables), then ordinary columns.
    const QList<Completion> items = complete("SELECT * FROM orders o JOIN customers c ON ");
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0], (Completion{"c.id = o.customer_id", "c.id = o.customer_id",
                                    Kind::joinCondition, "foreign key"}));
    EXPECT_EQ(items[1],
              (Completion{"c.id = o.id", "c.id = o.id", Kind::joinCondition, "same name"}));
    EXPECT_EQ(ofKind(items, Kind::joinCondition).size(), 2);
    EXPECT_EQ(items[2].label, "id"); // the primary key heads the columns after ON
    // The typed word cust keeps only the foreign-key condition; the same-name c.id = o.id is
    // dropped.
    EXPECT_EQ(labels(ofKind(complete("SELECT * FROM orders o JOIN customers c ON cust"),
                            Kind::joinCondition)),
              QStringList{"c.id = o.customer_id"});

    // A same-name pair that is also the foreign key is offered once, as the foreign key.
    using Column = CompletionSchema::Column;
    const CompletionSchema pair({
        {"public",
         "a",
         {Column{"x_id", "int8", false, std::nullopt,
                 CompletionSchema::ForeignKey{"public", "b", "x_id"}}},
         {}},
        {"public", "b", {Column{"x_id", "int8", true, std::nullopt, std::nullopt}}, {}},
    });
    // The joined table's side comes first in the condition even though b is written first in FROM,
    // as with c.id = o.customer_id above.
    EXPECT_EQ(ofKind(complete("SELECT * FROM b JOIN a ON ", pair), Kind::joinCondition),
              (QList<Completion>{
                  {"a.x_id = b.x_id", "a.x_id = b.x_id", Kind::joinCondition, "foreign key"}}));
    // A CTE takes no part.
    EXPECT_TRUE(ofKind(complete("WITH w AS (SELECT 1) SELECT * FROM w JOIN orders o ON "),
                       Kind::joinCondition)
                    .isEmpty());
}

// Only public is on the search path here, so a table in sales needs its schema in the inserted
// text.
TEST(SQLJoinSuggestions, TablesOffTheSearchPathJoinQualified) {
    using Column = CompletionSchema::Column;
    const CompletionSchema schema(
        {{"public", "customers", {Column{"id", "int8", true, std::nullopt, std::nullopt}}, {}},
         {"sales",
          "orders",
          {Column{"customer_id", "int8", false, std::nullopt,
                  CompletionSchema::ForeignKey{"public", "customers", "id"}}},
          {}}},
        QStringList{"public"});
    // The clause inserts sales.orders, while its label and alias stay bare.
    EXPECT_EQ(ofKind(complete("SELECT * FROM customers c JOIN ", schema), Kind::joinClause),
              (QList<Completion>{{"orders o ON o.customer_id = c.id",
                                  "sales.orders o ON o.customer_id = c.id", Kind::joinClause,
                                  "foreign key"}}));
    // Written qualified, the table is found and the join back stays bare (customers is searched).
    EXPECT_EQ(ofKind(complete("SELECT * FROM sales.orders o JOIN ", schema), Kind::joinClause),
              (QList<Completion>{{"customers c ON c.id = o.customer_id",
                                  "customers c ON c.id = o.customer_id", Kind::joinClause,
                                  "foreign key"}}));
}
