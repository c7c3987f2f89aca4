/*
 * Builds an in-memory QueryResult of rowCount rows by columnCount columns with no server involved:
 * column j takes the kind at j % 5 of integer, text, floating, boolean and uuid, and every cell is
 * computed from its row and column indexes except the uuid cells, which are random.
 */
#pragma once
// A wide mixed result shared by the grid and copy benchmarks.
#include "core/QueryResult.h"

#include <QUuid>

namespace vorn::bench {

inline QueryResult wideResult(int rowCount, int columnCount) {
    QueryResult result;
    for (int j = 0; j < columnCount; ++j) {
        static const PGTypeKind kinds[] = {PGTypeKind::integer, PGTypeKind::text,
                                           PGTypeKind::floating, PGTypeKind::boolean,
                                           PGTypeKind::uuid};
        // Column 7, for instance, gives the name "column_7", the number 22 and the floating kind.
        result.columns.append(ResultColumn{QStringLiteral("column_%1").arg(j), quint32(20 + j % 5),
                                           QStringLiteral("type"), kinds[j % 5]});
    }
    result.rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        ResultRow row;
        row.values.reserve(columnCount);
        for (int j = 0; j < columnCount; ++j) {
            switch (j % 5) {
            case 0:
                row.values.append(PGValue::integer(qint64(i) * 7919 + j));
                break;
            case 1:
                // Rows 0, 17, 34 and so on hold NULL here; the others a text with a comma and
                // double quotes in it.
                row.values.append(i % 17 == 0
                                      ? PGValue::null()
                                      : PGValue::string(QStringLiteral("name, \"%1\"").arg(i)));
                break;
            case 2:
                row.values.append(PGValue::floating(i * 0.37 + j));
                break;
            case 3:
                row.values.append(PGValue::boolean(i % 2 == 0));
                break;
            default:
                // A fresh random uuid per cell, so these cells differ between calls.
                row.values.append(PGValue::uuid(QUuid::createUuid()));
                break;
            }
        }
        result.rows.append(std::move(row));
    }
    return result;
}

} // namespace vorn::bench
