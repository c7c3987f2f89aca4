/*
 * Builds INSERT statements for one table, with its column names and casts worked out once in the
 * constructor. Each call reduces its values to a pattern of present and NULL columns and binds
 * only the present ones. It then reuses the SQL text made earlier for the same pattern.
 */
#include "data/browse/InsertBuilder.h"

#include "core/SQLIdentifier.h"

namespace vorn {

namespace {

// Texts kept before they are made afresh: a wide table can have many patterns of NULLs.
constexpr qsizetype textsKept = 256;

} // namespace

InsertBuilder::InsertBuilder(const QString& schema, const QString& table,
                             const QList<Column>& columns)
    : relation_(SQLIdentifier::qualified(schema, table)) {
    QStringList names;
    for (const Column& column : columns) {
        names.append(SQLIdentifier::quote(column.name));
        casts_.append(QStringLiteral("::") + MutationSQL::castType(column.type));
    }
    columnList_ = names.join(QStringLiteral(", "));
}

MutationStatement InsertBuilder::statement(const QList<std::optional<QString>>& values) {
    MutationStatement statement;
    const qsizetype count = casts_.size();
    // A table with no columns takes DEFAULT VALUES, and any values are ignored.
    if (count == 0) {
        statement.sql =
            QStringLiteral("INSERT INTO ") + relation_ + QStringLiteral(" DEFAULT VALUES");
        return statement;
    }
    pattern_.resize(count);
    statement.parameters.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        // Values past the last column are ignored; missing or NULL ones become a literal NULL.
        const bool present = i < values.size() && values[i];
        pattern_[i] = present ? '$' : 'N';
        if (present)
            statement.parameters.append(*values[i]);
    }
    const auto found = texts_.constFind(pattern_);
    if (found != texts_.cend()) {
        statement.sql = *found;
        return statement;
    }
    QString items;
    int number = 1;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            items += QStringLiteral(", ");
        if (pattern_[i] == 'N')
            items += QStringLiteral("NULL");
        else
            items += QLatin1Char('$') + QString::number(number++) + casts_[i];
    }
    statement.sql = QStringLiteral("INSERT INTO ") + relation_ + QStringLiteral(" (") +
                    columnList_ + QStringLiteral(") VALUES (") + items + QLatin1Char(')');
    // When the cache is full, all of it is dropped rather than one text, so it never holds more
    // than 256 texts.
    if (texts_.size() >= textsKept)
        texts_.clear();
    texts_.insert(pattern_, statement.sql);
    return statement;
}

} // namespace vorn
