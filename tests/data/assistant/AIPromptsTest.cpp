/*
 * Checks how AIPrompts builds chat messages for three tasks: fixing a failed statement, explaining
 * a plan and drafting SQL. Each is a system message followed by one user message that joins
 * sections taken from an AIContext. referencedTableIndices finds the tables a statement names, and
 * renderTable writes one table as text. schemaSection puts the referenced tables and their
 * neighbours first, then the rest, within a character budget.
 */
#include "data/assistant/AIPrompts.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

using Table = CompletionSchema::Table;
using Column = CompletionSchema::Column;

Table table(const char* schema, const char* name, QList<Column> columns = {}) {
    return Table{schema, name, std::move(columns), {}};
}

Column column(const char* name, const char* type) {
    // The third, fourth and fifth fields are false and empty, so the column renders as a plain
    // name and type.
    return Column{name, type, false, {}, {}};
}

AIContext emptyContext() {
    return AIContext{};
}

// Returns the user message, which follows the system message at index 0.
QString user(const QList<AIMessage>& messages) {
    return messages.at(1).content;
}

} // namespace

TEST(AIPrompts, SystemTextsAndEmptyContext) {
    const AIContext context = emptyContext();
    const QList<AIMessage> fix = AIPrompts::fixError(context, AIPrompts::defaultSchemaBudget);
    ASSERT_EQ(fix.size(), 2);
    EXPECT_EQ(fix[0].role, AIMessage::Role::system);
    EXPECT_EQ(fix[0].content,
              "You are a PostgreSQL assistant inside Vorn, a Linux desktop PostgreSQL client. A "
              "statement failed. Explain the error briefly and propose a corrected statement in a "
              "```sql block. Reference only tables and columns from the provided schema. The "
              "corrected SQL is a draft the user will review; it is never executed automatically.");
    // An empty context gives an empty user message.
    EXPECT_EQ(fix[1], (AIMessage{AIMessage::Role::user, ""}));
    EXPECT_EQ(AIPrompts::explainPlan(context, 0)[0].content,
              "You are a PostgreSQL assistant inside Vorn, a Linux desktop PostgreSQL client. "
              "Explain this query plan in plain language, grounded in the plan text and verdict "
              "findings provided. Do not invent numbers; use only quantities present in the plan. "
              "Suggest improvements only when the findings support them.");
    EXPECT_EQ(
        AIPrompts::draftSQL(context, 0)[0].content,
        "You are a PostgreSQL assistant inside Vorn, a Linux desktop PostgreSQL client. Draft "
        "a PostgreSQL statement for the user's request in a ```sql block, using only tables "
        "and columns from the provided schema. The SQL is a draft the user will review; it is "
        "never executed automatically.");
    // serialized writes each message as its role in brackets, a line break and its text, with a
    // blank line between messages; no messages give an empty string.
    EXPECT_EQ(AIPrompts::serialized({{AIMessage::Role::system, "S"}, {AIMessage::Role::user, "U"}}),
              "[system]\nS\n\n[user]\nU");
    EXPECT_EQ(AIPrompts::serialized({}), "");
    EXPECT_EQ(AIMessage::roleFromRawValue("user"), AIMessage::Role::user);
    EXPECT_EQ(AIMessage::roleFromRawValue("assistant"), std::nullopt);
}

TEST(AIPrompts, FixErrorSections) {
    AIContext context = emptyContext();
    // The statement holds a code fence of its own, and the expected text keeps it unchanged inside
    // the sql fence.
    context.statement = "SELECT * FROM nope\n```";
    context.serverError = PGServerError{
        "ERROR", "42P01", "relation \"nope\" does not exist", std::nullopt, std::nullopt, 15};
    context.resultExcerpt = AIContext::ResultExcerpt{{"a", "b"}, {{"1", "x"}, {"2", ""}}};
    // Sections are separated by blank lines. The excerpt gives its column names and then each row,
    // tab-separated, so an empty last cell leaves a trailing tab.
    EXPECT_EQ(user(AIPrompts::fixError(context, 0)),
              "Failed statement:\n```sql\nSELECT * FROM nope\n```\n```\n\n"
              "ERROR: relation \"nope\" does not exist\nSQLSTATE: 42P01\n\n"
              "Attached result excerpt (user-approved):\na\tb\n1\tx\n2\t");
    context.serverError->detail = "D";
    context.serverError->hint = "H";
    context.statement.reset();
    context.resultExcerpt = AIContext::ResultExcerpt{};
    // Detail and Hint lines appear only when set, between the message and SQLSTATE; an empty
    // excerpt still writes its heading.
    EXPECT_EQ(user(AIPrompts::fixError(context, 0)),
              "ERROR: relation \"nope\" does not exist\nDetail: D\nHint: H\nSQLSTATE: 42P01\n\n"
              "Attached result excerpt (user-approved):\n");
}

TEST(AIPrompts, ExplainPlanVerdictAndDraftRequest) {
    AIContext context = emptyContext();
    Verdict verdict;
    verdict.headline = "Slow: sequential scan";
    Finding high;
    high.severity = Finding::Severity::high;
    high.sentence = "Scans all rows.";
    Finding good;
    good.severity = Finding::Severity::positive;
    good.sentence = "Uses an index.";
    verdict.findings = {high, good};
    context.verdict = verdict;
    context.statement = "SELECT 1";
    // Each finding becomes a line with its severity in brackets, and the positive severity is
    // shown as note.
    EXPECT_EQ(user(AIPrompts::explainPlan(context, 0)),
              "Statement:\n```sql\nSELECT 1\n```\n\n"
              "Verdict: Slow: sequential scan\n- [high] Scans all rows.\n- [note] Uses an index.");
    context.request = "count users";
    // A draft never shows the statement.
    EXPECT_EQ(user(AIPrompts::draftSQL(context, 0)), "Request: count users");
}

namespace {

CompletionSchema fixtureSchema() {
    Column id{"id", "bigint", true, {}, {}};
    Column customer{"customer_id",
                    "bigint",
                    false,
                    {},
                    CompletionSchema::ForeignKey{"public", "customers", "id"}};
    Column status{"status", "order_status", false, QStringList{"new", "paid", "shipped"}, {}};
    return CompletionSchema({
        table("public", "orders", {id, customer, status}),      // 0
        table("public", "customers", {id}),                     // 1
        table("audit", "users", {column("at", "timestamptz")}), // 2
        table("public", "users", {column("name", "text")}),     // 3
        table("billing", "Orders", {}),                         // 4
        table("s", "t", {}),                                    // 5
        table("public", "a", {}),                               // 6
        table("public", "b", {}),                               // 7
        table("public", "c", {}),                               // 8
        table("x", "table", {}),                                // 9
        table("public", "Quoted\"Name", {}),                    // 10
    });
}

} // namespace

// Indices refer to the numbered fixture tables. A bare name prefers the table in public, matching
// ignores case, and each table is listed once in order of first mention. Aliases, ONLY and LATERAL
// are passed over, and a comment right after FROM ends the search.
TEST(AIPrompts, ReferencedTables) {
    const CompletionSchema schema = fixtureSchema();
    const struct {
        const char* sql;
        QList<int> expected;
    } cases[] = {
        {"SELECT * FROM a, b JOIN c ON true", {6, 7, 8}},
        {"SELECT * FROM a AS x, b", {6, 7}},
        {"SELECT * FROM a x, b", {6, 7}},
        {"SELECT * FROM a x JOIN b ON true", {6, 7}},
        {"UPDATE ONLY a SET x = 1", {6}},
        {"DELETE FROM ONLY b", {7}},
        {"SELECT * FROM a JOIN LATERAL (SELECT * FROM c) s ON true", {6, 8}},
        {"INSERT INTO a (x, y) VALUES (1, 2)", {6}},
        {"TRUNCATE a", {6}},
        {"TRUNCATE TABLE a", {9}},
        {"SELECT * FROM \"Orders\"", {0}},
        {"SELECT * FROM \"orders", {0}},
        {"SELECT * FROM \"Quoted\"\"Name\"", {10}},
        {"SELECT * FROM s.t, billing.orders", {5, 4}},
        {"SELECT * FROM nope.t", {}},
        {"SELECT * FROM users", {3}},
        {"SELECT * FROM /* hidden */ a", {}},
        {"SELECT * FROM a, a, A", {6}},
        {"SELECT * FROM a,", {6}},
        {"SELECT * FROM", {}},
        {"select * from (select 1) q join b on true", {7}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIPrompts::referencedTableIndices(schema, QString(c.sql)), c.expected) << c.sql;
    EXPECT_TRUE(AIPrompts::referencedTableIndices(schema, std::nullopt).isEmpty());

    // Without public.users the first table of the name is taken.
    const CompletionSchema noPublic({table("audit", "users"), table("billing", "users")});
    EXPECT_EQ(AIPrompts::referencedTableIndices(noPublic, QString("SELECT * FROM users")),
              QList<int>{0});
}

TEST(AIPrompts, RenderTable) {
    const CompletionSchema schema = fixtureSchema();
    // Each column is one indented line, with its primary key, foreign key target or enum values
    // appended; the index definitions follow the closing parenthesis, sorted by text.
    EXPECT_EQ(AIPrompts::renderTable(schema.tables()[0], {"b_idx ON orders (status)", "a_idx"}),
              "public.orders (\n"
              "  id bigint PRIMARY KEY\n"
              "  customer_id bigint REFERENCES public.customers(id)\n"
              "  status order_status -- enum: new, paid, shipped\n"
              ")\n"
              "  index: a_idx\n"
              "  index: b_idx ON orders (status)");
    EXPECT_EQ(AIPrompts::renderTable(table("s", "t"), {}), "s.t (\n)");
    // An enum with no values still writes the enum marker, with nothing after it.
    EXPECT_EQ(AIPrompts::renderTable(
                  table("s", "t", {Column{"e", "mood", false, QStringList{}, {}}}), {}),
              "s.t (\n  e mood -- enum: \n)");
}

TEST(AIPrompts, SchemaSectionOrderAndBudget) {
    AIContext context = emptyContext();
    context.schema = fixtureSchema();
    context.databaseName = "shop";
    context.statement = "SELECT * FROM orders";
    // Index definitions are keyed by schema.table, and renderTable receives the list for
    // public.orders.
    context.indexDefinitions.insert("public.orders", {"orders_pkey"});
    const QString orders = AIPrompts::renderTable(context.schema->tables()[0], {"orders_pkey"});
    const QString customers = AIPrompts::renderTable(context.schema->tables()[1], {});

    // The referenced table always, and its length counts; then its neighbour if it still fits.
    EXPECT_EQ(AIPrompts::schemaSection(context, 0), "Schema (database shop):\n" + orders);
    // One character under the two tables' combined length leaves customers out, so the budget is
    // measured against the table texts alone, without the heading or the line break between them.
    EXPECT_EQ(AIPrompts::schemaSection(context, int(orders.size() + customers.size()) - 1),
              "Schema (database shop):\n" + orders);
    EXPECT_EQ(AIPrompts::schemaSection(context, int(orders.size() + customers.size())),
              "Schema (database shop):\n" + orders + "\n" + customers);
    // Then the rest by key: audit.users before billing.Orders before public.a ...
    const QString section = *AIPrompts::schemaSection(context, 100000);
    EXPECT_TRUE(section.startsWith("Schema (database shop):\n" + orders + "\n" + customers +
                                   "\naudit.users (\n  at timestamptz\n)\nbilling.Orders (\n)\n"
                                   "public.a (\n)"));
    // Stops at the first table that does not fit, even if a later one would.
    context.statement.reset();
    context.databaseName.reset();
    const QString auditUsers = "audit.users (\n  at timestamptz\n)";
    // With no statement, nothing is referenced and tables go by key from audit.users. The 15 units
    // left after it are too few for billing.Orders, whose text is 18 units, so the section stops
    // there even though public.a, at 12 units, would fit.
    EXPECT_EQ(AIPrompts::schemaSection(context, int(auditUsers.size()) + 15),
              "Schema:\n" + auditUsers);
    // With budget 0 and nothing referenced, only the heading remains; without databaseName it has
    // no parenthesis.
    EXPECT_EQ(AIPrompts::schemaSection(context, 0), "Schema:\n");
    context.schema = CompletionSchema{};
    // An empty schema gives no section at all.
    EXPECT_EQ(AIPrompts::schemaSection(context, 100), std::nullopt);
}
