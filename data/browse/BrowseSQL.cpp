#include "data/browse/BrowseSQL.h"

#include "core/SQLIdentifier.h"
#include "data/browse/MutationSQL.h"
#include "data/text/Blanks.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

namespace vorn {

namespace {

QString textColumns(const QList<ColumnInfo>& columns) {
    QStringList items;
    items.reserve(columns.size());
    for (const ColumnInfo& column : columns) {
        const QString name = SQLIdentifier::quote(column.name);
        items.append(name + QStringLiteral("::text AS ") + name);
    }
    return items.join(QStringLiteral(", "));
}

bool isBlankOnly(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), isBlank);
}

// The filter first, then the user's own SQL; its parameters are the filter's.
SQLFragment conditions(const std::optional<SQLFragment>& filter,
                       const std::optional<QString>& rawWhere) {
    QStringList parts;
    SQLFragment result;
    if (filter && !filter->sql.isEmpty()) {
        parts.append(filter->sql);
        result.parameters = filter->parameters;
    }
    if (rawWhere && !isBlankOnly(*rawWhere)) {
        // A trailing -- comment would swallow the closing parenthesis on the same line.
        const bool hasLineComment = rawWhere->contains(QLatin1String("--"));
        parts.append(QLatin1Char('(') + *rawWhere +
                     (hasLineComment ? QStringLiteral("\n)") : QStringLiteral(")")));
    }
    if (!parts.isEmpty())
        result.sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return result;
}

// Types without a default ordering: sorting by them directly fails, so they sort by their text.
bool sortsByText(const QString& typeName) {
    static const QSet<QString> unordered{
        QStringLiteral("json"), QStringLiteral("xml"),     QStringLiteral("point"),
        QStringLiteral("line"), QStringLiteral("lseg"),    QStringLiteral("box"),
        QStringLiteral("path"), QStringLiteral("polygon"), QStringLiteral("circle"),
    };
    QString base = MutationSQL::castType(typeName);
    while (base.endsWith(QLatin1String("[]")))
        base.chop(2);
    return unordered.contains(base);
}

// Sorting names the table's column, not the text alias of the select list, so integers, dates
// and numbers sort by value.
QString sortKey(const QString& relation, const QList<ColumnInfo>& columns, const QString& name) {
    const auto column = std::find_if(columns.cbegin(), columns.cend(),
                                     [&](const ColumnInfo& c) { return c.name == name; });
    if (column != columns.cend() && sortsByText(column->typeName))
        return SQLIdentifier::quote(name);
    return relation + QLatin1Char('.') + SQLIdentifier::quote(name);
}

} // namespace

SQLFragment BrowseSQL::select(const QString& schema, const QString& table,
                              const QList<ColumnInfo>& columns,
                              const std::optional<SQLFragment>& filter,
                              const std::optional<QString>& rawWhere,
                              const QList<SortDescriptor>& sort, qint64 limit, qint64 offset,
                              const QStringList& keyColumns) {
    const QString relation = SQLIdentifier::qualified(schema, table);
    SQLFragment where = conditions(filter, rawWhere);
    QString sql = QStringLiteral("SELECT ") + textColumns(columns) + QStringLiteral(" FROM ") +
                  relation + where.sql;
    QStringList keys;
    QStringList sorted;
    for (const SortDescriptor& key : sort) {
        keys.append(sortKey(relation, columns, key.column) +
                    (key.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
        sorted.append(key.column);
    }
    // Pages must come in one order, or LIMIT and OFFSET hand out some rows on two pages and
    // others on none: an unordered scan follows where the rows lie, which an UPDATE changes. The
    // row's key orders what the user's sort leaves tied (without a key, every shown column) and
    // an unsorted page (walking the key's index); an unsorted page without a key stays unordered.
    QStringList tieBreakers = keyColumns;
    if (tieBreakers.isEmpty() && !sort.isEmpty())
        for (const ColumnInfo& column : columns)
            tieBreakers.append(column.name);
    for (const QString& name : std::as_const(tieBreakers))
        if (!sorted.contains(name)) {
            keys.append(sortKey(relation, columns, name) + QStringLiteral(" ASC"));
            sorted.append(name);
        }
    if (!keys.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
    sql += QStringLiteral(" LIMIT ") + QString::number(limit) + QStringLiteral(" OFFSET ") +
           QString::number(offset);
    return SQLFragment{sql, std::move(where.parameters)};
}

SQLFragment BrowseSQL::exactCount(const QString& schema, const QString& table,
                                  const std::optional<SQLFragment>& filter,
                                  const std::optional<QString>& rawWhere) {
    SQLFragment where = conditions(filter, rawWhere);
    return SQLFragment{QStringLiteral("SELECT count(*)::text FROM ") +
                           SQLIdentifier::qualified(schema, table) + where.sql,
                       std::move(where.parameters)};
}

QString BrowseSQL::copyExport(const QString& schema, const QString& table,
                              const QList<ColumnInfo>& columns) {
    return QStringLiteral("COPY (SELECT ") + textColumns(columns) + QStringLiteral(" FROM ") +
           SQLIdentifier::qualified(schema, table) + QStringLiteral(") TO STDOUT");
}

} // namespace vorn
