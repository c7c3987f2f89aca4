/*
 * Serializes the completion index's tables for the "schema" tool. Tables are kept when their
 * schema matches the filter ignoring case, sorted by schema and then name in code-point order, and
 * turned into QJsonObjects with their columns (through column()) and any indexes. QJsonDocument
 * then writes the compact text. Optional members are left out instead of being written as false or
 * empty.
 */
#include "data/mcp/MCPSchemaJSON.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;

// Code-point order: UTF-16 order differs where surrogate pairs meet characters above U+D7FF.
bool precedes(const QString& a, const QString& b) {
    // toUcs4 joins each surrogate pair into one code point. U+FF61 then sorts before U+10000,
    // although its UTF-16 unit 0xFF61 is greater than the high surrogate 0xD800.
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

QJsonArray array(const QStringList& texts) {
    QJsonArray out;
    for (const QString& text : texts)
        out.append(text);
    return out;
}

} // namespace

QString MCPSchemaJSON::json(const CompletionSchema& schema,
                            const std::optional<QString>& schemaFilter) {
    QList<const CompletionSchema::Table*> kept;
    // The filter is lowered once here, and each table's schema is lowered for the comparison. With
    // no filter, every table is kept.
    const std::optional<QString> filter =
        schemaFilter ? std::optional<QString>(schemaFilter->toLower()) : std::nullopt;
    for (const CompletionSchema::Table& table : schema.tables())
        if (!filter || table.schema.toLower() == *filter)
            kept.append(&table);
    // The sort is stable, so tables with the same schema and name keep the index's order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
        if (a->schema != b->schema)
            return precedes(a->schema, b->schema);
        return precedes(a->name, b->name);
    });

    QJsonArray tables;
    for (const CompletionSchema::Table* table : kept) {
        QJsonObject object{{u"schema"_s, table->schema}, {u"name"_s, table->name}};
        QJsonArray columns;
        for (const CompletionSchema::Column& c : table->columns)
            columns.append(column(c));
        object.insert(u"columns"_s, columns);
        // "indexes" is omitted when a table has none, but "columns" is always written, even when
        // it is empty.
        if (!table->indexes.isEmpty()) {
            QJsonArray indexes;
            for (const CompletionSchema::Index& index : table->indexes)
                indexes.append(QJsonObject{{u"name"_s, index.name},
                                           {u"method"_s, index.method},
                                           {u"unique"_s, index.isUnique},
                                           {u"primary"_s, index.isPrimary},
                                           {u"columns"_s, array(index.columns)}});
            object.insert(u"indexes"_s, indexes);
        }
        tables.append(object);
    }
    // QJsonObject keeps its keys sorted, so the compact text has them in ascending order.
    const QByteArray text =
        QJsonDocument(QJsonObject{{u"tables"_s, tables}}).toJson(QJsonDocument::Compact);
    // When serialization yields no bytes, the answer falls back to an empty JSON object.
    return text.isEmpty() ? u"{}"_s : QString::fromUtf8(text);
}

QJsonObject MCPSchemaJSON::column(const CompletionSchema::Column& column) {
    QJsonObject object{{u"name"_s, column.name}, {u"type"_s, column.typeName}};
    // "primaryKey" appears only when true, and "foreignKey" only when a reference is set.
    if (column.isPrimaryKey)
        object.insert(u"primaryKey"_s, true);
    if (column.foreignKey)
        object.insert(u"foreignKey"_s, QJsonObject{{u"schema"_s, column.foreignKey->schema},
                                                   {u"table"_s, column.foreignKey->table},
                                                   {u"column"_s, column.foreignKey->column}});
    // An absent label list and an empty one both omit "enumLabels".
    if (column.enumLabels && !column.enumLabels->isEmpty())
        object.insert(u"enumLabels"_s, array(*column.enumLabels));
    return object;
}

} // namespace vorn
