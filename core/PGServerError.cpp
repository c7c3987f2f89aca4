/*
 * Formats a server error as one user-facing text, and tests its SQLSTATE for an aborted
 * transaction.
 */
#include "core/PGServerError.h"

namespace vorn {

QString PGServerError::userDescription() const {
    QString text = severity + QStringLiteral(": ") + message;
    if (detail)
        text += QStringLiteral("\nDetail: ") + *detail;
    if (hint)
        text += QStringLiteral("\nHint: ") + *hint;
    // The SQLSTATE always closes the text, so with no detail or hint it is "ERROR: x", then a line
    // feed and the bracketed code.
    text += QStringLiteral("\n[") + sqlState + QLatin1Char(']');
    return text;
}

bool PGServerError::isFailedTransaction() const {
    return sqlState == QLatin1String("25P02");
}

} // namespace vorn
