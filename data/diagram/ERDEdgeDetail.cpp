/*
 * Builds the hover text of a foreign-key edge. It joins the constraint name, both sides written by
 * side with an arrow between them, and the delete and update actions rendered by label.
 */
#include "data/diagram/ERDEdgeDetail.h"

namespace vorn::ERDEdgeDetail {

namespace {

// Writes "schema.table(col1, col2)". An empty column list gives "schema.table()".
QString side(const QString& schema, const QString& table, const QStringList& columns) {
    return schema + QLatin1Char('.') + table + QLatin1Char('(') +
           columns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

QString hoverText(const ForeignKeyInfo& foreignKey) {
    return foreignKey.constraintName + QLatin1Char('\n') +
           side(foreignKey.fromSchema, foreignKey.fromTable, foreignKey.fromColumns) +
           QStringLiteral(" \u2192 ") +
           side(foreignKey.toSchema, foreignKey.toTable, foreignKey.toColumns) +
           QStringLiteral("\nON DELETE ") + label(foreignKey.onDelete) +
           QStringLiteral(" \u00B7 ON UPDATE ") + label(foreignKey.onUpdate);
}

} // namespace vorn::ERDEdgeDetail
