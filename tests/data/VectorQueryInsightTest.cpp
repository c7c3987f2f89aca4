#include "data/VectorQueryInsight.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

struct StripCase {
    QString sql;
    QString stripped;
};

void expectStrips(std::initializer_list<StripCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(VectorQueryInsight::strippingLiteralsAndComments(c.sql), c.stripped)
            << "input: " << c.sql.toStdString();
}

} // namespace

TEST(StrippingLiteralsAndComments, LiteralsAndCommentsLeaveTheirMarks) {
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
