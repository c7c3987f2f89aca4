/*
 * Tests PGServerError's user-facing text and its failed-transaction check, plus equality and
 * hashing for ResultRow and ResultColumn.
 */
#include "core/QueryResult.h"
#include "core/PGServerError.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace vorn;

TEST(PGServerError, UserDescriptionLines) {
    struct Case {
        PGServerError error;
        QString expected;
    };
    // The text is "severity: message", then Detail and Hint lines when present, then the SQL state
    // in brackets. A present but empty detail or hint still gets its line, severity keeps its
    // case, and the last field never appears in the text.
    const std::vector<Case> cases{
        {{"ERROR", "42P01", "relation \"x\" does not exist", std::nullopt, std::nullopt, 15},
         "ERROR: relation \"x\" does not exist\n[42P01]"},
        {{"ERROR", "42601", "syntax error at or near \"SELEC\"", std::nullopt,
          "Did you mean SELECT?", 1},
         "ERROR: syntax error at or near \"SELEC\"\nHint: Did you mean SELECT?\n[42601]"},
        {{"FATAL", "23505", "duplicate key", "Key (id)=(1) already exists.", "Use another id.",
          std::nullopt},
         "FATAL: duplicate key\nDetail: Key (id)=(1) already exists.\nHint: Use another id.\n"
         "[23505]"},
        {{"error", "XX000", "lower case stays", QString(), QString(), std::nullopt},
         "error: lower case stays\nDetail: \nHint: \n[XX000]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.userDescription(), c.expected);
}

TEST(PGServerError, FailedTransactionIsExactly25P02) {
    const auto withState = [](const char* state) {
        return PGServerError{"ERROR", state, "m", std::nullopt, std::nullopt, std::nullopt};
    };
    EXPECT_TRUE(withState("25P02").isFailedTransaction());
    // The match on the SQL state is exact and case-sensitive.
    EXPECT_FALSE(withState("25p02").isFailedTransaction());
    EXPECT_FALSE(withState("25P01").isFailedTransaction());
    EXPECT_FALSE(withState("").isFailedTransaction());
    // The application's own SQL state, used for an unexpected row count.
    EXPECT_EQ(unexpectedRowCountSQLState, QLatin1String("VORN0"));
}

TEST(ResultRow, ComparesValuesInOrder) {
    const ResultRow a{{PGValue::integer(1), PGValue::string("x")}};
    const ResultRow swapped{{PGValue::string("x"), PGValue::integer(1)}};
    // Values are compared position by position, so order matters.
    EXPECT_NE(a, swapped);
    EXPECT_EQ((ResultRow{{PGValue::null(), PGValue::null()}}),
              (ResultRow{{PGValue::null(), PGValue::null()}}));
    // Row length matters, while two NULLs in the same place compare equal, unlike SQL.
    EXPECT_NE((ResultRow{{PGValue::null()}}), (ResultRow{{PGValue::null(), PGValue::null()}}));
    QSet<ResultRow> rows{a, a, swapped};
    EXPECT_EQ(rows.size(), 2);
}

TEST(ResultColumn, ComparesAllFourFields) {
    const ResultColumn column{"id", 23, "int4", PGTypeKind::integer};
    EXPECT_EQ(column, (ResultColumn{"id", 23, "int4", PGTypeKind::integer}));
    // Kind and OID each take part in equality.
    EXPECT_NE(column, (ResultColumn{"id", 23, "int4", PGTypeKind::unknown}));
    EXPECT_NE(column, (ResultColumn{"id", 20, "int4", PGTypeKind::integer}));
    EXPECT_EQ(qHash(column), qHash(ResultColumn{"id", 23, "int4", PGTypeKind::integer}));
}
