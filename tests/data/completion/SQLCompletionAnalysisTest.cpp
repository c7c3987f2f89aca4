/*
 * Checks the token-level analysis the completion engine runs on text before the cursor.
 * scanReferences collects a statement's table references and CTE names and matches them against
 * the schema. subselectScope narrows the tokens to the sub-select around the cursor.
 * lastClauseKeyword, qualifier and enumColumn each look back from a token count. Every helper
 * lexes through Lexed and passes the engine a span over its tokens.
 */
#include "data/completion/SQLCompletionEngine.h"

#include "support/CompletionFixture.h"
#include "support/TestPrinting.h"

#include <gtest/gtest.h>

using namespace vorn;
using Engine = SQLCompletionEngine;

namespace {

// Keeps the text alive for the tokens' views.
struct Lexed {
    // text is declared before tokens, so it is set first and the lexer reads the member rather
    // than the moved-from parameter.
    explicit Lexed(QString t) : text(std::move(t)), tokens(SQLCompletionLexer::tokens(text)) {}
    // A pointer-and-count view that stays valid only while this Lexed lives.
    Engine::Tokens span() const { return {tokens.constData(), size_t(tokens.size())}; }
    QString text;
    QList<SQLToken> tokens;
};

Scan scan(const QString& text, const CompletionSchema& schema = shopSchema()) {
    const Lexed lexed(text);
    return Engine::scanReferences(lexed.span(), schema);
}

// The reference keys in the order the scan found them.
QStringList keys(const Scan& s) {
    QStringList out;
    for (const StatementRef& r : s.refs)
        out.append(r.key);
    return out;
}

} // namespace

TEST(CompletionAnalysis, ScanReferences) {
    // A reference records its key (the alias when there is one), the raw text, the schema table
    // index (none for public.users, which the schema lacks) and the index of its first token.
    // "orders" starts at token 8 here.
    const Scan joined = scan("SELECT * FROM public.users u JOIN orders o ON");
    ASSERT_EQ(joined.refs.size(), 2);
    EXPECT_EQ(joined.refs[0], (StatementRef{"u", "u", std::nullopt, 3})); // no public.users
    EXPECT_EQ(joined.refs[1], (StatementRef{"o", "o", 1, 8}));
    EXPECT_EQ(joined.refsByKey.value("o"), joined.refs[1]);

    EXPECT_EQ(scan("SELECT * FROM public.orders WHERE x").refs,
              (QList<StatementRef>{{"orders", "public.orders", 1, 3}}));
    // A reserved word after AS is not taken as an alias, so the key stays "orders".
    EXPECT_EQ(scan("SELECT * FROM orders AS where x").refs,
              (QList<StatementRef>{{"orders", "orders", 1, 3}}));

    struct Case {
        const char* sql;
        QStringList keys;
    };
    // A comma continues a FROM list but not a list after a JOIN target, and TRUNCATE records only
    // its first table. ONLY and LATERAL are skipped. A sub-select without an alias yields nothing,
    // and duplicate aliases are both kept. A quoted alias has its doubled quotes undone and is
    // lowercased as its key. References inside a nested sub-select are collected in the same scan.
    const QList<Case> cases = {
        {"FROM a, b, c", {"a", "b", "c"}},
        {"SELECT 1 FROM a JOIN b, c", {"a", "b"}},
        {"TRUNCATE a, b", {"a"}},
        {"UPDATE orders SET x = 1", {"orders"}},
        {"INSERT INTO orders (id) VALUES (1)", {"orders"}},
        {"FROM ONLY parent p", {"p"}},
        {"FROM LATERAL (SELECT 1) AS sub", {"sub"}},
        {"FROM (SELECT 1) WHERE x", {}},
        {"FROM t x JOIN u x", {"x", "x"}},
        {"FROM s.", {}},
        {"FROM where x", {"x"}},
        {"FROM \"Big T\" AS \"Big \"\"T\"\"\"", {"big \"t\""}},
        {"FROM orders o WHERE o.id IN (SELECT 1 FROM customers c)", {"o", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keys(scan(c.sql)), c.keys) << c.sql;

    // The start skips ONLY and points at "parent", token 2.
    EXPECT_EQ(scan("FROM ONLY parent p").refs.first().start, 2);
    // An aliased sub-select has no table index and starts at its opening parenthesis, token 1.
    EXPECT_EQ(scan("FROM (SELECT 1) AS sub").refs.first(),
              (StatementRef{"sub", "sub", std::nullopt, 1}));
    // With a duplicate key, the map keeps the later reference, so the table index is that of
    // orders.
    EXPECT_EQ(scan("FROM t x JOIN orders x").refsByKey.value("x").tableIndex, 1);
    // raw keeps the alias as typed, with its quotes.
    EXPECT_EQ(scan("FROM \"Big T\" \"Big T\"").refs.first().raw, "\"Big T\"");
}

TEST(CompletionAnalysis, CommonTableExpressions) {
    const Scan s = scan("WITH recent AS (SELECT 1), \"Two\" (a, b) AS (SELECT 2, 3) "
                        "SELECT * FROM recent r JOIN Two t ON");
    // CTE names keep their case and lose their quotes, and the column list after "Two" is skipped.
    // References to CTEs get no table index.
    EXPECT_EQ(s.ctes, (QStringList{"recent", "Two"}));
    ASSERT_EQ(s.refs.size(), 2);
    EXPECT_EQ(s.refs[0], (StatementRef{"r", "r", std::nullopt, 24}));
    EXPECT_FALSE(s.refs[1].tableIndex);

    // RECURSIVE and MATERIALIZED are skipped, and tables read inside a CTE body still count as
    // references.
    EXPECT_EQ(scan("WITH RECURSIVE r AS (SELECT 1) SELECT 1").ctes, QStringList{"r"});
    EXPECT_EQ(scan("WITH a AS MATERIALIZED (SELECT * FROM orders) SELECT 1").ctes,
              QStringList{"a"});
    EXPECT_EQ(keys(scan("WITH a AS MATERIALIZED (SELECT * FROM orders) SELECT 1")),
              QStringList{"orders"});
    EXPECT_TRUE(scan("WITH x").refs.isEmpty());
}

TEST(CompletionAnalysis, SubselectScope) {
    // The slice runs from the first to the last scope token, so trailing spaces are dropped.
    const auto scopeText = [](const QString& text, qsizetype cursor) {
        const Lexed lexed(text);
        const Engine::Tokens scope = Engine::subselectScope(lexed.span(), cursor);
        if (scope.empty())
            return QString();
        return text.mid(scope.front().range.lowerBound,
                        scope.back().range.upperBound - scope.front().range.lowerBound);
    };
    const QString nested = "SELECT * FROM t WHERE id IN (SELECT x FROM u WHERE ";
    // The cursor sits in an open sub-select, so only that sub-select is the scope.
    EXPECT_EQ(scopeText(nested, nested.size()), "SELECT x FROM u WHERE");
    // A call's parenthesis does not start a scope, so the whole statement is returned, and the
    // same holds for f( inside a sub-select.
    EXPECT_EQ(scopeText("SELECT count(", 13), "SELECT count(");
    const QString closed = "SELECT (SELECT a FROM b) FROM c";
    // Offset 15 lies inside the closed sub-select, so that sub-select is chosen. At the end the
    // cursor is outside it, so the whole text is the scope.
    EXPECT_EQ(scopeText(closed, 15), "SELECT a FROM b");
    EXPECT_EQ(scopeText(closed, closed.size()), closed);
    const QString call = "SELECT * FROM (SELECT f(a, ";
    EXPECT_EQ(scopeText(call, call.size()), "SELECT f(a,");
}

TEST(CompletionAnalysis, LastClauseKeyword) {
    const auto keyword = [](const QString& text) -> QString {
        const Lexed lexed(text);
        const auto found = Engine::lastClauseKeyword(lexed.span(), lexed.tokens.size());
        return found ? found->keyword : QStringLiteral("-");
    };
    // The keyword is lowercased. A closed sub-select and open call arguments are skipped, but an
    // open sub-select's SELECT wins. For "Group By" the last word, "by", is returned. A quoted
    // "from" is an identifier, and empty text has no keyword.
    EXPECT_EQ(keyword("SELECT a FROM t WHERE b = (SELECT max(c) FROM u) AND"), "where");
    EXPECT_EQ(keyword("SELECT * FROM t LIMIT"), "limit");
    EXPECT_EQ(keyword("SELECT * FROM t WHERE x IN (SELECT"), "select");
    EXPECT_EQ(keyword("SELECT * FROM t WHERE f(a,"), "where");
    EXPECT_EQ(keyword("Group By"), "by");
    EXPECT_EQ(keyword("\"from\""), "-");
    EXPECT_EQ(keyword(""), "-");
}

TEST(CompletionAnalysis, Qualifier) {
    const auto q = [](const QString& text) {
        const Lexed lexed(text);
        return Engine::qualifier(lexed.span(), lexed.tokens.size());
    };
    using K = Qualifier::Kind;
    // Parts are returned with quotes removed, doubled quotes undone and case kept. A dot after
    // nothing, after a call or after a string literal is invalid, and text with no trailing dot
    // gives the default Qualifier.
    EXPECT_EQ(q("SELECT s.t."), (Qualifier{K::parts, {"s", "t"}}));
    EXPECT_EQ(q("SELECT \"My S\".\"a\"\"b\"."), (Qualifier{K::parts, {"My S", "a\"b"}}));
    EXPECT_EQ(q("."), (Qualifier{K::invalid, {}}));
    EXPECT_EQ(q("SELECT f(x)."), (Qualifier{K::invalid, {}}));
    EXPECT_EQ(q("SELECT 'a'."), (Qualifier{K::invalid, {}}));
    EXPECT_EQ(q("SELECT a"), Qualifier{});
}

TEST(CompletionAnalysis, EnumColumn) {
    const CompletionSchema schema = shopSchema();
    const auto column = [&](const QString& text) -> QString {
        const Lexed lexed(text);
        const Scan s = Engine::scanReferences(lexed.span(), schema);
        const auto found = Engine::enumColumn(lexed.span(), lexed.tokens.size(), s, schema);
        return found ? found->typeName : QStringLiteral("-");
    };
    // The enum-typed column is found before = or inside an IN list, through an alias or the table
    // name, with the column's case ignored and a comment skipped.
    EXPECT_EQ(column("SELECT * FROM orders WHERE status ="), "order_status");
    EXPECT_EQ(column("SELECT * FROM orders o WHERE o.status IN ('new', 'paid',"), "order_status");
    EXPECT_EQ(column("SELECT * FROM orders o WHERE o.status IN ("), "order_status");
    EXPECT_EQ(column("SELECT * FROM orders WHERE status = /* note */"), "order_status");
    EXPECT_EQ(column("SELECT * FROM orders WHERE orders.STATUS ="), "order_status");
    // <>, LIKE, a column that is not an enum, and status on customers all give nothing.
    EXPECT_EQ(column("SELECT * FROM orders WHERE status <>"), "-");
    EXPECT_EQ(column("SELECT * FROM orders WHERE status LIKE"), "-");
    EXPECT_EQ(column("SELECT * FROM orders WHERE total ="), "-");
    EXPECT_EQ(column("SELECT * FROM customers c WHERE c.status ="), "-");
    EXPECT_EQ(column("SELECT * FROM customers WHERE status ="), "-");
}
