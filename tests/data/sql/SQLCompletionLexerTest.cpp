/*
 * Checks the completion lexer by turning each token it returns into a comparable Tok and matching
 * whole token lists against expectations. Every conversion goes through lex, which also asserts
 * that a token's text is the exact slice of the input named by its range, so each expected list
 * tests ranges too. The id, sym and num helpers build terminated tokens, while open strings,
 * comments and quotes spell out false. Separate tests pin the handling of combining marks, UTF-16
 * offsets and the operator character set.
 */
#include "data/sql/SQLCompletionLexer.h"

#include <gtest/gtest.h>

using namespace vorn;
using Kind = SQLToken::Kind;

namespace {

// Value copy of a token. terminated defaults to true so most expectations can omit it, and PrintTo
// makes gtest show a failure as kind number, text and an "(open)" marker.
struct Tok {
    Kind kind;
    QString text;
    bool terminated = true;
    friend bool operator==(const Tok&, const Tok&) = default;
    friend void PrintTo(const Tok& t, std::ostream* os) {
        *os << int(t.kind) << ":" << t.text.toStdString() << (t.terminated ? "" : " (open)");
    }
};

QList<Tok> lex(const QString& text) {
    QList<Tok> out;
    for (const SQLToken& t : SQLCompletionLexer::tokens(text)) {
        // Ranges are half-open UTF-16 offsets: for "x::int" the "::" token has range {1, 3}, and
        // sliced(1, 2) yields "::".
        EXPECT_EQ(t.text, QStringView(text).sliced(t.range.lowerBound,
                                                   t.range.upperBound - t.range.lowerBound));
        out.append({t.kind, t.text.toString(), t.terminated});
    }
    return out;
}

Tok id(const char* t) {
    return {Kind::identifier, t};
}
Tok sym(const char* t) {
    return {Kind::symbol, t};
}
Tok num(const char* t) {
    return {Kind::number, t};
}

} // namespace

TEST(SQLCompletionLexer, Tokens) {
    struct Case {
        QString text;
        QList<Tok> expected;
    };
    const QList<Case> cases = {
        {"", {}},
        {" \r\n\t", {}},
        {"SELECT a.b FROM t", {id("SELECT"), id("a"), sym("."), id("b"), id("FROM"), id("t")}},
        {"x::int", {id("x"), sym("::"), id("int")}},
        {"a<=b", {id("a"), sym("<="), id("b")}},
        {"a->>'k' || b != c",
         {id("a"), sym("->>"), {Kind::string, "'k'"}, sym("||"), id("b"), sym("!="), id("c")}},
        {"'abc", {{Kind::string, "'abc", false}}},
        {"'it''s'", {{Kind::string, "'it''s'"}}},
        {"E'a\\'b'", {id("E"), {Kind::string, "'a\\'b'"}}},
        {"'a\\'b'", {{Kind::string, "'a\\'"}, id("b"), {Kind::string, "'", false}}},
        {"1E'a\\'b'", {num("1"), id("E"), {Kind::string, "'a\\'b'"}}},
        {"e 'a\\'", {id("e"), {Kind::string, "'a\\'"}}},
        {"\"Big \"\"T\"\"\" \"open",
         {{Kind::quotedIdentifier, "\"Big \"\"T\"\"\""},
          {Kind::quotedIdentifier, "\"open", false}}},
        {"$1", {num("$1")}},
        {"$12,", {num("$12"), sym(",")}},
        {"$$ x $$", {{Kind::dollarQuote, "$$ x $$"}}},
        {"$a$ x", {{Kind::dollarQuote, "$a$ x", false}}},
        {"$body$ $x$ ; $body$ y", {{Kind::dollarQuote, "$body$ $x$ ; $body$"}, id("y")}},
        {"$x", {sym("$"), id("x")}},
        {"$1$", {num("$1"), sym("$")}},
        {"/* a /* b */", {{Kind::comment, "/* a /* b */", false}}},
        {"/* a /* b */ */ x", {{Kind::comment, "/* a /* b */ */"}, id("x")}},
        {"1.5e-3", {num("1.5e-3")}},
        {"1_000", {num("1_000")}},
        {"1.", {num("1"), sym(".")}},
        {"1e", {num("1"), id("e")}},
        {".5", {sym("."), num("5")}},
        {"-- c", {{Kind::comment, "-- c", false}}},
        {"-- c\nx", {{Kind::comment, "-- c"}, id("x")}},
        {"-- c\r\nx", {{Kind::comment, "-- c"}, id("x")}},
        {"a+--b", {id("a"), sym("+"), {Kind::comment, "--b", false}}},
        {"a*/*c*/", {id("a"), sym("*"), {Kind::comment, "/*c*/"}}},
        {"_x$1 ; [`]{", {id("_x$1"), sym(";"), sym("["), sym("`"), sym("]"), sym("{")}},
        {"a:b", {id("a"), sym(":"), id("b")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lex(c.text), c.expected) << c.text.toStdString();
}

TEST(SQLCompletionLexer, WorksOnUserPerceivedCharacters) {
    // Letters of any script, decomposed accents and digits of other scripts stay in names and
    // numbers; a quote carrying a combining mark is not a quote.
    EXPECT_EQ(lex(QStringLiteral("caf\u0065\u0301 = 'x' ²")),
              (QList<Tok>{id("caf\u0065\u0301"), sym("="), {Kind::string, "'x'"}, num("²")}));
    // The combining mark makes the closing quote a different character, so the string never closes
    // and takes the rest of the input.
    EXPECT_EQ(lex(QStringLiteral("'a'\u0301 b")),
              (QList<Tok>{{Kind::string, QStringLiteral("'a'\u0301 b"), false}}));
    // A closing tag whose last dollar carries a combining mark is not the closing tag.
    EXPECT_EQ(lex(QStringLiteral("$a$ x $a$\u0301 $a$ y")),
              (QList<Tok>{{Kind::dollarQuote, QStringLiteral("$a$ x $a$\u0301 $a$")}, id("y")}));
    // The CRLF ends the line comment without being part of it, and the no-break space is skipped
    // like any blank.
    EXPECT_EQ(lex(QStringLiteral("-- é\r\nx\u0301 \u00a0+")),
              (QList<Tok>{{Kind::comment, QStringLiteral("-- é")}, id("x\u0301"), sym("+")}));
    // Ranges are UTF-16 offsets.
    const QString text = QStringLiteral("😀 é名 x");
    const QList<SQLToken> tokens = SQLCompletionLexer::tokens(text);
    ASSERT_EQ(tokens.size(), 3);
    EXPECT_EQ(tokens[0].kind, Kind::symbol);
    EXPECT_EQ(tokens[0].range, (SQLToken::Range{0, 2}));
    EXPECT_EQ(tokens[1].range, (SQLToken::Range{3, 5}));
    EXPECT_EQ(tokens[2].range, (SQLToken::Range{6, 7}));
}

TEST(SQLCompletionLexer, OperatorCharacters) {
    // The set holds exactly 16 characters. @ is one of them, but the backtick is not, although the
    // lexer still returns a backtick as a one-character symbol.
    EXPECT_EQ(SQLCompletionLexer::operatorChars().size(), 16);
    EXPECT_TRUE(SQLCompletionLexer::operatorChars().contains(QChar('@')));
    EXPECT_FALSE(SQLCompletionLexer::operatorChars().contains(QChar('`')));
}
