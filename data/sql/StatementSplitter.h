#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace vorn {

// Cuts a SQL script into statements where psql would send them to the server: at the semicolons
// that stand outside literals, quoted identifiers, dollar-quoted bodies, comments, parentheses
// and BEGIN ATOMIC routine bodies. The text is read by code points, as the server reads it. Pure
// and total.
namespace StatementSplitter {

struct Statement {
    // The statement as typed, trimmed of surrounding white space, without its terminating ";".
    QString sql;
    // UTF-16 offset of its first non-white-space character in the text that was split.
    qint64 startOffset = 0;

    friend bool operator==(const Statement&, const Statement&) = default;
};

// The statements in text order; a blank text gives none.
QList<Statement> split(QStringView text);

// The last statement starting at or before `at` (UTF-16 offset), or nothing when the cursor lies
// before the first statement or the text has none.
std::optional<Statement> statement(qint64 at, QStringView text);

} // namespace StatementSplitter
} // namespace vorn
