#pragma once

#include "core/CatalogRecords.h"
#include "core/PGValue.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vorn {

// A row's key columns and their values, taken when the user acts so a reload cannot redirect the
// change to another row.
using RowKeyValues = QMap<QString, PGValue>;

// How one row of a relation is addressed by UPDATE and DELETE.
class RowIdentity {
public:
    enum class Kind {
        none,          // rows cannot be addressed: read-only
        primaryKey,    // the primary key's columns, in key order
        uniqueColumns, // the columns of a unique constraint over NOT NULL columns
    };

    RowIdentity() = default;
    static RowIdentity primaryKey(QStringList columns) {
        return {Kind::primaryKey, std::move(columns)};
    }
    static RowIdentity uniqueColumns(QStringList columns) {
        return {Kind::uniqueColumns, std::move(columns)};
    }
    static RowIdentity none() { return {}; }

    // The identity of a relation from its catalog records: only tables and partitioned tables
    // have one; the primary key wins, then the unique constraint with the fewest columns.
    static RowIdentity determine(const QList<ConstraintInfo>& constraints,
                                 const QList<ColumnInfo>& columns, RelationKind kind);

    Kind kind() const { return kind_; }
    bool allowsEditing() const { return kind_ != Kind::none; }
    // Unquoted column names; empty for none.
    const QStringList& keyColumns() const { return columns_; }

    // The row's value of each key column, looked up by the first result column of that name;
    // key columns the row does not hold are left out.
    RowKeyValues keyValues(const QList<PGValue>& row, const QStringList& columnNames) const;

    bool operator==(const RowIdentity&) const = default;

private:
    RowIdentity(Kind kind, QStringList columns) : kind_(kind), columns_(std::move(columns)) {}

    Kind kind_ = Kind::none;
    QStringList columns_;
};

} // namespace vorn
