/*
 * Checks SQLCompletionEngine::completions end to end against shopSchema, along with the parts it
 * is built from: fuzzy scoring through Query, finish, the keyword, column, table and type
 * candidates, the quoting rule and the schema bonus. A Candidate pairs a Completion (label, insert
 * text, kind, detail) with a score, and finish dedupes candidates and orders them into the final
 * list. The randomized test checks that the index-backed builders agree with scoring every item
 * one by one.
 */
#include "data/completion/SQLCompletionEngine.h"
#include "data/text/TextClusters.h"

#include "support/CompletionFixture.h"
#include "support/TestPrinting.h"

#include <gtest/gtest.h>

#include <random>

using namespace vorn;
using Engine = SQLCompletionEngine;
using Kind = Completion::Kind;

namespace {

// Completions for a text whose cursor is marked by "|" (at the end when there is none).
QList<Completion> complete(QString text, const CompletionSchema& schema = shopSchema()) {
    // The first "|" gives the cursor and is removed, so the offset points where the bar stood.
    qsizetype cursor = text.indexOf(u'|');
    if (cursor < 0)
        cursor = text.size();
    else
        text.remove(cursor, 1);
    return Engine::completions({text, cursor}, schema);
}

// A negative count keeps every label, otherwise only the first count labels.
QStringList labels(const QList<Completion>& items, qsizetype count = -1) {
    QStringList out;
    for (const Completion& c : items) {
        if (count >= 0 && out.size() == count)
            break;
        out.append(c.label);
    }
    return out;
}

// Returns the first completion with this label and, when given, this kind.
std::optional<Completion> item(const QList<Completion>& items, const QString& label,
                               std::optional<Kind> kind = std::nullopt) {
    for (const Completion& c : items) {
        if (c.label == label && (!kind || c.kind == *kind))
            return c;
    }
    return std::nullopt;
}

} // namespace

TEST(SQLCompletionEngine, KindRawValues) {
    EXPECT_EQ(Completion::rawValue(Kind::joinClause), "joinClause");
    // Raw values must match exactly: "Table" and the empty string give no kind.
    EXPECT_EQ(Completion::kindFromRawValue(u"enumLiteral"), Kind::enumLiteral);
    EXPECT_FALSE(Completion::kindFromRawValue(u"Table"));
    EXPECT_FALSE(Completion::kindFromRawValue(u""));
}

TEST(SQLCompletionEngine, FuzzyScoreMatches) {
    struct Case {
        QString query;
        bool quoted;
        QString candidate;
        bool matches;
    };
    // A match needs every query character in order. Case is ignored unless the query is quoted,
    // and matching works on user-perceived characters, so a decomposed é matches é but a plain e
    // does not.
    const QList<Case> cases = {
        {"", false, "anything", true},
        {"ID", false, "id", true},
        {"fn", false, "firstName", true},
        {"us", false, "Users", true},
        {"us", true, "Users", false}, // quoted: case counts
        {"Us", true, "Users", true},
        {"oi", false, "order_items", true},
        {"xyz", false, "xy", false},
        {"ba", false, "ab", false}, // in order only
        {"é", false, QStringLiteral("Été"), true},
        {QStringLiteral("e\u0301t"), false, QStringLiteral("été"), true},
        {QStringLiteral("名"), false, QStringLiteral("名前"), true},
        {"e", false, QStringLiteral("caf\u0065\u0301"), false}, // é is not e
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::Query(c.query, c.quoted).score(c.candidate).has_value(), c.matches)
            << c.query.toStdString() << " / " << c.candidate.toStdString();
}

TEST(SQLCompletionEngine, FuzzyScoreRanks) {
    const auto score = [](const QString& query, const QString& candidate, bool quoted = false) {
        return Engine::Query(query, quoted).score(candidate).value_or(-1);
    };
    // The whole name, then a prefix, then word starts, then letters anywhere.
    EXPECT_GT(score("id", "id"), score("id", "ids"));
    EXPECT_GT(score("id", "ids"), score("id", "user_id"));
    EXPECT_GT(score("id", "user_id"), score("id", "valid"));
    EXPECT_GT(score("fn", "firstName"), score("fn", "often")); // camel case starts a word
    EXPECT_GT(score("oi", "order_items"), score("oi", "polite"));
    EXPECT_GE(score("id", "valid"), 0);
    // Case does not count unless quoted; a dot, an underscore and a space start a word alike.
    EXPECT_EQ(score("ID", "id"), score("id", "id"));
    EXPECT_EQ(score("Us", "Users", true), score("us", "Users"));
    EXPECT_EQ(score("c", "a.c"), score("c", "a_c"));
    EXPECT_EQ(score("c", "a c"), score("c", "a_c"));
    // Text beyond ASCII ranks as ASCII text of the same shape, by user-perceived characters.
    EXPECT_EQ(score("é", QStringLiteral("Été")), score("e", "Eta"));
    EXPECT_EQ(score(QStringLiteral("e\u0301t"), QStringLiteral("été")), score("et", "eta"));
    EXPECT_EQ(score(QStringLiteral("名"), QStringLiteral("名前")), score("a", "ab"));
}

TEST(SQLCompletionEngine, FinishDeduplicatesAndRanks) {
    const auto candidate = [](const char* label, qint64 score, const char* detail = nullptr,
                              Kind kind = Kind::column) {
        std::optional<QString> d;
        if (detail)
            d = QString::fromUtf8(detail);
        // The duplicate keeps the higher score, and on a tie the first one is kept.
        return Engine::Candidate{{label, label, kind, d}, score};
    };
    EXPECT_EQ(Engine::finish({candidate("x", 60, "first"), candidate("x", 65, "second")}),
              (QList<Completion>{{"x", "x", Kind::column, "second"}}));
    EXPECT_EQ(Engine::finish({candidate("x", 60, "first"), candidate("x", 60, "second")}),
              (QList<Completion>{{"x", "x", Kind::column, "first"}}));
    // z leads on score. Among the score-0 items, the alias x comes before the column names, which
    // are ordered by length and then by text: a1, b1, id, ids.
    EXPECT_EQ(labels(Engine::finish({candidate("b1", 0), candidate("ids", 0), candidate("a1", 0),
                                     candidate("id", 0), candidate("z", 1),
                                     candidate("x", 0, nullptr, Kind::alias)})),
              (QStringList{"z", "x", "a1", "b1", "id", "ids"}));
    // Length counts user-perceived characters, order compares code points.
    EXPECT_EQ(labels(Engine::finish({candidate("abc", 0), candidate("👨‍👩‍👧x", 0),
                                     candidate("\uFFFD", 0), candidate("😀", 0)})),
              (QStringList{"\uFFFD", "😀", "👨‍👩‍👧x", "abc"}));
}

TEST(SQLCompletionEngine, StatementHeadKeywords) {
    // After ";" only the statement heads are offered, ordered by length and then by text, from SET
    // to TRUNCATE.
    const QList<Completion> items = complete("SELECT 1;|  ");
    QStringList offered = labels(items);
    offered.sort();
    QStringList heads = Engine::statementHeadKeywords();
    heads.sort();
    EXPECT_EQ(offered, heads);
    EXPECT_EQ(labels(items, 5), (QStringList{"SET", "COPY", "DROP", "SHOW", "WITH"}));
    EXPECT_EQ(items.last().label, "TRUNCATE");
    EXPECT_EQ(items[items.size() - 2].label, "ROLLBACK");

    // An all-lowercase prefix gets the lowercase keyword; any capital letter gets uppercase.
    EXPECT_EQ(complete("sel"), (QList<Completion>{{"select", "select", Kind::keyword, {}}}));
    EXPECT_EQ(labels(complete("SEL")), QStringList{"SELECT"});
    EXPECT_EQ(labels(complete("Sel")), QStringList{"SELECT"});
    // A keyword ranks below a name that matches as well.
    EXPECT_LT(Engine::keywordCandidates(Engine::Query("sel"), {"SELECT"}).first().score,
              *Engine::Query("sel").score("SELECT"));
}

TEST(SQLCompletionEngine, NothingInsideCommentsAndBodies) {
    // Nothing is offered inside a line comment, block comment, dollar-quoted body or string
    // literal, after LIMIT or OFFSET, or after a dot that follows a call or nothing.
    for (const QString& text :
         {QStringLiteral("SELECT 1 -- abc"), QStringLiteral("SELECT 1 -- a|bc\nFROM"),
          QStringLiteral("SELECT /* abc"), QStringLiteral("SELECT /* a|bc */"),
          QStringLiteral("SELECT $$ abc"), QStringLiteral("SELECT $$ a|bc $$"),
          QStringLiteral("SELECT * FROM t LIMIT "), QStringLiteral("SELECT * FROM t OFFSET 1"),
          QStringLiteral("SELECT * FROM orders WHERE total = '"), QStringLiteral("SELECT f(x)."),
          QStringLiteral(".")}) {
        EXPECT_TRUE(complete(text).isEmpty()) << text.toStdString();
    }
    // Right after a closed comment the ordinary context applies.
    EXPECT_FALSE(complete("SELECT /* c */").isEmpty());
}

TEST(SQLCompletionEngine, EnumeratedLabels) {
    // Inside an open literal, the enum labels are inserted quoted with apostrophes doubled, and
    // the type name is the detail.
    const QList<Completion> inString = complete("SELECT * FROM orders WHERE status = '");
    EXPECT_EQ(inString, (QList<Completion>{{"new", "'new'", Kind::enumLiteral, "order_status"},
                                           {"it's", "'it''s'", Kind::enumLiteral, "order_status"},
                                           {"paid", "'paid'", Kind::enumLiteral, "order_status"}}));
    EXPECT_EQ(labels(complete("SELECT * FROM orders o WHERE o.status IN ('new', 'p|')")),
              QStringList{"paid"});
    // Outside a literal the labels head the column list.
    const QList<Completion> afterEquals = complete("SELECT * FROM orders WHERE status = ");
    EXPECT_EQ(labels(afterEquals, 3), (QStringList{"new", "it's", "paid"}));
    EXPECT_TRUE(item(afterEquals, "total", Kind::column));
}

// id is shortest and sorts first at equal score. The alias's detail is its table name, and Product
// needs quotes because of its capital.
TEST(SQLCompletionEngine, ColumnsAliasesAndKeywordsInColumnClauses) {
    const QList<Completion> items = complete("SELECT * FROM orders o ORDER BY ");
    // Columns of the referenced table first (+60 +5), shorter names first.
    EXPECT_EQ(labels(items, 4), (QStringList{"id", "total", "status", "customer_id"}));
    EXPECT_EQ(item(items, "id")->detail, "int8");
    EXPECT_EQ(item(items, "o", Kind::alias), (Completion{"o", "o", Kind::alias, "orders"}));
    EXPECT_TRUE(item(items, "ASC", Kind::keyword));
    EXPECT_TRUE(item(items, "Product", Kind::column)); // other tables' columns too
    EXPECT_EQ(item(items, "Product")->insertText, "\"Product\"");

    // A later statement does not leak into this one; the sub-select has its own references.
    const QList<Completion> scoped =
        complete("SELECT * FROM customers WHERE id IN (SELECT | FROM orders o); SELECT 1 FROM x");
    EXPECT_EQ(labels(scoped, 1), QStringList{"id"});
    EXPECT_TRUE(item(scoped, "o", Kind::alias));
    EXPECT_FALSE(item(scoped, "customers", Kind::alias));
    EXPECT_FALSE(item(scoped, "x", Kind::alias));
}

TEST(SQLCompletionEngine, Members) {
    // After an alias or a table name and a dot, only that table's columns are offered. With "o.t"
    // the t may appear anywhere in the name.
    const QList<Completion> where = complete("SELECT * FROM orders o WHERE o.");
    EXPECT_EQ(labels(where), (QStringList{"id", "total", "status", "customer_id"}));
    const QList<Completion> on = complete("SELECT * FROM customers c JOIN orders o ON o.");
    EXPECT_EQ(labels(on, 1), QStringList{"id"});
    EXPECT_EQ(labels(complete("SELECT * FROM customers c JOIN orders o ON o.t")),
              (QStringList{"total", "status", "customer_id"}));
    EXPECT_EQ(labels(complete("SELECT orders.")), labels(where)); // a table by name
    EXPECT_EQ(labels(complete("SELECT public.order_items.")),
              (QStringList{"id", "Product", "order_id"}));
    // After a schema and a dot, the tables of that schema are offered.
    EXPECT_EQ(complete("SELECT * FROM app."),
              (QList<Completion>{{"events", "events", Kind::table, "app"}}));
    // A CTE member, a three-part name and an unknown qualifier give nothing.
    EXPECT_TRUE(complete("WITH c AS (SELECT 1) SELECT c.").isEmpty());
    EXPECT_TRUE(complete("SELECT a.b.c.").isEmpty());
    EXPECT_TRUE(complete("SELECT nothing.").isEmpty());
}

TEST(SQLCompletionEngine, Tables) {
    const QList<Completion> items = complete("SELECT * FROM ");
    EXPECT_EQ(labels(items),
              (QStringList{"orders", "recent", "customers", "order_items", "app", "audit", "events",
                           "events", "public", "pg_catalog", "pg_class"}));
    // "events" exists in two schemas, so each is inserted schema-qualified. Schemas appear with
    // kind schema and the detail "schema".
    EXPECT_EQ(items[6], (Completion{"events", "app.events", Kind::table, "app"}));
    EXPECT_EQ(items[7], (Completion{"events", "audit.events", Kind::table, "audit"}));
    EXPECT_EQ(items[4], (Completion{"app", "app", Kind::schema, "schema"}));

    // A CTE named like a public table loses to the table; other CTEs are offered.
    const QList<Completion> withCte =
        complete("WITH recent AS (SELECT 1), fresh AS (SELECT 2) SELECT * FROM ");
    // The CTE named like a public table is dropped and the table's entry remains.
    EXPECT_EQ(item(withCte, "recent")->detail, "public");
    EXPECT_EQ(item(withCte, "fresh"), (Completion{"fresh", "fresh", Kind::table, "CTE"}));
}

TEST(SQLCompletionEngine, Types) {
    const QList<Completion> items = complete("SELECT x::");
    for (const QString& type : Engine::builtinTypes())
        EXPECT_TRUE(item(items, type)) << qPrintable(type);
    // The first six are the four-letter types in code-point order. The user enum type is offered
    // as a keyword with the detail "type".
    EXPECT_EQ(labels(items, 6), (QStringList{"date", "json", "real", "text", "time", "uuid"}));
    EXPECT_EQ(item(items, "order_status"),
              (Completion{"order_status", "order_status", Kind::keyword, "type"}));
    EXPECT_EQ(labels(complete("SELECT x::tz")), QStringList{"timestamptz"});
}

TEST(SQLCompletionEngine, InsertColumnLists) {
    // After a known table and "(", only its columns are offered. An unknown table or schema gives
    // nothing, and a VALUES list falls back to the general list, tables included.
    EXPECT_EQ(labels(complete("INSERT INTO orders (")),
              (QStringList{"id", "total", "status", "customer_id"}));
    EXPECT_EQ(labels(complete("INSERT INTO public.orders (id, tot")), QStringList{"total"});
    EXPECT_EQ(labels(complete("INSERT INTO \"orders\" (")),
              (QStringList{"id", "total", "status", "customer_id"}));
    EXPECT_TRUE(complete("INSERT INTO unknown_table (").isEmpty());
    EXPECT_TRUE(complete("INSERT INTO nowhere.orders (").isEmpty());
    EXPECT_TRUE(item(complete("INSERT INTO "), "orders", Kind::table));
    EXPECT_TRUE(item(complete("INSERT INTO orders (id) VALUES ("), "orders", Kind::table));
}

TEST(SQLCompletionEngine, QuotedIdentifierMode) {
    // The inserted text is re-quoted and never schema-qualified.
    const QList<Completion> tables = complete("SELECT * FROM \"ev");
    // The typed quoted identifier is one name: never schema-qualified.
    EXPECT_EQ(tables, (QList<Completion>{{"events", "\"events\"", Kind::table, "app"},
                                         {"events", "\"events\"", Kind::table, "audit"}}));
    // Case matters inside quotes.
    EXPECT_EQ(labels(complete("SELECT \"Pro")), QStringList{"Product"});
    EXPECT_TRUE(complete("SELECT \"pro").isEmpty());
    // Aliases and columns get quotes in this mode, but keywords do not.
    const QList<Completion> columns = complete("SELECT \"|\" FROM orders o");
    EXPECT_EQ(item(columns, "o", Kind::alias)->insertText, "\"o\"");
    EXPECT_EQ(item(columns, "id")->insertText, "\"id\"");
    EXPECT_EQ(item(columns, "Product")->insertText, "\"Product\"");
    EXPECT_EQ(item(columns, "AND")->insertText, "AND");
}

TEST(SQLCompletionEngine, EmptySchemaStillOffersKeywords) {
    const QList<Completion> items = complete("SELECT * FROM t WHERE x = 1 A", CompletionSchema());
    // With no schema only keywords remain, ordered by length and then by text.
    EXPECT_EQ(labels(items, 6), (QStringList{"AS", "ALL", "AND", "ASC", "AVG", "ARRAY_AGG"}));
    for (const Completion& c : items)
        EXPECT_EQ(c.kind, Kind::keyword);
}

TEST(SQLCompletionEngine, QuotingRule) {
    struct Case {
        QString name;
        bool quote;
    };
    // Lowercase letters, non-ASCII letters, an underscore, and a $ after the first character stay
    // bare. Capitals, a leading digit or $, a hyphen, a space, the empty name and reserved words
    // need quotes, while the non-reserved "time" does not.
    const QList<Case> cases = {
        {"user_id", false}, {"a$b", false},   {QStringLiteral("été"), false},
        {"_x", false},      {"UserId", true}, {"order", true},
        {"2fa", true},      {"a-b", true},    {"", true},
        {"a b", true},      {"$a", true},     {"window", true},
        {"natural", true},  {"time", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::needsQuoting(c.name), c.quote) << c.name.toStdString();
    // An embedded quote is doubled inside the added quotes.
    EXPECT_EQ(Engine::quoteIfNeeded("My\"Table"), "\"My\"\"Table\"");
    // Only the exact lowercase "public" earns +5, and information_schema gets -50.
    EXPECT_EQ(Engine::schemaBonus("public"), 5);
    EXPECT_EQ(Engine::schemaBonus("Public"), 0);
    EXPECT_EQ(Engine::schemaBonus("information_schema"), -50);
}

// The index-backed builders (one item per column name, precomputed name order) must rank exactly
// as the plain rule does: every column and table scored and de-duplicated one by one.
TEST(SQLCompletionEngine, IndexedBuildersRankLikeThePlainRule) {
    // The fixed seed makes the 200 random rounds repeat identically, and both é forms and case
    // variants test matching and de-duplication.
    const QStringList words = {"id", "Id", "name", "é", "e\u0301", "order", "a_b", "ab", "x"};
    const QStringList schemas = {"public", "app", "pg_catalog", "Public"};
    std::mt19937 random(11);
    const auto pick = [&](const QStringList& list) {
        return list[std::uniform_int_distribution<qsizetype>(0, list.size() - 1)(random)];
    };
    for (int round = 0; round < 200; ++round) {
        QList<CompletionSchema::Table> tables;
        for (int t = 0; t < 6; ++t) {
            CompletionSchema::Table table{pick(schemas), pick(words), {}, {}};
            for (int c = 0; c < 4; ++c)
                table.columns.append(
                    {pick(words), pick(schemas), random() % 3 == 0, std::nullopt, std::nullopt});
            tables.append(table);
        }
        const CompletionSchema schema(tables);
        // Two random member tables, which may be the same one.
        const QSet<int> members = {int(random() % 6), int(random() % 6)};
        const bool pkBonus = random() % 2 == 0;
        const Engine::Query query(pick({"", "a", "i", "E", "é", "na", "ID"}), random() % 4 == 0);

        // The plain column rule adds the match score, the schema bonus, 60 for a member table and
        // 30 for a primary key when pkBonus is set.
        QList<Engine::Candidate> plainColumns;
        QList<Engine::Candidate> plainTables;
        for (int j = 0; j < tables.size(); ++j) {
            const int bonus = Engine::schemaBonus(tables[j].schema);
            for (const auto& column : tables[j].columns) {
                if (const auto s = query.score(column.name))
                    plainColumns.append({{column.name, Engine::quoteIfNeeded(column.name),
                                          Kind::column, column.typeName},
                                         *s + bonus + (members.contains(j) ? 60 : 0) +
                                             (pkBonus && column.isPrimaryKey ? 30 : 0)});
            }
            const QString& name = tables[j].name;
            // A table name is ambiguous when more than one table shares its lowercased name, and
            // then it is inserted schema-qualified.
            const bool ambiguous = schema.tableIndexesByName().value(lowerKey(name)).size() > 1;
            if (const auto s = query.score(name))
                plainTables.append({{name,
                                     ambiguous ? Engine::quoteIfNeeded(tables[j].schema) + '.' +
                                                     Engine::quoteIfNeeded(name)
                                               : Engine::quoteIfNeeded(name),
                                     Kind::table, tables[j].schema},
                                    *s + bonus});
        }
        // The lists are compared after finish, because the raw candidate lists may differ in order
        // and duplicates.
        ASSERT_EQ(Engine::finish(Engine::allColumnCandidates(query, schema, members, pkBonus)),
                  Engine::finish(plainColumns));

        const QStringList ctes = {pick(words), pick(words)};
        // tableCandidates also yields schemas, which get no bonus, and CTEs, so the plain list
        // adds both before the comparison.
        QList<Engine::Candidate> indexed = Engine::tableCandidates(query, schema, ctes);
        for (const QString& name : schema.schemaNames()) {
            if (const auto s = query.score(name))
                plainTables.append(
                    {{name, Engine::quoteIfNeeded(name), Kind::schema, "schema"}, *s});
        }
        for (const QString& name : ctes) {
            if (const auto s = query.score(name))
                plainTables.append({{name, Engine::quoteIfNeeded(name), Kind::table, "CTE"}, *s});
        }
        ASSERT_EQ(Engine::finish(indexed), Engine::finish(plainTables));
    }
}

TEST(SQLCompletionEngine, CursorOutsideTheTextIsClamped) {
    const QString text = "SELECT * FROM \"ord";
    // A cursor past the end acts as the end, and a negative one acts as 0.
    EXPECT_EQ(Engine::completions({text, 1000}, shopSchema()),
              Engine::completions({text, text.size()}, shopSchema()));
    EXPECT_EQ(Engine::completions({text, -3}, shopSchema()),
              Engine::completions({text, 0}, shopSchema()));
}
