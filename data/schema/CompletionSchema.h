#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace vorn {

// The index of a database's tables, columns, indexes and foreign-key links that completion
// searches. Built once from catalog records, then an immutable value that is cheap to copy and
// safe to share between threads.
class CompletionSchema {
public:
    // The ranking bonus of a table's schema: public first, the system schemas last.
    static int schemaBonus(const QString& schema);

    struct ForeignKey {
        QString schema;
        QString table;
        QString column;
        friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
    };

    struct Column {
        QString name;
        QString typeName;
        bool isPrimaryKey = false;
        std::optional<QStringList> enumLabels;
        std::optional<ForeignKey> foreignKey;
        friend bool operator==(const Column&, const Column&) = default;
    };

    struct Index {
        QString name;
        QString method;
        bool isUnique = false;
        bool isPrimary = false;
        QStringList columns;
        friend bool operator==(const Index&, const Index&) = default;
    };

    struct Table {
        QString schema;
        QString name;
        QList<Column> columns;
        QList<Index> indexes;
        friend bool operator==(const Table&, const Table&) = default;
    };

    // A resolved single-column foreign key between two tables of the index (by position).
    struct FKEdge {
        int fromTable = 0;
        QString fromColumn;
        int toTable = 0;
        QString toColumn;
        friend bool operator==(const FKEdge&, const FKEdge&) = default;
    };

    CompletionSchema() : CompletionSchema(QList<Table>{}) {}
    // `searchPath` is the session's effective search path (its explicit schemas); when known,
    // a table of a schema outside it is inserted schema-qualified so the text runs as written.
    explicit CompletionSchema(QList<Table> tables,
                              std::optional<QStringList> searchPath = std::nullopt);

    // This index over `tables`, which may differ from its own tables only in their columns'
    // foreign keys and enum labels and in their indexes: the costly part, which hangs on the
    // names, columns and primary keys alone, is shared, not made again. Tables that differ in
    // more are indexed from scratch. Lets a reader start indexing before the rest is read.
    CompletionSchema withDetails(QList<Table> tables) const;

    const QList<Table>& tables() const { return tables_; }
    const std::optional<QStringList>& searchPath() const { return searchPath_; }
    // Whether an unqualified name of a table of `schema` finds that schema's table: pg_catalog
    // is always searched; every schema counts when the search path is unknown.
    bool isOnSearchPath(const QString& schema) const;
    // Distinct schema names, sorted by code point (so "Public" before "public").
    const QStringList& schemaNames() const { return schemaNames_; }
    // "schema.name", both lower-cased, to the table's position; the later table wins.
    const QHash<QString, int>& tableIndexByKey() const { return tableIndexByKey_; }
    // Lower-cased table name to the positions of every table of that name, in table order.
    const QHash<QString, QList<int>>& tableIndexesByName() const { return tableIndexesByName_; }
    // Positions without edges have no entry.
    const QHash<int, QList<FKEdge>>& fkEdgesFrom() const { return fkEdgesFrom_; }
    const QHash<int, QList<FKEdge>>& fkEdgesTo() const { return fkEdgesTo_; }

    // The table an unqualified name means: the only one of that name, else the one in schema
    // "public", else the first listed.
    std::optional<int> tableIndex(const QString& named) const;

    // Facts completion needs on every keystroke, worked out once when the index is built.
    struct ColumnEntry { // every column of every table, in table and column order
        int table = 0;
        int column = 0;
        int group = 0;
        QString insertText; // the name, double-quoted when it needs quotes
        // Copies of the column's own texts (shared, not duplicated), read in index order.
        QString name;
        QString typeName;
    };
    struct ColumnGroup {      // the columns sharing one (canonically equal) name
        qsizetype length = 0; // of the name, in user-perceived characters
        int rank = 0;         // position in name order: length, name, insert text
        bool printableAscii = true;
        // The member with the best schema bonus (the earliest on ties), without and with the
        // primary-key bonus of 30; entries index `columns`.
        int best = 0;
        int bestBonus = 0;
        int bestWithKey = 0;
        int bestWithKeyBonus = 0;
        // The texts of those two, kept here so that listing every name reads memory in order.
        struct Texts {
            QString name;
            QString insertText;
            QString typeName;
        };
        Texts bestTexts;
        Texts bestWithKeyTexts;
    };
    struct Derived {
        std::vector<ColumnEntry> columns;
        std::vector<ColumnGroup> groups;
        // The names of the groups back to back, so that scoring walks memory in order.
        QString groupNames;
        std::vector<qsizetype> groupNameStart; // one more than there are groups
        QStringView groupName(size_t g) const {
            return QStringView(groupNames)
                .sliced(groupNameStart[g], groupNameStart[g + 1] - groupNameStart[g]);
        }
        std::vector<int> firstColumnOfTable; // into `columns`
        QStringList tableInsertTexts;        // the table name as completion inserts it
        std::vector<int> tableSchemaBonus;
        // Position of each table's (name, insert text) in name order; equal pairs share one.
        std::vector<int> tableRank;
    };
    const Derived& derived() const { return *derived_; }
    // Type names of enumerated columns (those with labels), each once, in table and column order.
    const QStringList& enumTypeNames() const { return enumTypeNames_; }

private:
    std::shared_ptr<const Derived> derive() const;
    void linkForeignKeys();

    QList<Table> tables_;
    std::optional<QStringList> searchPath_;
    QStringList schemaNames_;
    QHash<QString, int> tableIndexByKey_;
    QHash<QString, QList<int>> tableIndexesByName_;
    QHash<int, QList<FKEdge>> fkEdgesFrom_;
    QHash<int, QList<FKEdge>> fkEdgesTo_;
    QStringList enumTypeNames_;
    std::shared_ptr<const Derived> derived_;
};

} // namespace vorn
