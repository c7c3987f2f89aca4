#include "app/vector/VectorQueryModel.h"

#include "app/workspace/WorkspaceModel.h"
#include "core/SQLIdentifier.h"
#include "data/grid/VectorValue.h"

namespace vorn {

namespace {

template <class T> bool assign(T& stored, T value) {
    if (stored == value)
        return false;
    stored = std::move(value);
    return true;
}

// A whole decimal number with an optional sign and nothing else.
std::optional<qint64> strictInteger(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool sign = i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'));
        if (!sign && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

VectorQueryModel::VectorQueryModel(WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {}

WorkspaceModel* VectorQueryModel::workspace() const {
    return workspace_;
}

#define VORN_SETTER(name, member, type)                                                            \
    void VectorQueryModel::name(type value) {                                                      \
        if (assign(member, std::move(value)))                                                      \
            emit changed();                                                                        \
    }

VORN_SETTER(setRelation, relation_, std::optional<RelationInfo>)
VORN_SETTER(setVectorColumns, vectorColumns_, QList<ColumnInfo>)
VORN_SETTER(setLimit, limit_, qint64)
VORN_SETTER(setReturnColumns, returnColumns_, QSet<QString>)
VORN_SETTER(setAllColumns, allColumns_, QList<ColumnInfo>)
VORN_SETTER(setValidationError, validationError_, std::optional<QString>)
VORN_SETTER(setIndexNote, indexNote_, std::optional<QString>)

#undef VORN_SETTER

// A note about another column or metric would be wrong: it follows them.
void VectorQueryModel::setSelectedColumn(std::optional<ColumnInfo> column) {
    if (!assign(selectedColumn_, std::move(column)))
        return;
    refreshIndexNote();
    emit changed();
}

void VectorQueryModel::setMetric(VectorMetric metric) {
    if (!assign(metric_, metric))
        return;
    refreshIndexNote();
    emit changed();
}

void VectorQueryModel::setQueryVector(const QString& text) {
    if (assign(queryVector_, text))
        emit changed();
}

void VectorQueryModel::configure(const RelationInfo& relation, const QList<ColumnInfo>& columns,
                                 const PGTypeMap& typeMap) {
    setRelation(relation);
    setAllColumns(columns);
    QList<ColumnInfo> vectors;
    for (const ColumnInfo& column : columns)
        if (typeMap.kind(column.typeOID) == PGTypeKind::vector)
            vectors.append(column);
    setVectorColumns(vectors);
    setSelectedColumn(vectors.isEmpty() ? std::nullopt : std::optional<ColumnInfo>(vectors[0]));
    QSet<QString> names;
    for (const ColumnInfo& column : columns.mid(0, 4))
        names.insert(column.name);
    setReturnColumns(names);
}

QList<VectorMetric> VectorQueryModel::availableMetrics() const {
    if (!selectedColumn_)
        return {};
    const bool extended = workspace_ && workspace_->capabilities() &&
                          workspace_->capabilities()->pgvectorSupportsExtendedTypes();
    return vectorMetrics(selectedColumn_->typeName, extended);
}

std::optional<qint64> VectorQueryModel::expectedDimensions() const {
    if (!selectedColumn_)
        return std::nullopt;
    const QString& type = selectedColumn_->typeName;
    const qsizetype open = type.indexOf(QLatin1Char('('));
    const qsizetype close = type.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    return strictInteger(QStringView(type).mid(open + 1, close - open - 1));
}

std::optional<QString> VectorQueryModel::statement(const QString& vector,
                                                   const QString& limit) const {
    if (!relation_ || !selectedColumn_)
        return std::nullopt;
    QStringList selected;
    for (const ColumnInfo& column : allColumns_)
        if (returnColumns_.contains(column.name))
            selected.append(SQLIdentifier::quote(column.name));
    const QString selectList =
        selected.isEmpty() ? QStringLiteral("*") : selected.join(QStringLiteral(", "));
    const QString column = SQLIdentifier::quote(selectedColumn_->name);
    const QString distance = column + QLatin1Char(' ') + sqlOperator(metric_) + QLatin1Char(' ') +
                             vector + QStringLiteral("::") + selectedColumn_->typeName;
    // A row without a vector has no distance: it is no neighbour, and without the condition
    // such rows would fill the result once the limit passes the rows that have one.
    return QStringList{
        QStringLiteral("SELECT ") + selectList + QLatin1Char(','),
        QStringLiteral("       (") + distance + QStringLiteral(")::float8 AS distance"),
        QStringLiteral("FROM ") + SQLIdentifier::qualified(relation_->schema, relation_->name),
        QStringLiteral("WHERE ") + column + QStringLiteral(" IS NOT NULL"),
        QStringLiteral("ORDER BY ") + distance,
        QStringLiteral("LIMIT ") + limit + QStringLiteral("::int"),
    }
        .join(QLatin1Char('\n'));
}

std::optional<QString> VectorQueryModel::generatedSQL() const {
    return statement(QStringLiteral("$1"), QStringLiteral("$2"));
}

std::optional<QString> VectorQueryModel::inlinedSQL(const Input& input) const {
    QString literal = input.vector;
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return statement(QLatin1Char('\'') + literal + QLatin1Char('\''), QString::number(input.limit));
}

void VectorQueryModel::updateIndexNote(const QList<IndexInfo>& indexes) {
    indexes_ = indexes;
    refreshIndexNote();
}

void VectorQueryModel::refreshIndexNote() {
    if (!indexes_)
        return;
    const QList<IndexInfo>& indexes = *indexes_;
    if (!selectedColumn_) {
        setIndexNote(std::nullopt);
        return;
    }
    QList<IndexInfo> vectorIndexes;
    for (const IndexInfo& index : indexes)
        if (index.method == QLatin1String("hnsw") || index.method == QLatin1String("ivfflat"))
            vectorIndexes.append(index);
    if (vectorIndexes.isEmpty()) {
        setIndexNote(QStringLiteral("No vector index on this table — the query will use an exact "
                                    "(sequential) scan."));
        return;
    }
    const QString& column = selectedColumn_->name;
    const QString operatorClassName = operatorClass(metric_, selectedColumn_->typeName);
    for (const IndexInfo& index : vectorIndexes) {
        const bool coversColumn =
            index.definition.contains(QLatin1Char('(') + column + QLatin1Char(' ')) ||
            index.columns.contains(column);
        if (index.operatorClasses.contains(operatorClassName) && coversColumn) {
            setIndexNote(index.method.toUpper() + QStringLiteral(" index “") + index.name +
                         QStringLiteral("” matches this metric (") + operatorClassName +
                         QStringLiteral(")."));
            return;
        }
    }
    setIndexNote(QStringLiteral("Vector index exists but none matches operator class ") +
                 operatorClassName + QStringLiteral(" — this query will not use it."));
}

std::optional<VectorQueryModel::Input> VectorQueryModel::validate() {
    setValidationError(std::nullopt);
    const auto parsed = VectorValue::parse(queryVector_, expectedDimensions());
    if (!parsed) {
        setValidationError(QStringLiteral("Invalid vector: ") + parsed.error().userDescription());
        return std::nullopt;
    }
    if (limit_ < 1 || limit_ > maxLimit) {
        setValidationError(QStringLiteral("Limit must be between 1 and 10 000."));
        return std::nullopt;
    }
    return Input{parsed->pgLiteral(), limit_};
}

} // namespace vorn
