/*
 * Maps the three catalog enums to their catalog letters and display labels through fixed tables,
 * parses letters back, and hashes every catalog record over all of its fields. Each table lists
 * cases, letters and labels in the order the enum declares them, so an enumerator's integer value
 * is its index in all three arrays. Record hashes chain field by field from the seed, over the
 * same fields the defaulted operator== compares, so equal records hash alike.
 */
#include "core/CatalogRecords.h"

#include <QHashFunctions>

namespace vorn {

namespace {

// rawOf and labelOf index the arrays by the enum's integer value, which relies on the arrays
// following the enum's declaration order.
template <class Enum, size_t N> struct EnumText {
    std::array<Enum, N> cases;
    std::array<const char*, N> raw;
    std::array<const char*, N> labels;

    QString rawOf(Enum value) const { return QLatin1String(raw[static_cast<size_t>(value)]); }
    QString labelOf(Enum value) const { return QLatin1String(labels[static_cast<size_t>(value)]); }
    // fromRaw is a linear, exact and case-sensitive scan. For relations, "S" gives sequence, while
    // "s" or empty text gives nullopt.
    std::optional<Enum> fromRaw(QStringView text) const {
        for (size_t i = 0; i < N; ++i) {
            if (text == QLatin1String(raw[i]))
                return cases[i];
        }
        return std::nullopt;
    }
};

// This order must match RelationKind's declaration, because rawOf indexes by the enumerator's
// value. allRelationKinds also returns this array as it stands.
constexpr EnumText<RelationKind, 6> relationKinds{
    {RelationKind::table, RelationKind::partitionedTable, RelationKind::view,
     RelationKind::materializedView, RelationKind::foreignTable, RelationKind::sequence},
    {"r", "p", "v", "m", "f", "S"},
    {"Table", "Partitioned Table", "View", "Materialized View", "Foreign Table", "Sequence"},
};

constexpr EnumText<ConstraintKind, 6> constraintKinds{
    {ConstraintKind::primaryKey, ConstraintKind::unique, ConstraintKind::foreignKey,
     ConstraintKind::check, ConstraintKind::exclusion, ConstraintKind::notNull},
    {"p", "u", "f", "c", "x", "n"},
    {"PRIMARY KEY", "UNIQUE", "FOREIGN KEY", "CHECK", "EXCLUDE", "NOT NULL"},
};

constexpr EnumText<ForeignKeyAction, 5> foreignKeyActions{
    {ForeignKeyAction::noAction, ForeignKeyAction::restrict, ForeignKeyAction::cascade,
     ForeignKeyAction::setNull, ForeignKeyAction::setDefault},
    {"a", "r", "c", "n", "d"},
    {"NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT"},
};

// Chains the hashes of all fields; an absent optional hashes differently from any value.
template <class T> size_t hashOne(const T& value, size_t seed) {
    using ::qHash;
    return qHash(value, seed);
}
template <class T> size_t hashOne(const std::optional<T>& value, size_t seed) {
    using ::qHash;
    // Presence is hashed first and the value only when present, so an optional record field picks
    // this overload over the plain one.
    seed = qHash(value.has_value(), seed);
    return value ? qHash(*value, seed) : seed;
}
template <class... Fields> size_t hashAll(size_t seed, const Fields&... fields) {
    ((seed = hashOne(fields, seed)), ...);
    return seed;
}

} // namespace

QString rawValue(RelationKind kind) {
    return relationKinds.rawOf(kind);
}
QString label(RelationKind kind) {
    return relationKinds.labelOf(kind);
}
std::optional<RelationKind> relationKindFromRawValue(QStringView text) {
    return relationKinds.fromRaw(text);
}
// Returns a reference to the static table, in declaration order, valid for the whole program.
const std::array<RelationKind, 6>& allRelationKinds() {
    return relationKinds.cases;
}

QString rawValue(ConstraintKind kind) {
    return constraintKinds.rawOf(kind);
}
QString label(ConstraintKind kind) {
    return constraintKinds.labelOf(kind);
}
std::optional<ConstraintKind> constraintKindFromRawValue(QStringView text) {
    return constraintKinds.fromRaw(text);
}

QString rawValue(ForeignKeyAction action) {
    return foreignKeyActions.rawOf(action);
}
QString label(ForeignKeyAction action) {
    return foreignKeyActions.labelOf(action);
}
std::optional<ForeignKeyAction> foreignKeyActionFromRawValue(QStringView text) {
    return foreignKeyActions.fromRaw(text);
}

// For example, schema "public", name "f" and argumentTypes "integer" give "public.f(integer)".
QString RoutineID::text() const {
    return schema + QLatin1Char('.') + name + QLatin1Char('(') + argumentTypes + QLatin1Char(')');
}

size_t qHash(const DatabaseInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.owner, v.isTemplate, v.canConnect);
}
size_t qHash(const SchemaInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.owner, v.isSystem);
}
size_t qHash(RelationKind v, size_t seed) noexcept {
    // The enums hash through their catalog letter, as text, not through their integer value.
    return qHash(rawValue(v), seed);
}
size_t qHash(const RelationID& v, size_t seed) noexcept {
    return hashAll(seed, v.schema, v.name);
}
size_t qHash(const RelationInfo& v, size_t seed) noexcept {
    // Lists every RelationInfo field, including the optionals comment and totalSizeBytes, matching
    // the defaulted operator==.
    return hashAll(seed, v.oid, v.schema, v.name, v.kind, v.owner, v.comment, v.estimatedRowCount,
                   v.totalSizeBytes, v.isPartition, v.hasRowLevelSecurity);
}
size_t qHash(const ColumnInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.position, v.name, v.typeOID, v.typeName, v.isNullable,
                   v.defaultExpression, v.isIdentity, v.identityKind, v.isGenerated, v.comment);
}
size_t qHash(ConstraintKind v, size_t seed) noexcept {
    return qHash(rawValue(v), seed);
}
size_t qHash(const ConstraintInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.kind, v.columns, v.definition, v.referencedTable, v.isDeferrable,
                   v.isValidated);
}
size_t qHash(ForeignKeyAction v, size_t seed) noexcept {
    return qHash(rawValue(v), seed);
}
size_t qHash(const ForeignKeyInfo& v, size_t seed) noexcept {
    // All eleven ForeignKeyInfo fields are chained. The actions hash through their letters via the
    // enum overload.
    return hashAll(seed, v.fromSchema, v.fromTable, v.fromColumns, v.toSchema, v.toTable,
                   v.toColumns, v.constraintName, v.onDelete, v.onUpdate, v.referencingNotNull,
                   v.uniqueCovered);
}
size_t qHash(const IndexInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.method, v.isUnique, v.isPrimary, v.isPartial, v.definition,
                   v.columns, v.sizeBytes, v.operatorClasses);
}
size_t qHash(const TriggerInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.definition, v.isEnabled);
}
size_t qHash(const PolicyInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.command, v.roles, v.usingExpression, v.checkExpression,
                   v.isPermissive);
}
size_t qHash(const RoutineID& v, size_t seed) noexcept {
    return hashAll(seed, v.schema, v.name, v.argumentTypes);
}
size_t qHash(const RoutineInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.schema, v.name, v.kind, v.argumentTypes, v.returnType, v.language);
}
size_t qHash(const SequenceDetail& v, size_t seed) noexcept {
    // lastValue is optional, so a sequence with no reported last value hashes apart from one whose
    // last value is present.
    return hashAll(seed, v.lastValue, v.startValue, v.increment, v.minValue, v.maxValue,
                   v.cacheSize, v.cycles);
}
size_t qHash(const ExtensionInfo& v, size_t seed) noexcept {
    return hashAll(seed, v.name, v.version, v.schema, v.comment);
}

} // namespace vorn
