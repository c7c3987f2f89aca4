/*
 * Checks SQLStripper and the VectorQueryInsight checks built on it. The stripper replaces each
 * closed literal or block comment with one space and drops a line comment up to its line break, so
 * keyword and operator searches cannot match text inside them. VectorQueryInsight decides whether
 * a query orders by a vector distance and may get a badge, reads which scan a JSON plan used for
 * that ordering, and picks a hint for a sequential scan.
 */
#include "data/plan/VectorQueryInsight.h"
#include "data/sql/SQLStripper.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// One input and the exact text the stripper must return for it.
struct StripCase {
    QString sql;
    QString stripped;
};

void expectStrips(std::initializer_list<StripCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(SQLStripper::strippingLiteralsAndComments(c.sql), c.stripped)
            << "input: " << c.sql.toStdString();
}

} // namespace

TEST(StrippingLiteralsAndComments, LiteralsAndCommentsLeaveTheirMarks) {
    // Worked case: in "select 'a--b' from t" the literal becomes one space, giving "select", three
    // spaces, then "from t". An unclosed quoted literal or block comment still leaves one space,
    // while the unclosed dollar-quoted case leaves only the space that came before it.
    expectStrips({
        {"", ""},
        {"select 1", "select 1"},
        {"select 'a--b' from t", "select   from t"},
        {"select 1 -- note\nfrom t", "select 1 \nfrom t"},
        {"select 1 -- note\r\nfrom t", "select 1 \r\nfrom t"},
        {"select /* c */ 1", "select   1"},
        {"select 'it''s'", "select  "},
        {"select $$a;b$$, 1", "select  , 1"},
        {"select $body$ it's -- $body$ from t", "select   from t"},
        {"select $x$ never closed", "select "},
        {"where id = $1", "where id = $1"},
        {"select $ 1, a$", "select $ 1, a$"},
        {"select 'never closed", "select  "},
        {"select /* never closed", "select  "},
        {"-- only a comment", ""},
    });
}

TEST(StrippingLiteralsAndComments, EscapeStringsHonourBackslashesOnlyAfterALoneE) {
    // Worked case: in "'it\'s'" without E, the literal ends at the quote after the backslash, "s"
    // stays as code, and the final quote opens an unclosed literal that runs to the end and
    // becomes one space.
    expectStrips({
        {"select E'it\\'s' as x", "select E  as x"},
        {"select e'\\\\' , 1", "select e  , 1"},
        // A plain literal ends at the quote after the backslash; the rest opens a new literal.
        {"select 'it\\'s' as x", "select  s "},
        // "xe" and "Ee" are identifiers, not escape-string prefixes.
        {"select xe'a\\' , f() --'", "select xe  , f() "},
        {"select Ee'a\\' , f() --'", "select Ee  , f() "},
        {"select 1 as e'\\' , f() --'", "select 1 as e "},
    });
}

TEST(StrippingLiteralsAndComments, LexesLikeTheServerWhereTheSimpleRulesWouldHideCode) {
    // In "$1$a$, f() $a$", the parameter $1 ends its token, so $a$ opens a dollar quote that
    // closes at the second $a$ and becomes one space.
    expectStrips({
        // Double-quoted identifiers are copied whole; nothing inside them opens a literal.
        {"SELECT 1 AS \"'\", f() AS \"'\"", "SELECT 1 AS \"'\", f() AS \"'\""},
        {"SELECT 1 AS \"a\"\"--\", f()", "SELECT 1 AS \"a\"\"--\", f()"},
        {"SELECT \"/*\", f(), \"*/\"", "SELECT \"/*\", f(), \"*/\""},
        // A dollar inside an identifier opens nothing.
        {"SELECT 1 AS x$a$, f(), 2 AS y$a$", "SELECT 1 AS x$a$, f(), 2 AS y$a$"},
        {"SELECT 1 AS é$a$, f(), 2 AS y$a$", "SELECT 1 AS é$a$, f(), 2 AS y$a$"},
        // But a parameter or a number ends its token, so a tag right after one opens.
        {"select $1$a$, f() $a$", "select $1 "},
        {"select 1$a$, f() $a$", "select 1 "},
        // A tag never starts with a digit.
        {"select $1a$, f(), $1a$", "select $1a$, f(), $1a$"},
        // Block comments nest.
        {"SELECT 1 /* /* */ ' */, f() --'", "SELECT 1  , f() "},
        {"select /* a /* b */ c */ 1", "select   1"},
        {"select /*/ 1", "select  "},
        // A carriage return alone ends a line comment.
        {"select 1 -- x\rf()", "select 1 \rf()"},
        // A quote followed by a combining mark still closes the literal.
        {"select 'a'\u0301, f() -- '", "select  \u0301, f() "},
    });
}

TEST(StrippingLiteralsAndComments, ContinuedLiteralsAreOneLiteral) {
    // In the first case the continuation keeps escape rules, so \' does not close it; everything
    // up to the last quote is one literal and becomes one space.
    expectStrips({
        // Pieces separated by white space holding a line break form one literal, and an escape
        // string stays one in its continuation.
        {"select E'a'\n'\\' , f() --'", "select E "},
        {"select 'a' -- c\n  'b', 1", "select  , 1"},
        // Without a line break, or across a block comment, they are two literals.
        {"select 'a' 'b', 1", "select    , 1"},
        {"select 'a' /* x */\n'b'", "select    \n "},
    });
}

// An ordered query needs an ORDER BY followed by a distance operator outside literals and
// comments; a badgeable one must also start with SELECT or WITH after leading white space or
// comments.
TEST(VectorQueryInsight, BadgeableQueriesAreSelectsOrderedByADistance) {
    struct Case {
        QString sql;
        bool ordered;
        bool badgeable;
    };
    const std::vector<Case> cases{
        {"SELECT id FROM items ORDER BY embedding <-> $1 LIMIT 5", true, true},
        {"  \n select id from items order by e <=> $1", true, true},
        {"WITH q AS (SELECT v FROM queries) SELECT id FROM items, q ORDER BY e <=> q.v", true,
         true},
        {"SELECT id FROM items ORDER  BY embedding <-> $1 LIMIT 5", false, false},
        {"explain select id from items order by e <-> $1", true, false},
        {"SELECT id FROM items ORDER BY id", false, false},
        {"SELECT '<->' FROM items ORDER BY id", false, false},
        {"SELECT id FROM items /* <#> */ ORDER BY id", false, false},
        {"SELECT id FROM items -- order by e <-> x\n", false, false},
        {"/* c */ SELECT id FROM items ORDER BY e <%> $1", true, true},
    };
    // Each case pins both checks: the double-spaced "ORDER  BY" fails both, and the EXPLAIN query
    // is ordered but not badgeable.
    for (const Case& c : cases) {
        EXPECT_EQ(VectorQueryInsight::isVectorOrderedQuery(c.sql), c.ordered)
            << c.sql.toStdString();
        EXPECT_EQ(VectorQueryInsight::isBadgeableVectorQuery(c.sql), c.badgeable)
            << c.sql.toStdString();
    }
    EXPECT_EQ(VectorQueryInsight::explainStatement("SELECT 1"), "EXPLAIN (FORMAT JSON) SELECT 1");
}

// indexUse accepts either an array of plan objects or one object with a "Plan" member, and walks
// the nodes depth first with parents before children.
TEST(VectorQueryInsight, IndexUseReadsThePlanDepthFirst) {
    using IndexUse = VectorQueryInsight::IndexUse;
    const QString indexScan = R"J({"Node Type": "Index Scan", "Index Name": "items_embedding_idx",
                                  "Order By": "(embedding <-> '[1,2]'::vector)"})J";
    const QString sort =
        R"J({"Node Type": "Sort", "Sort Key": ["((embedding <-> '[1,2]'::vector))"],
                             "Plans": [{"Node Type": "Seq Scan"}]})J";
    const auto limitOver = [](const QString& child) {
        return R"J([{"Plan": {"Node Type": "Limit", "Plans": [)J" + child + "]}}]";
    };
    struct Case {
        QString json;
        IndexUse use;
    };
    // An Index Scan ordered by distance counts as index use only when it has no "Index Cond" key,
    // even a null one. A distance Sort means a sequential scan. An Index Only Scan, a non-distance
    // order, or a Sort Key holding a non-string decides nothing.
    const std::vector<Case> cases{
        {limitOver(indexScan), IndexUse::indexScan("items_embedding_idx")},
        {limitOver(sort), IndexUse::sequentialScan()},
        // One plan object without the array around it.
        {R"J({"Plan": )J" + indexScan + "}", IndexUse::indexScan("items_embedding_idx")},
        // An index that filters (Index Cond) does not walk the rows in distance order.
        {limitOver(R"J({"Node Type": "Index Scan", "Index Name": "i", "Index Cond": null,
                       "Order By": "(e <-> x)"})J"),
         IndexUse::notAVectorPlan()},
        {limitOver(R"J({"Node Type": "Index Scan", "Index Name": "i", "Index Cond": "(id = 1)",
                       "Order By": "(e <-> x)", "Plans": [)J" +
                   sort + "]}"),
         IndexUse::sequentialScan()},
        // Parents decide before their children.
        {R"J([{"Plan": {"Node Type": "Sort", "Sort Key": ["(e <=> x)"], "Plans": [)J" + indexScan +
             "]}}]",
         IndexUse::sequentialScan()},
        {limitOver(
             R"J({"Node Type": "Index Only Scan", "Index Name": "i", "Order By": "(e <-> x)"})J"),
         IndexUse::notAVectorPlan()},
        {limitOver(R"J({"Node Type": "Index Scan", "Index Name": "i", "Order By": "(id)"})J"),
         IndexUse::notAVectorPlan()},
        {limitOver(R"J({"Node Type": "Sort", "Sort Key": ["(e <-> x)", 3]})J"),
         IndexUse::notAVectorPlan()},
        // Later plans of the array are read when earlier ones decide nothing.
        {R"J([{"Plan": {"Node Type": "Result"}}, {"Other": 1}, {"Plan": )J" + sort + "}]",
         IndexUse::sequentialScan()},
        {R"J([{"Plan": )J" + sort + "}, 3]", IndexUse::notAVectorPlan()},
        {R"J({"Node Type": "Sort"})J", IndexUse::notAVectorPlan()},
        {"[]", IndexUse::notAVectorPlan()},
        {"not json", IndexUse::notAVectorPlan()},
        {"", IndexUse::notAVectorPlan()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VectorQueryInsight::indexUse(c.json), c.use) << c.json.toStdString();
}

// Hints are picked in order: a JOIN first, then a WHERE, then a missing LIMIT, and otherwise the
// operator-class hint. Keywords count only as whole words outside literals and comments.
TEST(VectorQueryInsight, SequentialScanHints) {
    const QString join = QStringLiteral(
        "Joins prevent vector index scans \u2014 the index serves a single relation's ORDER BY.");
    const QString where = "A WHERE filter can make the planner sort a filtered scan instead of "
                          "walking the index. pgvector 0.8+ can push filters into the index with "
                          "SET hnsw.iterative_scan = strict_order.";
    const QString limit =
        "Without a LIMIT the planner reads every row anyway, so the index cannot help.";
    const QString opclass = QStringLiteral(
        "No index with a matching operator class serves this ORDER BY \u2014 check that the "
        "index's operator class matches the distance operator.");
    // The JOIN query also has WHERE and LIMIT but gets the join hint. The query with 'limit' in a
    // literal has no real LIMIT, and its WHERE wins. "wherever" is not WHERE.
    const std::vector<std::pair<QString, QString>> cases{
        {"select * from a JOIN b on a.id = b.id where x = 1 order by e <-> $1 limit 5", join},
        {"select * from t where x = 1 order by e <-> $1 limit 5", where},
        {"select * from t order by e <-> $1", limit},
        {"select * from t order by e <-> $1 limit 5", opclass},
        {"select wherever from t order by e <-> $1 limit 5", opclass},
        {"select * from t order by e <-> $1 /* limit 5 */", limit},
        {"select * from t where x = 'limit' order by e <-> $1", where},
        {"select 'limit' from t order by e <-> $1", limit},
    };
    for (const auto& [sql, hint] : cases)
        EXPECT_EQ(VectorQueryInsight::sequentialScanHint(sql), hint) << sql.toStdString();
}
