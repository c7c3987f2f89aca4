#include "core/CatalogRecords.h"
#include "core/ServerCapabilities.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

using namespace vorn;

TEST(CatalogEnumerations, RawValuesAndLabels) {
    EXPECT_EQ(relationKindFromRawValue(u"S"), RelationKind::sequence);
    EXPECT_EQ(relationKindFromRawValue(u"s"), std::nullopt);
    EXPECT_EQ(relationKindFromRawValue(u""), std::nullopt);
    EXPECT_EQ(relationKindFromRawValue(u"rr"), std::nullopt);
    EXPECT_EQ(constraintKindFromRawValue(u"t"), std::nullopt);
    EXPECT_EQ(constraintKindFromRawValue(u""), std::nullopt);
    EXPECT_EQ(foreignKeyActionFromRawValue(u""), std::nullopt);
    EXPECT_EQ(foreignKeyActionFromRawValue(u"A"), std::nullopt);

    for (RelationKind kind : allRelationKinds())
        EXPECT_EQ(relationKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(allRelationKinds().front(), RelationKind::table);
    EXPECT_EQ(label(RelationKind::materializedView), "Materialized View");
    EXPECT_EQ(rawValue(RelationKind::partitionedTable), "p");

    for (const char* raw : {"p", "u", "f", "c", "x", "n"})
        EXPECT_EQ(rawValue(*constraintKindFromRawValue(QString::fromLatin1(raw))), raw);
    EXPECT_EQ(label(ConstraintKind::exclusion), "EXCLUDE");
    EXPECT_EQ(label(ConstraintKind::notNull), "NOT NULL");

    for (const char* raw : {"a", "r", "c", "n", "d"})
        EXPECT_EQ(rawValue(*foreignKeyActionFromRawValue(QString::fromLatin1(raw))), raw);
    EXPECT_EQ(label(ForeignKeyAction::setDefault), "SET DEFAULT");
    EXPECT_EQ(label(ForeignKeyAction::noAction), "NO ACTION");
}

namespace {

RelationInfo relation(const QString& schema, const QString& name) {
    return {16384, schema, name, RelationKind::table, "postgres", std::nullopt, -1,
            8192,  false,  false};
}

} // namespace

TEST(RelationInfo, IdentityKeepsSchemaAndNameApart) {
    const RelationInfo orders = relation("public", "orders");
    EXPECT_EQ(orders.id().text(), "public.orders");

    // Both read "a.b.c" but are different relations.
    const RelationInfo dottedSchema = relation("a.b", "c");
    const RelationInfo dottedName = relation("a", "b.c");
    EXPECT_EQ(dottedSchema.id().text(), dottedName.id().text());
    EXPECT_NE(dottedSchema.id(), dottedName.id());

    QHash<RelationID, int> selection;
    selection.insert(dottedSchema.id(), 1);
    selection.insert(dottedName.id(), 2);
    EXPECT_EQ(selection.size(), 2);
    EXPECT_EQ(selection.value(RelationID{"a.b", "c"}), 1);
}

TEST(RoutineInfo, IdentityIncludesArguments) {
    const RoutineInfo f{"public", "f", "function", "", "integer", "sql"};
    EXPECT_EQ(f.id().text(), "public.f()");
    const RoutineInfo g{"public", "f", "function", "integer, text", "void", "plpgsql"};
    EXPECT_EQ(g.id().text(), "public.f(integer, text)");
    EXPECT_NE(f.id(), g.id());
    EXPECT_NE((RoutineInfo{"a.b", "c", "function", "", "", "sql"}.id()),
              (RoutineInfo{"a", "b.c", "function", "", "", "sql"}.id()));
}

TEST(CatalogRecords, CompareAndHashOverAllFields) {
    const ColumnInfo column{1,     "id",         23,    "integer", false, "nextval('s'::regclass)",
                            false, std::nullopt, false, "the key"};
    ColumnInfo otherComment = column;
    otherComment.comment = std::nullopt;
    EXPECT_NE(column, otherComment);
    EXPECT_EQ(column, ColumnInfo(column));
    EXPECT_EQ(qHash(column), qHash(ColumnInfo(column)));
    EXPECT_EQ(column.id(), "id");

    QSet<ColumnInfo> columns{column, otherComment, column};
    EXPECT_EQ(columns.size(), 2);

    const ForeignKeyInfo fk{"public",
                            "orders",
                            {"customer_id"},
                            "public",
                            "customers",
                            {"id"},
                            "orders_customer_id_fkey",
                            ForeignKeyAction::cascade,
                            ForeignKeyAction::noAction,
                            true,
                            false};
    ForeignKeyInfo otherAction = fk;
    otherAction.onDelete = ForeignKeyAction::restrict;
    EXPECT_NE(fk, otherAction);
    EXPECT_EQ(qHash(fk), qHash(ForeignKeyInfo(fk)));

    const SequenceDetail fresh{std::nullopt, 1, 1, 1, 9223372036854775807LL, 1, false};
    SequenceDetail used = fresh;
    used.lastValue = 1;
    EXPECT_NE(fresh, used);
}

TEST(ServerCapabilities, MajorVersionDropsTheRemainder) {
    const auto major = [](qint64 number) {
        return ServerCapabilities{number, "PostgreSQL", {}}.majorVersion();
    };
    EXPECT_EQ(major(120000), 12);
    EXPECT_EQ(major(100000), 10);
    EXPECT_EQ(major(90624), 9);
    EXPECT_EQ(major(150004), 15);
}

TEST(ServerCapabilities, ExtensionsAndPgvectorVersions) {
    const auto withVector = [](const char* name, const char* version) {
        return ServerCapabilities{160000,
                                  "PostgreSQL 16",
                                  {{"plpgsql", "1.0", "pg_catalog", "PL/pgSQL procedural language"},
                                   {name, version, "public", std::nullopt}}};
    };
    const ServerCapabilities none{160000, "PostgreSQL 16", {}};
    EXPECT_FALSE(none.hasExtension("plpgsql"));
    EXPECT_FALSE(none.hasExtension(""));
    EXPECT_EQ(none.pgvectorVersion(), std::nullopt);
    EXPECT_FALSE(none.pgvectorSupportsExtendedTypes());

    EXPECT_TRUE(withVector("vector", "0.7.0").hasExtension("plpgsql"));
    EXPECT_FALSE(withVector("vector", "0.7.0").hasExtension("PLPGSQL"));
    EXPECT_EQ(withVector("vector", "0.5.1").pgvectorVersion(), QString("0.5.1"));
    EXPECT_EQ(withVector("Vector", "0.7.0").pgvectorVersion(), std::nullopt);
    EXPECT_FALSE(withVector("Vector", "0.7.0").pgvectorSupportsExtendedTypes());

    const std::vector<std::pair<const char*, bool>> versions{
        {"0.7.0", true},     {"0.6.2", false}, {"0.10.1", true}, {"1.0.0", true},
        {"0.8.0-rc1", true}, {"1", false},     {"", false},      {"0..7", true},
        {"x.0.7", true},     {"+0.+7", true},  {"0.-7", false},  {"0.99999999999999999999.7", true},
        {"0.6.9", false},    {"0.7", true},    {"abc", false},   {"0.+-7", false},
    };
    for (const auto& [version, supported] : versions)
        EXPECT_EQ(withVector("vector", version).pgvectorSupportsExtendedTypes(), supported)
            << version;
}
