/*
 * Checks how StatementSplitter cuts a script into statements and which statement lies under a
 * cursor. Each Statement pairs its trimmed SQL with the UTF-16 offset where that SQL starts, and
 * blank pieces between semicolons produce nothing. Semicolons inside literals, quoted identifiers,
 * dollar quotes, comments and BEGIN ATOMIC bodies do not cut, and an unclosed construct runs to
 * the end. The last test builds random scripts with known boundaries and checks that splitting
 * recovers them.
 */
#include "data/sql/StatementSplitter.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <random>

using namespace vorn;
using Statement = StatementSplitter::Statement;

namespace {

QList<Statement> split(const QString& text) {
    return StatementSplitter::split(text);
}

struct SplitCase {
    const char* name;
    QString text;
    QList<Statement> expected;
};

} // namespace

TEST(StatementSplitter, SplitsAtSemicolonsOutsideQuotedText) {
    const QString fn =
        QStringLiteral("CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; SELECT 2; $$ LANGUAGE sql");
    // Offsets skip the leading blank. In "SELECT 1; SELECT 2" the semicolon is unit 8 and the
    // space unit 9, so the second statement starts at 10. In "SELECT xE'a\\'" the x makes xE one
    // name, so escapes stay off, the string closes at unit 13, and SELECT 2 starts at 15.
    const QList<SplitCase> cases = {
        {"two statements", "SELECT 1; SELECT 2", {{"SELECT 1", 0}, {"SELECT 2", 10}}},
        {"comment-only statement", "SELECT 1; -- note", {{"SELECT 1", 0}, {"-- note", 10}}},
        {"empty", "", {}},
        {"blank", " \n\t ", {}},
        {"only separators", ";; ;", {}},
        {"semicolon in literal", "SELECT ';'", {{"SELECT ';'", 0}}},
        {"doubled quote", "SELECT 'it''s; fine'", {{"SELECT 'it''s; fine'", 0}}},
        {"escape string keeps quote",
         "SELECT E'a\\';b'; SELECT 2",
         {{"SELECT E'a\\';b'", 0}, {"SELECT 2", 17}}},
        {"plain string ends at backslash quote",
         "SELECT 'a\\';b'",
         {{"SELECT 'a\\'", 0}, {"b'", 12}}},
        {"escaped quote leaves literal open",
         "SELECT E'a\\'; SELECT 2",
         {{"SELECT E'a\\'; SELECT 2", 0}}},
        {"letter before E turns escapes off",
         "SELECT xE'a\\'; SELECT 2",
         {{"SELECT xE'a\\'", 0}, {"SELECT 2", 15}}},
        {"dollar-quoted body", fn + "; SELECT 3", {{fn, 0}, {"SELECT 3", fn.size() + 2}}},
        {"nested tags",
         "$outer$ a $inner$ ; $inner$ b $outer$; SELECT 1",
         {{"$outer$ a $inner$ ; $inner$ b $outer$", 0}, {"SELECT 1", 39}}},
        {"nested block comment", "/* a /* b */ ; */ SELECT 1", {{"/* a /* b */ ; */ SELECT 1", 0}}},
        {"parameter is not a tag", "SELECT $1; SELECT 2", {{"SELECT $1", 0}, {"SELECT 2", 11}}},
        {"quoted identifier",
         "SELECT \"a;b\" FROM t; SELECT 2",
         {{"SELECT \"a;b\" FROM t", 0}, {"SELECT 2", 21}}},
        {"leading comment belongs to next",
         "SELECT 1;\n/* c */ SELECT 2",
         {{"SELECT 1", 0}, {"/* c */ SELECT 2", 10}}},
        {"line comment hides semicolon",
         "SELECT 1 -- a; b\n; SELECT 2",
         {{"SELECT 1 -- a; b", 0}, {"SELECT 2", 19}}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(split(c.text), c.expected) << c.name;
}

TEST(StatementSplitter, UnterminatedConstructsTakeTheRest) {
    // Each unclosed string, quoted identifier, dollar quote or nested comment hides the later
    // semicolon, so the whole input is one statement at offset 0.
    for (const QString& text :
         {QStringLiteral("SELECT 'a; SELECT 2"), QStringLiteral("SELECT \"a; SELECT 2"),
          QStringLiteral("SELECT $x$ a; SELECT 2"),
          QStringLiteral("SELECT /* a /* b */ ; SELECT 2")}) {
        EXPECT_EQ(split(text), (QList<Statement>{{text, 0}})) << text.toStdString();
    }
}

TEST(StatementSplitter, OffsetsCountUtf16Units) {
    // The emoji takes two UTF-16 units, making "SELECT '😀'" 11 units long. The semicolon and space
    // move the next start to 13.
    EXPECT_EQ(split(QStringLiteral("SELECT '😀'; SELECT 2")),
              (QList<Statement>{{QStringLiteral("SELECT '😀'"), 0}, {"SELECT 2", 13}}));
    // "-- a\r\nSELECT 1" is 14 units, with CR and LF counted separately, so after "; " the next
    // statement starts at 16.
    EXPECT_EQ(split("-- a\r\nSELECT 1; SELECT 2"),
              (QList<Statement>{{"-- a\r\nSELECT 1", 0}, {"SELECT 2", 16}}));
    // Emoji built from several scalars, in a comment and before the statement.
    const QString family = QStringLiteral("👨‍👩‍👧");
    EXPECT_EQ(split("/*" + family + "*/;\r\n SELECT 'é'"),
              (QList<Statement>{{"/*" + family + "*/", 0},
                                {QStringLiteral("SELECT 'é'"), 4 + family.size() + 4}}));
}

TEST(StatementSplitter, KeepsBeginAtomicBodiesWhole) {
    const QString body =
        QStringLiteral("CREATE OR REPLACE FUNCTION add(a int, b int) RETURNS int LANGUAGE sql\n"
                       "BEGIN ATOMIC\n"
                       "  SELECT CASE WHEN a > 0 THEN a ELSE 0 END + b;\n"
                       "  SELECT a;\n"
                       "END");
    // The semicolons inside BEGIN ATOMIC ... END stay in the body. The script splits only after
    // END, so SELECT 1 starts two units past the body.
    EXPECT_EQ(split(body + ";\nSELECT 1"),
              (QList<Statement>{{body, 0}, {"SELECT 1", body.size() + 2}}));

    const QString procedure =
        QStringLiteral("create procedure p() begin /* x */ atomic insert into t values (1); end");
    // Lower-case keywords with a comment between begin and atomic are still recognised.
    EXPECT_EQ(split(procedure + "; SELECT 2"),
              (QList<Statement>{{procedure, 0}, {"SELECT 2", procedure.size() + 2}}));

    // BEGIN outside a routine body is an ordinary statement, and a header word "begin" that is
    // not followed by ATOMIC does not swallow the script.
    EXPECT_EQ(split("BEGIN; SELECT 1; END"),
              (QList<Statement>{{"BEGIN", 0}, {"SELECT 1", 7}, {"END", 17}}));
    // Here begin is only a parameter name and atomic only a table name. Neither forms BEGIN
    // ATOMIC, so each script yields two statements.
    EXPECT_EQ(split("CREATE FUNCTION f(begin int) RETURNS int AS 'select 1' LANGUAGE sql; SELECT 2")
                  .size(),
              2);
    EXPECT_EQ(split("CREATE TABLE atomic (begin int); SELECT 2").size(), 2);
}

TEST(StatementSplitter, ScansCodePointsLikeTheServer) {
    // A combining mark after a quote does not hide the quote: the server reads the literal
    // "'\u0301; DELETE FROM t; '" as one string, so the script is one statement.
    const QString text = QStringLiteral("SELECT '\u0301; DELETE FROM t; '");
    // Unlike the completion lexer, which treats a quote carrying a combining mark as no quote, the
    // splitter opens the literal there, so the semicolons and the DELETE stay inside it.
    EXPECT_EQ(split(text), (QList<Statement>{{text, 0}}));
    // A dollar sign inside a name is part of the name, not a dollar-quote tag.
    EXPECT_EQ(split("SELECT a$b$c FROM t; SELECT 2"),
              (QList<Statement>{{"SELECT a$b$c FROM t", 0}, {"SELECT 2", 21}}));
}

TEST(StatementSplitter, StatementAtCursor) {
    const QString text = "SELECT 1;\nSELECT 2";
    // Position 9, right after the semicolon, still belongs to the first statement. Position 10
    // belongs to the second, and a position past the end falls to the last statement.
    EXPECT_EQ(StatementSplitter::statement(9, text)->sql, "SELECT 1");
    EXPECT_EQ(StatementSplitter::statement(10, text)->sql, "SELECT 2");
    EXPECT_EQ(StatementSplitter::statement(100, text)->sql, "SELECT 2");
    // A cursor in the leading blanks, before any statement starts, finds none, and so does
    // position 0 in empty text.
    EXPECT_FALSE(StatementSplitter::statement(0, QStringLiteral("  SELECT 1")));
    EXPECT_EQ(StatementSplitter::statement(2, QStringLiteral("  SELECT 1"))->sql, "SELECT 1");
    EXPECT_FALSE(StatementSplitter::statement(0, QString()));
}

// Scripts assembled from pieces whose statement boundaries are known split back into exactly
// those statements, each equal to the trimmed slice of the script at its offset.
TEST(StatementSplitter, GeneratedScriptsSplitBackIntoTheirStatements) {
    // Each piece either has no semicolon or hides its semicolons inside a literal, quoted
    // identifier, dollar quote or comment. The line comment ends with its own newline so it does
    // not swallow what follows.
    const QStringList pieces = {
        "SELECT 1",
        "'a;b'",
        "'it''s;'",
        "E'x\\';y'",
        "\"we;ird\"\"id\"",
        "$$ a; b $$",
        "$f$ $$; $f$",
        "/* c; /* d; */ e */",
        "-- line; note\n",
        "x::int",
        "$1",
        "😀",
        "'😀;'",
        "\r\n",
        "\t",
        "é",
        "a$b$c",
        "CASE WHEN 1 THEN 2 END",
        "\u0301",
        "a + b",
    };
    // The fixed seed makes all 500 rounds repeat identically from run to run.
    std::mt19937 random(7);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // Blanks pad each statement on both sides, and the split must trim every one of them,
    // including the ideographic space U+3000.
    const QStringList blanks = {"", " ", "\n", "\r\n", "\t ", "  \u3000"};
    for (int round = 0; round < 500; ++round) {
        QString script;
        QStringList expected;
        const int count = 1 + pick(5);
        for (int s = 0; s < count; ++s) {
            QString statement = "SELECT";
            for (int k = pick(6); k > 0; --k)
                statement += ' ' + pieces[pick(int(pieces.size()))];
            statement += " x"; // never end inside a line comment
            script +=
                blanks[pick(int(blanks.size()))] + statement + blanks[pick(int(blanks.size()))];
            expected.append(statement.trimmed());
            // Every statement, the last one included, is followed by a semicolon, so the empty
            // tail must yield no statement.
            script += ';';
        }
        const QList<Statement> statements = split(script);
        QStringList texts;
        for (const Statement& s : statements) {
            texts.append(s.sql);
            // The script text at each offset must equal the statement, which checks offsets for
            // every random mix.
            ASSERT_EQ(script.mid(s.startOffset, s.sql.size()), s.sql) << script.toStdString();
            ASSERT_EQ(s.sql.trimmed(), s.sql);
        }
        ASSERT_EQ(texts, expected) << script.toStdString();
    }
}
