/*
 * Turns a column's catalog details and a source row into a nearest-neighbour SELECT with its
 * parameters. castType decides whether the column can be searched at all, and preferredMetric
 * suggests a metric from the column's indexes. query assembles the statement, naming the extra
 * column with distanceAlias, and returns a BuildError instead of SQL when the type or a key value
 * is unusable.
 */
#include "data/vector/SimilarRowsSQL.h"

#include "core/SQLIdentifier.h"
#include "data/text/Blanks.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vorn::SimilarRowsSQL {

QString BuildError::userDescription() const {
    switch (kind_) {
    case Kind::unsupportedColumnType:
        return u"The column type %1 is not a vector type."_s.arg(name_);
    case Kind::missingKeyValue:
        return u"The row has no value in its key column %1."_s.arg(SQLIdentifier::quote(name_));
    }
    return {};
}

std::optional<QString> castType(const QString& typeName) {
    // Only the text before the first parenthesis counts, so vector(1536) gives vector and bit(8)
    // gives absent.
    const qsizetype paren = typeName.indexOf(u'(');
    const QString base = trimBlanks(paren < 0 ? typeName : typeName.left(paren));
    if (base == u"vector" || base == u"halfvec" || base == u"sparsevec")
        return base;
    return std::nullopt;
}

PreferredMetric preferredMetric(const QString& columnName, const QString& /*typeName*/,
                                const QList<IndexInfo>& indexes) {
    static const QList<std::pair<QString, VectorMetric>> suffixes{
        {u"_l2_ops"_s, VectorMetric::l2},
        {u"_ip_ops"_s, VectorMetric::innerProduct},
        {u"_cosine_ops"_s, VectorMetric::cosine},
        {u"_l1_ops"_s, VectorMetric::l1},
    };
    // hnsw indexes first, then ivfflat, each in the given order; bit classes never decide.
    for (const QString& method : {u"hnsw"_s, u"ivfflat"_s}) {
        for (const IndexInfo& index : indexes) {
            if (index.method != method || !index.columns.contains(columnName))
                continue;
            for (const QString& operatorClass : index.operatorClasses) {
                // Within an index the operator classes are tried in order, and the first one
                // ending in any dense suffix wins; bit classes match none and are passed over.
                for (const auto& [suffix, metric] : suffixes) {
                    if (operatorClass.endsWith(suffix))
                        return {metric, true};
                }
            }
        }
    }
    // Cosine is the fallback when no hnsw or ivfflat index on the column has a dense class.
    return {VectorMetric::cosine, false};
}

QString distanceAlias(const QStringList& existingColumns) {
    QString alias = u"distance"_s;
    // Names are compared unquoted and case-sensitively; columns distance and _distance give
    // __distance.
    while (existingColumns.contains(alias))
        alias.prepend(u'_');
    return alias;
}

Result<SQLFragment, BuildError> query(const QString& schema, const QString& table,
                                      const QList<ColumnInfo>& columns,
                                      const ColumnInfo& vectorColumn, const QString& vectorText,
                                      VectorMetric metric, const RowIdentity& identity,
                                      const QHash<QString, std::optional<QString>>& keyValues,
                                      int limit) {
    const std::optional<QString> cast = castType(vectorColumn.typeName);
    if (!cast)
        return BuildError::unsupportedColumnType(vectorColumn.typeName);

    // The source vector is always parameter $1, so the key values appended below start at $2.
    SQLFragment fragment{{}, {vectorText}};
    const QString v = SQLIdentifier::quote(vectorColumn.name);
    // The same expression serves both the distance column and the ORDER BY; the cast lets the text
    // parameter meet the column's operator.
    const QString distance = v + u' ' + sqlOperator(metric) + u" $1::"_s + *cast;

    QStringList select;
    QStringList names;
    for (const ColumnInfo& column : columns) {
        const QString name = SQLIdentifier::quote(column.name);
        select.append(name + u"::text AS "_s + name);
        names.append(column.name);
    }
    select.append(u'(' + distance + u")::text AS "_s + SQLIdentifier::quote(distanceAlias(names)));

    QStringList conditions{v + u" IS NOT NULL"_s};
    QStringList comparisons;
    // The first key with no entry, or a NULL one, ends the build with an error, and the partly
    // built fragment is discarded.
    for (const QString& key : identity.keyColumns()) {
        const auto value = keyValues.constFind(key);
        if (value == keyValues.cend() || !value->has_value())
            return BuildError::missingKeyValue(key);
        fragment.parameters.append(*value);
        QString comparison =
            SQLIdentifier::quote(key) + u" = $"_s + QString::number(fragment.parameters.size());
        const auto column = std::find_if(columns.cbegin(), columns.cend(),
                                         [&](const ColumnInfo& c) { return c.name == key; });
        // Key values arrive as text; when the key is among the listed columns, its type name is
        // appended as a cast, otherwise the comparison is left uncast.
        if (column != columns.cend())
            comparison += u"::"_s + column->typeName;
        comparisons.append(comparison);
    }
    // With no key columns nothing excludes the source row; otherwise NOT (k1 = $2 AND k2 = $3)
    // drops the row matching every key.
    if (!comparisons.isEmpty())
        conditions.append(u"NOT ("_s + comparisons.join(u" AND "_s) + u')');

    fragment.sql = u"SELECT "_s + select.join(u", "_s) + u" FROM "_s +
                   SQLIdentifier::qualified(schema, table) + u" WHERE "_s +
                   conditions.join(u" AND "_s) + u" ORDER BY "_s + distance + u" LIMIT "_s +
                   QString::number(std::max(limit, 1));
    return fragment;
}

} // namespace vorn::SimilarRowsSQL
