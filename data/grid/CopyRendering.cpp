/*
 * Builds clipboard text from selected result columns and rows as TSV, CSV, JSON, INSERT or UPDATE
 * statements. Each function builds the whole text in one pass and leans on ExportWriter's static
 * helpers, so cells are escaped and turned into literals by the same rules as the file export. No
 * state is kept between calls.
 */
#include "data/grid/CopyRendering.h"

#include "core/SQLIdentifier.h"
#include "data/grid/ExportWriter.h"

#include <QSet>

namespace vorn::CopyRendering {

QString tsv(const QList<ResultColumn>& columns, const QList<ResultRow>& rows, bool includeHeader) {
    QString out;
    if (includeHeader) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\t');
            // Header names go in raw here, while a file export's TSV header escapes them.
            out += columns[i].name;
        }
        out += QLatin1Char('\n');
    }
    for (const ResultRow& row : rows) {
        // Cells are walked by the row's own length, not the column count.
        for (qsizetype i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\t');
            const PGValue& value = row.values[i];
            out += value.isNull() ? QStringLiteral("NULL")
                                  : ExportWriter::tsvEscape(value.displayText());
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString csv(const QList<ResultColumn>& columns, const QList<ResultRow>& rows, bool includeHeader) {
    QString out;
    if (includeHeader) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += QLatin1Char(',');
            // csvEscape quotes an empty name, so an empty header field is still distinguishable.
            out += ExportWriter::csvEscape(columns[i].name);
        }
        out += QLatin1String("\r\n");
    }
    for (const ResultRow& row : rows) {
        for (qsizetype i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                out += QLatin1Char(',');
            const PGValue& value = row.values[i];
            // NULL becomes an empty field, while an empty string is escaped to "" in quotes, so
            // the two differ on paste.
            if (!value.isNull())
                out += ExportWriter::csvEscape(value.displayText());
        }
        out += QLatin1String("\r\n");
    }
    return out;
}

QString json(const QList<ResultColumn>& columns, const QList<ResultRow>& rows) {
    QStringList objects;
    objects.reserve(rows.size());
    for (const ResultRow& row : rows)
        objects << QStringLiteral("    ") + ExportWriter::jsonObjectText(columns, row, 4);
    if (objects.isEmpty())
        return QStringLiteral("[\n]");
    return QStringLiteral("[\n") + objects.join(QStringLiteral(",\n")) + QStringLiteral("\n]");
}

QString sqlInsert(const QString& table, const QList<ResultColumn>& columns,
                  const QList<ResultRow>& rows, const InsertColumnRules& rules) {
    QStringList statements;
    statements.reserve(rows.size());
    for (const ResultRow& row : rows)
        statements << ExportWriter::insertStatement(table, columns, row, rules) + QLatin1Char(';');
    // Statements are joined without a trailing line feed after the last.
    return statements.join(QLatin1Char('\n'));
}

std::optional<QString> sqlUpdate(const QString& table, const QList<ResultColumn>& columns,
                                 const QList<ResultRow>& rows, const QStringList& keyColumns) {
    if (keyColumns.isEmpty())
        return std::nullopt;
    // Duplicate names in keyColumns collapse here, so each key needs just one matching column.
    const QSet<QString> keys(keyColumns.begin(), keyColumns.end());
    QStringList statements;
    statements.reserve(rows.size());
    for (const ResultRow& row : rows) {
        QStringList assignments;
        QStringList conditions;
        QSet<QString> matchedKeys;
        // A row shorter or longer than the columns is cut to the common length; cells past it are
        // ignored.
        const qsizetype count = std::min(columns.size(), row.values.size());
        for (qsizetype i = 0; i < count; ++i) {
            const QString& name = columns[i].name;
            const PGValue& value = row.values[i];
            const QString quoted = SQLIdentifier::quote(name);
            if (keys.contains(name)) {
                matchedKeys.insert(name);
                // NULL never equals anything in SQL, so a NULL key is matched with IS NULL.
                conditions << (value.isNull() ? quoted + QStringLiteral(" IS NULL")
                                              : quoted + QStringLiteral(" = ") +
                                                    ExportWriter::sqlLiteral(value));
            } else {
                assignments << quoted + QStringLiteral(" = ") + ExportWriter::sqlLiteral(value);
            }
        }
        // A key without a condition would widen the WHERE clause to other rows.
        if (matchedKeys.size() != keys.size() || assignments.isEmpty())
            return std::nullopt;
        statements << QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
                          assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                          conditions.join(QStringLiteral(" AND ")) + QLatin1Char(';');
    }
    return statements.join(QLatin1Char('\n'));
}

} // namespace vorn::CopyRendering
