#pragma once

#include "core/PGTypeKind.h"
#include "core/PGValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

// One column of a statement's result.
struct ResultColumn {
    QString name; // as the server reports it; duplicates are possible and kept
    quint32 typeOID = 0;
    QString typeName; // display name from the session's type map
    PGTypeKind kind = PGTypeKind::unknown;

    bool operator==(const ResultColumn&) const = default;
};

size_t qHash(const ResultColumn& column, size_t seed = 0) noexcept;

// One result row: one value per column, in column order.
struct ResultRow {
    QList<PGValue> values;

    bool operator==(const ResultRow&) const = default;
};

size_t qHash(const ResultRow& row, size_t seed = 0) noexcept;

// The outcome of one successful statement.
struct QueryResult {
    // Taken from the first kept row, so a result without rows has no columns.
    QList<ResultColumn> columns;
    // In arrival order, at most the row limit the statement ran with.
    QList<ResultRow> rows;
    // The command word of the completion tag ("SELECT", "INSERT"), or the whole tag for
    // statements without a count ("CREATE TABLE"); empty when the server sent none.
    QString command;
    // The completion tag's row count; for SELECT it can exceed rows.size().
    std::optional<qint64> affectedRows;
    double duration = 0; // wall time in seconds
    // True only when rows beyond the row limit really arrived and were dropped.
    bool truncated = false;
    QStringList notices; // server notices in arrival order
};

} // namespace vorn
