#pragma once

#include "core/QueryResult.h"
#include "data/grid/ExportWriter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorn {

// The clipboard texts of selected result rows. Pure: columns and rows in, one text out.
namespace CopyRendering {

// Header names raw, values TSV-escaped, NULL as the word NULL; every line ends with LF.
QString tsv(const QList<ResultColumn>& columns, const QList<ResultRow>& rows, bool includeHeader);
// CSV field rule, NULL as an empty field; every line ends with CR LF.
QString csv(const QList<ResultColumn>& columns, const QList<ResultRow>& rows, bool includeHeader);
// One pretty-printed array of one object per row with sorted keys; "[]" when it cannot be written.
QString json(const QList<ResultColumn>& columns, const QList<ResultRow>& rows);
// One INSERT per row, joined by LF; table is written verbatim. With the rules of a relation's
// columns, generated ones are left out and identity-always ones overridden.
QString sqlInsert(const QString& table, const QList<ResultColumn>& columns,
                  const QList<ResultRow>& rows, const InsertColumnRules& rules = {});
// One UPDATE per row that sets every non-key column and matches every key column (IS NULL for a
// NULL key), joined by LF. Absent when there are no key columns, or when any row would lack a
// condition for one of the keys or have nothing to set: such a statement could touch other rows.
std::optional<QString> sqlUpdate(const QString& table, const QList<ResultColumn>& columns,
                                 const QList<ResultRow>& rows, const QStringList& keyColumns);

} // namespace CopyRendering

} // namespace vorn
