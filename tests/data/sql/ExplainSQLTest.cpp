/*
 * Tests for turning user SQL into an EXPLAIN statement. classify reads the text word by word while
 * skipping literals, quoted identifiers and comments, and puts it in one of three classes.
 * statement uses that class and the server version to build the EXPLAIN text and its option list.
 * It also reports whether the run must be rolled back, or refuses with notExplainable.
 */
#include "data/sql/ExplainSQL.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using Class = ExplainSQL::StatementClass;

namespace {

// Turns the class into text so that EXPECT_STREQ prints readable names on failure. "?" covers
// values outside the three cases.
const char* name(Class c) {
    switch (c) {
    case Class::select:
        return "select";
    case Class::dataModifying:
        return "dataModifying";
    case Class::notExplainable:
        return "notExplainable";
    }
    return "?";
}

} // namespace

// A bare word such as update or merge counts even as a table name. A quoted "update" or the longer
// word update_log does not. "a$b$" and "y$$" are identifiers rather than dollar quotes, so the
// "(delete" after them is read as code. Trailing semicolons and empty statements are allowed. A
// second real statement, an unclosed quoted identifier, EXPLAIN itself, SHOW, DDL and EXECUTE are
// refused.
TEST(ExplainSQL, ClassifiesByTheWordsOfTheCode) {
    const struct {
        QString sql;
        Class expected;
    } cases[] = {
        {"  -- leading note\nSELECT 1", Class::select},
        {"/* delete everything */ select * from t", Class::select},
        {"with a as (select 'delete from t') select * from a", Class::select},
        {"with \"update\" as (select 1) select * from \"update\"", Class::select},
        {"with a as (select 1) select * from update_log", Class::select},
        {"with only", Class::select},
        {"(select 1)", Class::select},
        {"VALUES (1)", Class::select},
        {"TABLE t", Class::select},
        {"select 1;", Class::select},
        {"select 1; ;  \n-- done", Class::select},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", Class::dataModifying},
        {"with a as (select 1) select * from merge", Class::dataModifying},
        {"WITH a$b$ AS (DELETE FROM t RETURNING *) SELECT * FROM a$b$", Class::dataModifying},
        {"with x as (select 1) select $$ $$, 1 as y$$, (delete", Class::dataModifying},
        {"insert into t values (1)", Class::dataModifying},
        {"UPDATE t SET a = 1", Class::dataModifying},
        {"delete from t", Class::dataModifying},
        {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", Class::dataModifying},
        // Reads that change data or take row locks are not plain reads.
        {"select * into t2 from t", Class::dataModifying},
        {"select * from t for update", Class::dataModifying},
        // More than one statement: EXPLAIN would cover only the first, the server would run all.
        {"select 1; delete from t", Class::notExplainable},
        {"with x as (select 1) select 1; delete from t", Class::notExplainable},
        {"select 1 as \";\"; delete from t", Class::notExplainable},
        {"", Class::notExplainable},
        {"   \n\t", Class::notExplainable},
        {"-- just a note", Class::notExplainable},
        {"/* select */", Class::notExplainable},
        {"EXPLAIN SELECT 1", Class::notExplainable},
        {"show work_mem", Class::notExplainable},
        {"create table t (a int)", Class::notExplainable},
        {"execute p", Class::notExplainable},
        {"\"select 1", Class::notExplainable},
        // Literals, quoted identifiers and comments never make a word.
        {"select 1 as \"'\", (delete) as \"'\"", Class::dataModifying},
        {"select 'a' /* /* */ ' */, (delete) --'", Class::dataModifying},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(name(ExplainSQL::classify(c.sql)), name(c.expected)) << c.sql.toStdString();
}

// The option list grows with the version. SETTINGS appears from 12. BUFFERS without ANALYZE
// appears from 13. WAL appears with ANALYZE at 16. SERIALIZE and MEMORY appear with ANALYZE from
// 17. FORMAT JSON always comes last.
TEST(ExplainSQL, OptionsFollowTheServerVersion) {
    const struct {
        int version;
        bool analyze;
        QString options;
    } cases[] = {
        {11, false, "VERBOSE, FORMAT JSON"},
        {9, true, "ANALYZE, BUFFERS, VERBOSE, FORMAT JSON"},
        {11, true, "ANALYZE, BUFFERS, VERBOSE, FORMAT JSON"},
        {12, false, "VERBOSE, SETTINGS, FORMAT JSON"},
        {12, true, "ANALYZE, BUFFERS, VERBOSE, SETTINGS, FORMAT JSON"},
        {13, false, "BUFFERS, VERBOSE, SETTINGS, FORMAT JSON"},
        {16, true, "ANALYZE, BUFFERS, VERBOSE, SETTINGS, WAL, FORMAT JSON"},
        {17, false, "BUFFERS, VERBOSE, SETTINGS, FORMAT JSON"},
        {17, true, "ANALYZE, BUFFERS, VERBOSE, SETTINGS, WAL, SERIALIZE, MEMORY, FORMAT JSON"},
        {18, true, "ANALYZE, BUFFERS, VERBOSE, SETTINGS, WAL, SERIALIZE, MEMORY, FORMAT JSON"},
    };
    for (const auto& c : cases) {
        const auto built = ExplainSQL::statement("select 1;", c.version, c.analyze);
        // ASSERT ends the test before the result is dereferenced if building failed.
        ASSERT_TRUE(built.ok());
        EXPECT_EQ(built->text, "EXPLAIN (" + c.options + ") select 1;")
            << c.version << (c.analyze ? " analyze" : "");
        // A plain select never needs wrapping, even with ANALYZE.
        EXPECT_FALSE(built->needsTransactionWrap);
    }
}

// Only ANALYZE on a statement that is not a plain read needs the wrap, since ANALYZE runs the
// statement. Without ANALYZE nothing runs, and a plain read never needs it.
TEST(ExplainSQL, AnalyzeOfAnythingButAPlainReadIsRolledBack) {
    const QString dml = "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d";
    EXPECT_TRUE(ExplainSQL::statement(dml, 15, true)->needsTransactionWrap);
    EXPECT_FALSE(ExplainSQL::statement(dml, 15, false)->needsTransactionWrap);
    EXPECT_TRUE(ExplainSQL::statement("select * into t2 from t", 15, true)->needsTransactionWrap);
    EXPECT_FALSE(ExplainSQL::statement("select * from t -- x", 15, true)->needsTransactionWrap);
    // The statement is appended as given, trailing comment included. Version 15 without ANALYZE
    // gives BUFFERS, VERBOSE, SETTINGS, FORMAT JSON.
    EXPECT_EQ(ExplainSQL::statement("select * from t -- x", 15, false)->text,
              "EXPLAIN (BUFFERS, VERBOSE, SETTINGS, FORMAT JSON) select * from t -- x");
}

TEST(ExplainSQL, RefusesWhatCannotBeExplained) {
    // Each literal becomes a QString by value. Empty text, a bare comment, EXPLAIN, several
    // statements and maintenance commands are all refused.
    for (const QString sql :
         {"", "  ", "-- x", "EXPLAIN SELECT 1", "select 1; delete from t", "vacuum t"}) {
        const auto built = ExplainSQL::statement(sql, 15, true);
        ASSERT_FALSE(built.ok()) << sql.toStdString();
        EXPECT_EQ(built.error(), ExplainSQL::ExplainError::notExplainable);
    }
    // The error must map to some text the user can be shown.
    EXPECT_FALSE(ExplainSQL::userDescription(ExplainSQL::ExplainError::notExplainable).isEmpty());
}
