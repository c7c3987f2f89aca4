/*
 * Tests the completion schema builder against a live PostgreSQL and is skipped unless
 * VORN_TEST_PG_PORT is set. The tests create objects under unique names, introspect them into
 * RelationInfo lists and build a CompletionSchema from those. They check the result by running the
 * completions' insert texts, by comparing it with a reference built one relation at a time, and by
 * making the builder's own sessions fail to connect. Each test drops what it created at the end.
 */
#include "app/workspace/CompletionSchemaBuilder.h"
#include "data/completion/SQLCompletionEngine.h"
#include "postgres/Introspector.h"
#include "support/WorkspaceTestSupport.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// A failed read is flagged but skipped, so the list may then be partial; sequences are left out.
QList<RelationInfo> relationsOf(DatabaseSession& session, const QStringList& schemas) {
    QList<RelationInfo> out;
    for (const QString& schema : schemas) {
        auto read = await(Introspector(session).relations(schema));
        EXPECT_TRUE(read.ok());
        if (read)
            for (const RelationInfo& r : read.value())
                if (r.kind != RelationKind::sequence)
                    out.append(r);
    }
    return out;
}

// The cursor is placed at the end of the text; the first completion of the given kind is returned,
// or none.
std::optional<Completion> firstOfKind(const QString& text, const CompletionSchema& schema,
                                      Completion::Kind kind) {
    for (const Completion& c : SQLCompletionEngine::completions({text, text.size()}, schema))
        if (c.kind == kind)
            return c;
    return std::nullopt;
}

} // namespace

// A table outside the session's search path is inserted with its schema, and so is a join
// suggestion to it: the texts run as inserted.
TEST(CompletionSchemaBuild, TablesOffTheSearchPathRunAsInserted) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = adminSession();
    const QString sales = uniqueName(QStringLiteral("sales"));
    const QString customers = uniqueName(QStringLiteral("customers"));
    // The new schema is not on the session's search path, while customers lives in public, which
    // is.
    run(*session, QStringLiteral("CREATE SCHEMA %1").arg(sales));
    run(*session, QStringLiteral("CREATE TABLE public.%1 (id int PRIMARY KEY)").arg(customers));
    run(*session, QStringLiteral("CREATE TABLE %1.orders (id int PRIMARY KEY, "
                                 "customer_id int REFERENCES public.%2)")
                      .arg(sales, customers));

    QList<RelationInfo> relations;
    // Only the two test tables are kept, so other objects in the database cannot change the
    // completions.
    for (const RelationInfo& r : relationsOf(*session, {QStringLiteral("public"), sales}))
        if (r.name == customers || r.schema == sales)
            relations.append(r);
    const auto schema = await(CompletionSchemaBuilder::build(*session, relations));
    ASSERT_TRUE(schema);
    ASSERT_TRUE(schema->searchPath());
    EXPECT_TRUE(schema->searchPath()->contains(QStringLiteral("public")));

    const auto table =
        firstOfKind(QStringLiteral("SELECT * FROM orde"), *schema, Completion::Kind::table);
    ASSERT_TRUE(table);
    // Since sales is off the search path, the table is inserted qualified, as "<sales>.orders".
    EXPECT_EQ(table->insertText, sales + QStringLiteral(".orders"));
    run(*session, QStringLiteral("SELECT * FROM ") + table->insertText);

    const QString joined = QStringLiteral("SELECT * FROM %1 c JOIN ").arg(customers);
    const auto join = firstOfKind(joined, *schema, Completion::Kind::joinClause);
    ASSERT_TRUE(join);
    // The join comes from the foreign key orders.customer_id to customers.id, with o as the alias
    // for the new table.
    EXPECT_EQ(join->insertText, sales + QStringLiteral(".orders o ON o.customer_id = c.id"));
    run(*session, joined + join->insertText);

    // The table on the search path stays bare, and the join back from the qualified one runs.
    const QString back = QStringLiteral("SELECT * FROM %1 o JOIN ").arg(table->insertText);
    const auto joinBack = firstOfKind(back, *schema, Completion::Kind::joinClause);
    ASSERT_TRUE(joinBack);
    // customers is on the search path, so the join back inserts it bare, followed by its alias.
    EXPECT_TRUE(joinBack->insertText.startsWith(customers + u' '));
    run(*session, back + joinBack->insertText);

    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(sales));
    run(*session, QStringLiteral("DROP TABLE public.%1").arg(customers));
}

namespace {

// By value: a range-for over the value of a temporary result would dangle.
template <class T> T valueOf(SessionResult<T> result) {
    // A failed read is recorded and yields an empty T, so the comparison still runs and reports
    // the difference.
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : T{};
}

// The build as done one relation at a time: three reads per relation.
QList<CompletionSchema::Table> tablesReadOneByOne(DatabaseSession& session,
                                                  const QList<RelationInfo>& relations) {
    const Introspector reader(session);
    // Each referencing column maps from "schema.table.column" to the column it references.
    // Multi-column keys pair columns by position, up to the shorter list: (pa, pb) to (a, "B.b")
    // gives child.pa to a and child.pb to "B.b".
    QHash<QString, CompletionSchema::ForeignKey> targets;
    for (const ForeignKeyInfo& key : valueOf(await(reader.foreignKeys())))
        for (qsizetype i = 0; i < std::min(key.fromColumns.size(), key.toColumns.size()); ++i)
            targets.insert(key.fromSchema + u'.' + key.fromTable + u'.' + key.fromColumns[i],
                           {key.toSchema, key.toTable, key.toColumns[i]});
    QList<CompletionSchema::Table> tables;
    for (const RelationInfo& relation : relations) {
        QStringList primaryKey;
        // The columns of the first primary key constraint found; they stay empty when the relation
        // has none.
        for (const ConstraintInfo& c : valueOf(await(reader.constraints(relation.oid))))
            if (c.kind == ConstraintKind::primaryKey) {
                primaryKey = c.columns;
                break;
            }
        CompletionSchema::Table table{relation.schema, relation.name, {}, {}};
        for (const ColumnInfo& column : valueOf(await(reader.columns(relation.oid)))) {
            std::optional<QStringList> labels;
            // Labels are read only for enumerated types and kept only when there is at least one,
            // so the column of the empty enum gets none.
            if (session.typeMap().kind(column.typeOID) == PGTypeKind::enumerated)
                if (auto read = valueOf(await(reader.enumLabels(column.typeOID))); !read.isEmpty())
                    labels = read;
            const QString key = relation.schema + u'.' + relation.name + u'.' + column.name;
            table.columns.append(
                {column.name, column.typeName, primaryKey.contains(column.name), labels,
                 targets.contains(key) ? std::optional(targets.value(key)) : std::nullopt});
        }
        for (const IndexInfo& index : valueOf(await(reader.indexes(relation.oid))))
            table.indexes.append(
                {index.name, index.method, index.isUnique, index.isPrimary, index.columns});
        tables.append(table);
    }
    return tables;
}

} // namespace

TEST(CompletionSchemaBuild, SetBasedReadsBuildWhatPerRelationReadsBuild) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = adminSession();
    const QString schema = uniqueName(QStringLiteral("cs")) + QStringLiteral(".dö\"t");
    // The schema name holds a dot, a non-ASCII letter and a quote to test quoting: the quote is
    // doubled and the whole wrapped, so a"b becomes "a""b".
    const QString s = QLatin1Char('"') + QString(schema).replace("\"", "\"\"") + QLatin1Char('"');
    for (const QString& sql : {
             QStringLiteral("CREATE SCHEMA %1"),
             QStringLiteral("CREATE TYPE %1.mood AS ENUM ('happy', 'sad')"),
             QStringLiteral("CREATE TYPE %1.empty_mood AS ENUM ()"),
             QStringLiteral("CREATE TABLE %1.\"Parent\" (a int, \"B.b\" int, note text, "
                            "PRIMARY KEY (a, \"B.b\"))"),
             QStringLiteral("CREATE TABLE %1.child (id serial PRIMARY KEY, pa int, pb int, "
                            "m %1.mood, e %1.empty_mood, \"naïve\" text, gone int, "
                            "FOREIGN KEY (pa, pb) REFERENCES %1.\"Parent\" (a, \"B.b\"))"),
             QStringLiteral("CREATE INDEX ON %1.child (lower(\"naïve\"), pa)"),
             QStringLiteral("CREATE UNIQUE INDEX partial ON %1.child (pb) WHERE pb > 0"),
             QStringLiteral("ALTER TABLE %1.child DROP COLUMN gone"),
             QStringLiteral("CREATE TABLE %1.part (k int PRIMARY KEY) PARTITION BY RANGE (k)"),
             QStringLiteral("CREATE TABLE %1.part_1 PARTITION OF %1.part FOR VALUES FROM (0) "
                            "TO (10)"),
             QStringLiteral("CREATE TABLE %1.refs (k int REFERENCES %1.part, "
                            "c int REFERENCES %1.child)"),
             QStringLiteral("CREATE VIEW %1.v AS SELECT id, m FROM %1.child"),
             QStringLiteral("CREATE MATERIALIZED VIEW %1.mv AS SELECT 1 AS one"),
             QStringLiteral("CREATE TABLE %1.bare ()"),
         })
        run(*session, sql.arg(s));

    // Connected after the fixture, so its type map knows the enumerated types.
    auto reading = adminSession();
    const QList<RelationInfo> relations = relationsOf(*reading, {schema});
    // Eight relations: Parent, child, part, part_1, refs, v, mv and bare; the types are not
    // relations and the sequence made by serial is dropped.
    ASSERT_EQ(relations.size(), 8);
    const auto built = await(CompletionSchemaBuilder::build(*reading, relations));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->tables(), tablesReadOneByOne(*reading, relations));
    // The foreign keys read on a session of their own, beside the rest, give the same tables.
    auto keys = adminSession();
    // The fourth argument is the session the foreign keys are read on; the third is left at its
    // default.
    const auto beside = await(CompletionSchemaBuilder::build(*reading, relations, {}, keys.get()));
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->tables(), built->tables());
    // Every kind of record is there to compare.
    const auto& child = built->tables()[2];
    ASSERT_EQ(child.name, "child");
    // Columns run id, pa, pb, m, so index 3 is the enum column m.
    EXPECT_EQ(child.columns[3].enumLabels, (QStringList{"happy", "sad"}));
    EXPECT_TRUE(child.columns[0].isPrimaryKey);
    // Three indexes: the primary key, the expression index and the partial unique one.
    EXPECT_EQ(child.indexes.size(), 3);
    // pb, at index 2, pairs with "B.b" in the composite key.
    EXPECT_EQ(child.columns[2].foreignKey, (CompletionSchema::ForeignKey{schema, "Parent", "B.b"}));

    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(s));
}

// The builder reads the foreign keys on a second session of its own; when that one cannot
// connect, the first reads them too and the schema is published all the same. When the first
// cannot connect, nothing is published and the second is closed.
TEST(CompletionSchemaBuild, ASecondSessionThatFailsToConnectIsDoneWithout) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = adminSession();
    const QString name = uniqueName(QStringLiteral("keyed"));
    run(*session, QStringLiteral("CREATE TABLE public.%1 (id int PRIMARY KEY, "
                                 "parent int REFERENCES public.%1)")
                      .arg(name));
    QList<RelationInfo> relations;
    for (const RelationInfo& r : relationsOf(*session, {QStringLiteral("public")}))
        if (r.name == name)
            relations.append(r);
    ASSERT_EQ(relations.size(), 1);

    // With 2 the builder's second connection (for foreign keys) gets a wrong password; with 1 the
    // first does.
    for (const int failing : {2, 1}) {
        SCOPED_TRACE(failing);
        int opened = 0;
        std::vector<std::shared_ptr<PostgresSession>> made;
        CompletionSchemaBuilder builder(
            [&]() -> QCoro::Task<Result<EstablishedSession, ConnectError>> {
                // opened counts connection attempts, so only the attempt whose number equals
                // failing uses the wrong password.
                const bool fails = ++opened == failing;
                auto side = std::make_shared<PostgresSession>(
                    postgresTestConfig(), fails ? QStringLiteral("wrong") : postgresTestPassword());
                made.push_back(side);
                auto connected = co_await side->connect();
                if (!connected)
                    co_return ConnectError(connected.error());
                co_return EstablishedSession{side, nullptr};
            });
        builder.rebuild(relations);
        ASSERT_TRUE(waitUntil([&] { return !builder.isBuilding(); }));
        // Waiting until building stops is not enough: finishBuilds is awaited too, so the closing
        // of sessions has finished before the checks below.
        await(builder.finishBuilds());
        // Both connections are tried in either case.
        EXPECT_EQ(opened, 2);
        // Every session made is closed afterwards, the failed one included.
        for (const auto& side : made)
            EXPECT_FALSE(side->status().isConnected());
        if (failing == 2) {
            ASSERT_TRUE(builder.schema());
            ASSERT_EQ(builder.schema()->tables().size(), 1);
            // The second column, parent, references id in the same table.
            EXPECT_EQ(builder.schema()->tables()[0].columns[1].foreignKey,
                      (CompletionSchema::ForeignKey{"public", name, "id"}));
            // One published schema gives revision 1; when nothing is published it stays 0.
            EXPECT_EQ(builder.revision(), 1);
        } else {
            EXPECT_FALSE(builder.schema());
            EXPECT_EQ(builder.revision(), 0);
        }
    }
    run(*session, QStringLiteral("DROP TABLE public.%1").arg(name));
}
