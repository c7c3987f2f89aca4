#pragma once

#include "core/CatalogRecords.h"
#include "data/sql/SQLFragment.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorn {

// One sort key of the page query; a sort is a list of them, the major key first.
struct SortDescriptor {
    QString column; // unquoted, as the catalog names it
    bool ascending = true;

    bool operator==(const SortDescriptor&) const = default;
};

// The statements with which the Data screen and the export read a relation. Every column is read
// cast to text; identifiers are always quoted.
namespace BrowseSQL {

// One page: the filter first, then the user's raw WHERE (in parentheses, as typed), the sort,
// LIMIT and OFFSET. The filter's parameters are the statement's. The row's key columns not sorted
// on already end the ORDER BY, so pages neither repeat nor skip rows, whatever the rows tie on
// and wherever an UPDATE moves them in the table; an unsorted page of a relation with a key
// orders by the key alone. Without a key a sorted page ends with every column, and an unsorted
// one has no ORDER BY.
SQLFragment select(const QString& schema, const QString& table, const QList<ColumnInfo>& columns,
                   const std::optional<SQLFragment>& filter, const std::optional<QString>& rawWhere,
                   const QList<SortDescriptor>& sort, qint64 limit, qint64 offset,
                   const QStringList& keyColumns = {});

// The exact number of matching rows, as text in one row and column.
SQLFragment exactCount(const QString& schema, const QString& table,
                       const std::optional<SQLFragment>& filter,
                       const std::optional<QString>& rawWhere);

// The whole relation, unfiltered and unordered, every column as text, streamed by the server
// in COPY's text form.
QString copyExport(const QString& schema, const QString& table, const QList<ColumnInfo>& columns);

} // namespace BrowseSQL

} // namespace vorn
