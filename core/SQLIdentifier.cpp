/*
 * Writes identifiers as double-quoted SQL names, doubling each embedded quote, and joins a schema
 * and a name with a dot.
 */
#include "core/SQLIdentifier.h"

namespace vorn::SQLIdentifier {

QString quote(const QString& identifier) {
    QString out;
    out.reserve(identifier.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : identifier) {
        // Doubling is the only escape inside a quoted identifier, so no character of the name can
        // end it early.
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString qualified(const QString& schema, const QString& name) {
    return quote(schema) + QLatin1Char('.') + quote(name);
}

} // namespace vorn::SQLIdentifier
