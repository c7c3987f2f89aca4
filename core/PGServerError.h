#pragma once

#include <QString>

#include <optional>

namespace vorn {

// An error reported by the PostgreSQL server, or shaped like one by the application
// (SQLSTATE "VORN0": a guarded row edit touched an unexpected number of rows).
struct PGServerError {
    QString severity; // "ERROR", "FATAL", ... as the server sent it
    QString sqlState; // five-character SQLSTATE
    QString message;
    std::optional<QString> detail;
    std::optional<QString> hint;
    std::optional<int> position; // 1-based character position in the statement text

    // The one user-facing text: "<severity>: <message>", then "Detail: ..." and "Hint: ..."
    // lines when present, then "[<sqlState>]", joined by line feeds.
    QString userDescription() const;

    // True exactly for SQLSTATE 25P02: a statement sent inside an aborted transaction.
    bool isFailedTransaction() const;
};

// The application's own SQLSTATE for a row edit that affected an unexpected number of rows.
inline constexpr QLatin1String unexpectedRowCountSQLState("VORN0");

// The server's SQLSTATE for a transaction whose outcome is unknown: the link was lost after
// COMMIT was sent, before its answer came.
inline constexpr QLatin1String commitOutcomeUnknownSQLState("08007");

} // namespace vorn
