#pragma once

#include "data/browse/MutationSQL.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

// The INSERTs of many rows into the same columns of one table, each exactly as
// MutationSQL::insert writes it for the row's values. The names are quoted and the casts worked
// out once, and each pattern of NULLs gets its text once: a row costs only its values.
class InsertBuilder {
public:
    struct Column {
        QString name;
        QString type; // the catalog's type name
    };

    InsertBuilder(const QString& schema, const QString& table, const QList<Column>& columns);

    // The INSERT of one row: a text value, or absent for NULL, for each column in order (missing
    // values are NULL, extra ones ignored).
    MutationStatement statement(const QList<std::optional<QString>>& values);

private:
    QString relation_;
    QString columnList_; // the quoted names, joined
    QStringList casts_;  // "::" and each column's cast type
    QByteArray pattern_; // the current row's NULLs, one byte per column
    QHash<QByteArray, QString> texts_;
};

} // namespace vorn
