#pragma once

#include "core/CatalogRecords.h"
#include "core/Result.h"
#include "data/sql/RowIdentity.h"
#include "data/sql/SQLFragment.h"
#include "data/vector/VectorMetric.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// The nearest-neighbour statement behind "Find Similar Rows": the rows nearest to a source row's
// vector, the source row itself left out, each with its distance.
namespace SimilarRowsSQL {

class BuildError {
public:
    enum class Kind {
        unsupportedColumnType, // the column's type has no vector cast type (name())
        missingKeyValue,       // the source row has no value, or NULL, in key column name()
    };

    static BuildError unsupportedColumnType(QString typeName) {
        return {Kind::unsupportedColumnType, std::move(typeName)};
    }
    static BuildError missingKeyValue(QString column) {
        return {Kind::missingKeyValue, std::move(column)};
    }

    Kind kind() const { return kind_; }
    const QString& name() const { return name_; }
    QString userDescription() const;

    bool operator==(const BuildError&) const = default;

private:
    BuildError(Kind kind, QString name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    QString name_;
};

struct PreferredMetric {
    VectorMetric metric = VectorMetric::cosine;
    bool indexed = false; // an hnsw or ivfflat index on the column serves it
    bool operator==(const PreferredMetric&) const = default;
};

// "vector", "halfvec" or "sparsevec" for such a type name (modifier ignored: vector(1536));
// absent otherwise, bit included. A column is a vector column for the tools exactly when it has
// one.
std::optional<QString> castType(const QString& typeName);

// The metric of the column's first hnsw index with a dense-metric operator class, else of its
// first such ivfflat index; cosine, not indexed, when there is none.
PreferredMetric preferredMetric(const QString& columnName, const QString& typeName,
                                const QList<IndexInfo>& indexes);

// "distance", or with as many leading underscores as needed to differ from every column.
QString distanceAlias(const QStringList& existingColumns);

// $1 is the source vector; the key values follow as $2, $3, ... keyValues maps a key column's
// name to the source row's value as text (absent for NULL). Every value comes back as text.
Result<SQLFragment, BuildError> query(const QString& schema, const QString& table,
                                      const QList<ColumnInfo>& columns,
                                      const ColumnInfo& vectorColumn, const QString& vectorText,
                                      VectorMetric metric, const RowIdentity& identity,
                                      const QHash<QString, std::optional<QString>>& keyValues,
                                      int limit);

} // namespace SimilarRowsSQL
} // namespace vorn
