#pragma once

#include "core/PGValue.h"
#include "core/Result.h"
#include "data/sql/RowIdentity.h"
#include "data/sql/SQLFragment.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// One row change as the data editor runs it: SQL with placeholders, its parameters, and the number
// of rows it must affect.
struct MutationStatement {
    QString sql;
    SQLParameters parameters;
    int expectedAffectedRows = 1;

    bool operator==(const MutationStatement&) const = default;

    // The statement with each parameter written inline as a quoted literal (NULL when absent), for
    // the user to read before it runs; never executed.
    QString displayText() const;
};

// Why a row change could not be built.
struct MutationError {
    enum class Kind {
        missingKeyValue, // a key column has no value, or NULL
        notEditable,     // the relation has no row identity
        nothingToSet,    // an UPDATE without changes
    };
    Kind kind;
    QString column; // the key column of missingKeyValue, else empty

    bool operator==(const MutationError&) const = default;

    // The case, and the column where there is one: missingKeyValue(column: "id").
    QString userDescription() const;
};

// A new cell value of an UPDATE; value may be NULL.
struct ColumnChange {
    QString column;
    QString type; // the catalog's type name, e.g. numeric(10,2)
    PGValue value;

    bool operator==(const ColumnChange&) const = default;
};

// A column of an INSERT; an absent value takes the column's default.
struct InsertValue {
    QString column;
    QString type;
    std::optional<PGValue> value;

    bool operator==(const InsertValue&) const = default;
};

namespace MutationSQL {

using Result = vorn::Result<MutationStatement, MutationError>;

// keyTypes: the catalog type name of each key column. A key column with a type is compared as
// that type (so its index serves the statement); one without is compared as text.
Result update(const QString& schema, const QString& table, const RowIdentity& identity,
              const RowKeyValues& keyValues, const QList<ColumnChange>& changes,
              const QHash<QString, QString>& keyTypes = {});

Result deleteRow(const QString& schema, const QString& table, const RowIdentity& identity,
                 const RowKeyValues& keyValues, const QHash<QString, QString>& keyTypes = {});

MutationStatement insert(const QString& schema, const QString& table,
                         const QList<InsertValue>& values);

// The type a text parameter is cast to: the catalog name without modifiers, so that the cast
// never truncates, pads or rounds (character becomes bpchar, bit becomes bit varying).
QString castType(const QString& typeName);

} // namespace MutationSQL

} // namespace vorn
