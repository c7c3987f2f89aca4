#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace vorn {

// What the system catalogs say a database holds. Plain values, made with every field given,
// compared and hashed over all fields.

struct DatabaseInfo {
    QString name;
    QString owner;
    bool isTemplate = false;
    bool canConnect = false;

    const QString& id() const { return name; }
    bool operator==(const DatabaseInfo&) const = default;
};

struct SchemaInfo {
    QString name;
    QString owner;
    bool isSystem = false; // pg_catalog, information_schema or a name starting with "pg_"

    const QString& id() const { return name; }
    bool operator==(const SchemaInfo&) const = default;
};

// pg_class.relkind, as far as the sidebar shows relations.
enum class RelationKind { table, partitionedTable, view, materializedView, foreignTable, sequence };

QString rawValue(RelationKind kind); // the relkind letter: "r", "p", "v", "m", "f", "S"
QString label(RelationKind kind);    // "Table", "Partitioned Table", ...
std::optional<RelationKind> relationKindFromRawValue(QStringView text);
const std::array<RelationKind, 6>& allRelationKinds();

// A relation's identity: the (schema, name) pair. Compared and hashed as the pair, so schema
// "a.b" with name "c" and schema "a" with name "b.c" stay apart although both read "a.b.c".
struct RelationID {
    QString schema;
    QString name;

    // "schema.name", unquoted: for display only.
    QString text() const { return schema + QLatin1Char('.') + name; }
    bool operator==(const RelationID&) const = default;
};

struct RelationInfo {
    quint32 oid = 0;
    QString schema;
    QString name;
    RelationKind kind = RelationKind::table;
    QString owner;
    std::optional<QString> comment;
    qint64 estimatedRowCount = 0; // the server's stored estimate; may be negative
    // Table, indexes and TOAST together. Absent when read with the relation list: the server
    // looks at every file of every relation for it (seconds on a large database), so it is read
    // for one relation at a time, when shown.
    std::optional<qint64> totalSizeBytes;
    bool isPartition = false;
    bool hasRowLevelSecurity = false;

    RelationID id() const { return {schema, name}; }
    bool operator==(const RelationInfo&) const = default;
};

struct ColumnInfo {
    qint64 position = 0; // attribute number from 1; dropped columns leave gaps
    QString name;
    quint32 typeOID = 0;
    QString typeName; // as the server formats it, with modifiers
    bool isNullable = true;
    std::optional<QString> defaultExpression;
    bool isIdentity = false;
    std::optional<QString> identityKind; // "a" (always) or "d" (by default)
    bool isGenerated = false;
    std::optional<QString> comment;

    const QString& id() const { return name; }
    bool operator==(const ColumnInfo&) const = default;
};

// pg_constraint.contype.
enum class ConstraintKind { primaryKey, unique, foreignKey, check, exclusion, notNull };

QString rawValue(ConstraintKind kind); // "p", "u", "f", "c", "x", "n"
QString label(ConstraintKind kind);    // "PRIMARY KEY", "UNIQUE", ...
std::optional<ConstraintKind> constraintKindFromRawValue(QStringView text);

struct ConstraintInfo {
    QString name;
    ConstraintKind kind = ConstraintKind::check;
    QStringList columns; // in key order
    QString definition;
    std::optional<QString> referencedTable; // "schema.table", unquoted; foreign keys only
    bool isDeferrable = false;
    bool isValidated = true;

    const QString& id() const { return name; }
    bool operator==(const ConstraintInfo&) const = default;
};

// pg_constraint.confdeltype / confupdtype.
enum class ForeignKeyAction { noAction, restrict, cascade, setNull, setDefault };

QString rawValue(ForeignKeyAction action); // "a", "r", "c", "n", "d"
QString label(ForeignKeyAction action);    // "NO ACTION", "RESTRICT", ...
std::optional<ForeignKeyAction> foreignKeyActionFromRawValue(QStringView text);

struct ForeignKeyInfo {
    QString fromSchema;
    QString fromTable;
    QStringList fromColumns;
    QString toSchema;
    QString toTable;
    QStringList toColumns; // pairs with fromColumns by position
    QString constraintName;
    ForeignKeyAction onDelete = ForeignKeyAction::noAction;
    ForeignKeyAction onUpdate = ForeignKeyAction::noAction;
    bool referencingNotNull = false;
    bool uniqueCovered = false; // a unique non-partial index has exactly the referencing columns

    bool operator==(const ForeignKeyInfo&) const = default;
};

struct IndexInfo {
    QString name;
    QString method;
    bool isUnique = false;
    bool isPrimary = false;
    bool isPartial = false;
    QString definition;
    QStringList columns; // key columns (or expression text); included columns are not listed
    qint64 sizeBytes = 0;
    QStringList operatorClasses; // one per key column

    const QString& id() const { return name; }
    bool operator==(const IndexInfo&) const = default;
};

struct TriggerInfo {
    QString name;
    QString definition;
    bool isEnabled = true;

    const QString& id() const { return name; }
    bool operator==(const TriggerInfo&) const = default;
};

struct PolicyInfo {
    QString name;
    QString command;   // "ALL", "SELECT", "INSERT", "UPDATE" or "DELETE"
    QStringList roles; // the single entry "public" stands for every role
    std::optional<QString> usingExpression;
    std::optional<QString> checkExpression;
    bool isPermissive = true;

    const QString& id() const { return name; }
    bool operator==(const PolicyInfo&) const = default;
};

// A routine's identity: schema, name and identity arguments, compared as parts so that dots
// inside names cannot make two routines look alike.
struct RoutineID {
    QString schema;
    QString name;
    QString argumentTypes;

    // "schema.name(arguments)", unquoted: for display only.
    QString text() const;
    bool operator==(const RoutineID&) const = default;
};

struct RoutineInfo {
    QString schema;
    QString name;
    QString kind;          // "function", "procedure", "aggregate" or "window"
    QString argumentTypes; // identity argument list as the server prints it
    QString returnType;    // empty when the routine has none
    QString language;

    RoutineID id() const { return {schema, name, argumentTypes}; }
    bool operator==(const RoutineInfo&) const = default;
};

struct SequenceDetail {
    std::optional<qint64> lastValue; // absent when the server reports none
    qint64 startValue = 0;
    qint64 increment = 0;
    qint64 minValue = 0;
    qint64 maxValue = 0;
    qint64 cacheSize = 0;
    bool cycles = false;

    bool operator==(const SequenceDetail&) const = default;
};

struct ExtensionInfo {
    QString name;
    QString version;
    QString schema;
    std::optional<QString> comment;

    const QString& id() const { return name; }
    bool operator==(const ExtensionInfo&) const = default;
};

size_t qHash(const DatabaseInfo& value, size_t seed = 0) noexcept;
size_t qHash(const SchemaInfo& value, size_t seed = 0) noexcept;
size_t qHash(RelationKind value, size_t seed = 0) noexcept;
size_t qHash(const RelationID& value, size_t seed = 0) noexcept;
size_t qHash(const RelationInfo& value, size_t seed = 0) noexcept;
size_t qHash(const ColumnInfo& value, size_t seed = 0) noexcept;
size_t qHash(ConstraintKind value, size_t seed = 0) noexcept;
size_t qHash(const ConstraintInfo& value, size_t seed = 0) noexcept;
size_t qHash(ForeignKeyAction value, size_t seed = 0) noexcept;
size_t qHash(const ForeignKeyInfo& value, size_t seed = 0) noexcept;
size_t qHash(const IndexInfo& value, size_t seed = 0) noexcept;
size_t qHash(const TriggerInfo& value, size_t seed = 0) noexcept;
size_t qHash(const PolicyInfo& value, size_t seed = 0) noexcept;
size_t qHash(const RoutineID& value, size_t seed = 0) noexcept;
size_t qHash(const RoutineInfo& value, size_t seed = 0) noexcept;
size_t qHash(const SequenceDetail& value, size_t seed = 0) noexcept;
size_t qHash(const ExtensionInfo& value, size_t seed = 0) noexcept;

} // namespace vorn
