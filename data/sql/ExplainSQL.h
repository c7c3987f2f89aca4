#pragma once

#include "core/Result.h"

#include <QString>

namespace vorn {

// Builds the EXPLAIN statement the connected server's version accepts, always with JSON output.
namespace ExplainSQL {

enum class StatementClass {
    select,         // only reads: SELECT, VALUES, TABLE, or WITH without a data-modifying word
    dataModifying,  // INSERT, UPDATE, DELETE, MERGE, SELECT INTO, or a read naming one of them
    notExplainable, // anything else: no word, another command, or more than one statement
};

enum class ExplainError {
    notExplainable,
};

// The text callers show when a statement cannot be explained.
QString userDescription(ExplainError error);

struct Statement {
    QString text; // the complete EXPLAIN statement to send
    bool needsTransactionWrap =
        false; // ANALYZE would change data: run it in a rolled-back transaction

    bool operator==(const Statement&) const = default;
};

// Sorts one statement by its words outside literals, comments and quoted identifiers. Text that
// holds a second statement after a semicolon is notExplainable: EXPLAIN takes one statement, and
// the server would run the rest unexplained.
StatementClass classify(const QString& sql);

// "EXPLAIN (<options>) " followed by `sql` unchanged. The options depend on `serverMajorVersion`
// and `analyze`; FORMAT JSON is always last. Fails for a notExplainable statement.
Result<Statement, ExplainError> statement(const QString& sql, int serverMajorVersion, bool analyze);

} // namespace ExplainSQL
} // namespace vorn
