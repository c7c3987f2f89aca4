/*
 * Checks the catalog reader against a live server, and checks the two pure helpers it leans on:
 * the array-text splitter and the value converters. The live tests build a throwaway schema whose
 * names need quoting and escaping. They wrap the same session in an Introspector, await each
 * asynchronous catalog call, and compare the returned lists by name, kind and order.
 * CatalogFixture owns its session and drops its schema when it goes out of scope; the partition
 * test builds and drops its own schema. Each live test opens with VORN_REQUIRE_ENV on the server
 * port variable.
 */
#include "SessionTestSupport.h"

#include "postgres/Introspector.h"
#include "postgres/PGTextArray.h"

using namespace vorn;
using namespace vorn::test;

// Each case pairs a server-style array text with the top-level elements parse must return. Quotes
// and backslash escapes are removed, nested sub-arrays are kept as raw text, and a bounds prefix
// and surrounding whitespace are ignored. NULL comes back as the text NULL whether or not it was
// quoted, and a space after a comma is kept. Text that does not open with a brace, or never closes
// its array or an escape, yields an empty list rather than a partial one.
TEST(PGTextArray, ParsesTopLevelElements) {
    const std::pair<QString, QStringList> cases[] = {
        {"{a,b}", {"a", "b"}},
        {"{}", {}},
        {"{\"\"}", {""}},
        {"{,}", {"", ""}},
        {"{\"a,b\",c}", {"a,b", "c"}},
        {"{\"x\\\"y\",\"p\\\\q\"}", {"x\"y", "p\\q"}},
        {"{{1,2},{3}}", {"{1,2}", "{3}"}},
        {"[0:1]={a,b}", {"a", "b"}},
        {" \t{a}\u00a0 ", {"a"}},
        {"{NULL,\"NULL\"}", {"NULL", "NULL"}},
        {"{a, b}", {"a", " b"}},
        {"{\"é,ü\",日本}", {"é,ü", "日本"}},
        // Elements that start with a combining mark: the server leaves them unquoted right after
        // the comma, or opens its quotes before them. Walking user-perceived characters would
        // fuse the mark with the comma or the quote; the parser walks code units instead.
        {"{a,\u0301b,\u0301}", {"a", "\u0301b", "\u0301"}},
        {"{\"\u0301 x\",\"\\\"\u0301\"}", {"\u0301 x", "\"\u0301"}},
        {"{😀,\"a😀\\😀\"}", {"😀", "a😀😀"}},
        {"abc", {}},
        {"NULL", {}},
        {"{a", {}},
        {"{\"trailing\\", {}},
    };
    // The input text is streamed with each failure, so one failing case can be told apart from the
    // others.
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(PGTextArray::parse(input), expected) << qPrintable(input);
}

// integer accepts one optional sign followed by decimal digits. It returns 0 for a fraction, a
// doubled sign, a bare sign, NULL, and 9223372036854775808, which is one past the qint64 maximum.
// boolean is true only for the lower-case t, so TRUE reads false. text renders NULL as the word
// NULL, while optionalText gives no value.
TEST(Introspector, ValueConversions) {
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("42"))), 42);
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("+7"))), 7);
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("4.2"))), 0);
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("-12"))), -12);
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("+-5"))), 0);
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("+"))), 0);
    EXPECT_EQ(Introspector::integer(PGValue::string(QStringLiteral("9223372036854775808"))), 0);
    EXPECT_EQ(Introspector::integer(PGValue::null()), 0);
    EXPECT_TRUE(Introspector::boolean(PGValue::string(QStringLiteral("t"))));
    EXPECT_FALSE(Introspector::boolean(PGValue::string(QStringLiteral("TRUE"))));
    EXPECT_FALSE(Introspector::boolean(PGValue::null()));
    EXPECT_EQ(Introspector::text(PGValue::null()), QStringLiteral("NULL"));
    EXPECT_FALSE(Introspector::optionalText(PGValue::null()));
}

namespace {

// A schema holding every case the catalog reads distinguish, with awkward names.
struct CatalogFixture {
    // The name adds a non-ASCII letter and a double quote to the uniqueName prefix, so every
    // statement must quote it and every catalog read must return it unescaped.
    QString schema = uniqueName(QStringLiteral("cat")) + QStringLiteral(".dö\"t");
    std::unique_ptr<PostgresSession> session = connectedSession();

    // Quotes an identifier the way SQL does: it wraps the name in double quotes and doubles each
    // quote inside, so child "x" becomes "child ""x""".
    QString q(const QString& name) const {
        return QLatin1Char('"') + QString(name).replace("\"", "\"\"") + QLatin1Char('"');
    }
    QString s() const { return q(schema); }

    // Builds every object the catalog tests tell apart: a composite primary key beside a unique
    // index, and a child with identity, generated, defaulted, commented and dropped columns. It
    // adds a foreign key listing its columns out of order, referencing tables covered only by a
    // partial index or by one with INCLUDE, views, a sequence, a partitioned table, a composite
    // type, row-level security and a constraint trigger. Splitting on a semicolon followed by a
    // line break keeps the function body in one statement, because its inner semicolon is followed
    // by a space.
    CatalogFixture() {
        const QString sql = QStringLiteral(R"(
CREATE SCHEMA %1;
CREATE TABLE %1.parent (a int NOT NULL, b int NOT NULL, c int, note text, PRIMARY KEY (a, b));
CREATE UNIQUE INDEX parent_c ON %1.parent (c);
COMMENT ON TABLE %1.parent IS 'the parent';
CREATE TABLE %1."child ""x""" (
    id int GENERATED ALWAYS AS IDENTITY,
    gone int,
    b int NOT NULL,
    a int NOT NULL,
    doubled int GENERATED ALWAYS AS (a * 2) STORED,
    "naïve" text DEFAULT 'x',
    CONSTRAINT zz_check CHECK (a > 0),
    CONSTRAINT aa_unique UNIQUE ("naïve"),
    CONSTRAINT mm_fk FOREIGN KEY (b, a) REFERENCES %1.parent (b, a) ON DELETE CASCADE,
    PRIMARY KEY (id));
ALTER TABLE %1."child ""x""" DROP COLUMN gone;
COMMENT ON COLUMN %1."child ""x"""."naïve" IS 'a comment';
CREATE UNIQUE INDEX child_ab ON %1."child ""x""" (a, b);
CREATE TABLE %1.loose (x int, y int NOT NULL, FOREIGN KEY (x, y) REFERENCES %1.parent (a, b));
CREATE UNIQUE INDEX loose_partial ON %1.loose (x, y) WHERE x > 0;
CREATE TABLE %1.covered (x int NOT NULL, y int NOT NULL, z int, FOREIGN KEY (y, x) REFERENCES %1.parent (a, b));
CREATE UNIQUE INDEX covered_inc ON %1.covered (x, y) INCLUDE (z);
CREATE VIEW %1.v AS SELECT a FROM %1.parent;
CREATE MATERIALIZED VIEW %1.mv AS SELECT a FROM %1.parent;
CREATE SEQUENCE %1.seq;
CREATE TABLE %1.part (k int) PARTITION BY RANGE (k);
CREATE TABLE %1.part_1 PARTITION OF %1.part FOR VALUES FROM (0) TO (10);
CREATE TYPE %1.composite AS (x int);
ALTER TABLE %1.parent ENABLE ROW LEVEL SECURITY;
CREATE FUNCTION %1.trg() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE CONSTRAINT TRIGGER ct AFTER INSERT ON %1.parent FOR EACH ROW EXECUTE FUNCTION %1.trg();
)")
                                .arg(s());
        // One statement per call: the session refuses several at once.
        for (const QString& statement : sql.split(QStringLiteral(";\n"), Qt::SkipEmptyParts))
            if (!statement.trimmed().isEmpty())
                run(*session, statement);
    }
    // CASCADE removes every object made above along with the schema; the result is ignored, so
    // cleanup reports no failure of its own.
    ~CatalogFixture() {
        (void)await(session->execute(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(s())));
    }

    // Resolves a relation in the fixture schema to its oid. It passes the quoted, qualified name
    // as a parameter and casts it through regclass on the server, reads the oid back as int8
    // through Introspector::integer, then narrows it to quint32.
    quint32 oid(const QString& relation) {
        return quint32(
            Introspector::integer(run(*session, QStringLiteral("SELECT $1::regclass::oid::int8"),
                                      {s() + QLatin1Char('.') + q(relation)})
                                      .rows.value(0)
                                      .values.value(0)));
    }
};

} // namespace

// The configured test database must be connectable and not a template, and template0 must be a
// template that refuses connections.
TEST(Introspector, DatabasesAndSchemas) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    CatalogFixture f;
    Introspector reader(*f.session);

    auto databases = await(reader.databases());
    ASSERT_TRUE(databases.ok());
    const auto vorn = std::find_if(databases->begin(), databases->end(), [](const DatabaseInfo& d) {
        return d.name == pgEnv("VORN_TEST_PG_DATABASE");
    });
    ASSERT_NE(vorn, databases->end());
    EXPECT_TRUE(vorn->canConnect);
    EXPECT_FALSE(vorn->isTemplate);
    EXPECT_TRUE(std::any_of(databases->begin(), databases->end(), [](const DatabaseInfo& d) {
        return d.name == "template0" && d.isTemplate && !d.canConnect;
    }));

    auto schemas = await(reader.schemas());
    ASSERT_TRUE(schemas.ok());
    QStringList names;
    bool seenSystem = false;
    // The schema list must put every user schema before any system one; once a system schema has
    // been seen, a later user schema fails the check.
    for (const SchemaInfo& schema : *schemas) {
        names.append(schema.name);
        if (schema.isSystem)
            seenSystem = true;
        else
            EXPECT_FALSE(seenSystem)
                << "user schema after a system one: " << qPrintable(schema.name);
    }
    // The fixture schema and public must be listed, pg_toast must be left out, and pg_catalog must
    // be marked as system.
    EXPECT_TRUE(names.contains(f.schema));
    EXPECT_TRUE(names.contains(QStringLiteral("public")));
    EXPECT_FALSE(names.contains(QStringLiteral("pg_toast")));
    const auto catalog = std::find_if(schemas->begin(), schemas->end(),
                                      [](const SchemaInfo& s) { return s.name == "pg_catalog"; });
    ASSERT_NE(catalog, schemas->end());
    EXPECT_TRUE(catalog->isSystem);
}

// Relations come back for the given schema only, sorted by name with their kind codes. An unknown
// schema yields an empty list rather than an error.
TEST(Introspector, RelationsColumnsAndConstraints) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    CatalogFixture f;
    Introspector reader(*f.session);

    auto relations = await(reader.relations(f.schema));
    ASSERT_TRUE(relations.ok());
    QStringList names;
    for (const RelationInfo& r : *relations)
        names.append(r.name + QLatin1Char(':') + rawValue(r.kind));
    // By name; indexes and the composite type are not relations here.
    EXPECT_EQ(names, (QStringList{"child \"x\":r", "child \"x\"_id_seq:S", "covered:r", "loose:r",
                                  "mv:m", "parent:r", "part:p", "part_1:r", "seq:S", "v:v"}));
    ASSERT_EQ(relations->size(), 10);
    // In the name-sorted list above, index 5 is parent and index 7 is part_1, the only partition.
    const RelationInfo& parent = (*relations)[5];
    EXPECT_EQ(parent.schema, f.schema);
    EXPECT_EQ(parent.comment, QStringLiteral("the parent"));
    EXPECT_TRUE(parent.hasRowLevelSecurity);
    EXPECT_FALSE(parent.totalSizeBytes); // read on its own
    // totalSize reports a byte count for a real table and no value for oid 0.
    EXPECT_GT(await(reader.totalSize(parent.oid)).value().value_or(0), 0);
    EXPECT_EQ(await(reader.totalSize(0)).value(), std::nullopt);
    EXPECT_EQ(parent.oid, f.oid(QStringLiteral("parent")));
    EXPECT_FALSE((*relations)[0].comment);
    EXPECT_TRUE((*relations)[7].isPartition);
    EXPECT_TRUE(await(reader.relations(QStringLiteral("no such schema")))->isEmpty());

    const quint32 child = f.oid(QStringLiteral("child \"x\""));
    // The dropped column is left out, so five columns remain, but positions are not renumbered: b
    // keeps position 3.
    auto columns = await(reader.columns(child));
    ASSERT_TRUE(columns.ok());
    ASSERT_EQ(columns->size(), 5);
    const ColumnInfo& id = (*columns)[0];
    // The identity column is compared as a whole value, so a change in any field, such as its
    // identity kind a, fails here.
    EXPECT_EQ(id, (ColumnInfo{1, "id", 23, "integer", false, std::nullopt, true,
                              QStringLiteral("a"), false, std::nullopt}));
    EXPECT_EQ((*columns)[1].position, 3); // the dropped column leaves its gap
    EXPECT_EQ((*columns)[1].name, QStringLiteral("b"));
    EXPECT_FALSE((*columns)[1].isIdentity);
    EXPECT_FALSE((*columns)[1].identityKind);
    // The stored generated column reports its generation expression through defaultExpression.
    EXPECT_TRUE((*columns)[3].isGenerated);
    EXPECT_TRUE(
        (*columns)[3].defaultExpression.value_or(QString()).contains(QStringLiteral("a * 2")));
    const ColumnInfo& naive = (*columns)[4];
    EXPECT_EQ(naive.name, QStringLiteral("naïve"));
    EXPECT_EQ(naive.typeName, QStringLiteral("text"));
    EXPECT_TRUE(naive.isNullable);
    EXPECT_EQ(naive.defaultExpression, QStringLiteral("'x'::text"));
    EXPECT_EQ(naive.comment, QStringLiteral("a comment"));

    // Constraints come back ordered by kind code (c, f, p, u), not by name. The foreign key keeps
    // its column order b, a, and names its referenced table with the schema in unquoted form.
    auto constraints = await(reader.constraints(child));
    ASSERT_TRUE(constraints.ok());
    QStringList kinds;
    for (const ConstraintInfo& c : *constraints)
        kinds.append(c.name + QLatin1Char(':') + rawValue(c.kind));
    EXPECT_EQ(kinds, (QStringList{"zz_check:c", "mm_fk:f", QStringLiteral("child \"x\"_pkey:p"),
                                  "aa_unique:u"}));
    const ConstraintInfo& fk = (*constraints)[1];
    EXPECT_EQ(fk.columns, (QStringList{"b", "a"}));
    EXPECT_EQ(fk.referencedTable, f.schema + QStringLiteral(".parent"));
    EXPECT_TRUE(fk.definition.startsWith(QStringLiteral("FOREIGN KEY (b, a)")))
        << qPrintable(fk.definition);
    // A check constraint lists the column it reads and has no referenced table.
    EXPECT_TRUE((*constraints)[0].columns == QStringList{"a"});
    EXPECT_FALSE((*constraints)[0].referencedTable);

    // A constraint trigger is not a constraint.
    auto parentConstraints = await(reader.constraints(parent.oid));
    ASSERT_TRUE(parentConstraints.ok());
    // parent has only its primary key: neither the constraint trigger nor the unique index
    // parent_c counts as a constraint.
    ASSERT_EQ(parentConstraints->size(), 1);
    EXPECT_EQ((*parentConstraints)[0].columns, (QStringList{"a", "b"}));
}

TEST(Introspector, ForeignKeysOfTheWholeDatabase) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    CatalogFixture f;
    Introspector reader(*f.session);
    // foreignKeys reads keys across the whole database; none may come from a pg_ schema, and
    // exactly three belong to the fixture schema.
    auto keys = await(reader.foreignKeys());
    ASSERT_TRUE(keys.ok());
    QList<ForeignKeyInfo> mine;
    for (const ForeignKeyInfo& key : *keys) {
        EXPECT_FALSE(key.fromSchema.startsWith(QStringLiteral("pg_")));
        if (key.fromSchema == f.schema)
            mine.append(key);
    }
    ASSERT_EQ(mine.size(), 3);
    // Ordered by table: child "x", covered, loose.
    EXPECT_EQ(mine[0], (ForeignKeyInfo{f.schema,
                                       "child \"x\"",
                                       {"b", "a"},
                                       f.schema,
                                       "parent",
                                       {"b", "a"},
                                       "mm_fk",
                                       ForeignKeyAction::cascade,
                                       ForeignKeyAction::noAction,
                                       true,
                                       true}));
    EXPECT_EQ(mine[1].fromColumns, (QStringList{"y", "x"}));
    EXPECT_EQ(mine[1].toColumns, (QStringList{"a", "b"}));
    EXPECT_TRUE(mine[1].uniqueCovered); // (x, y) INCLUDE (z) covers (y, x)
    EXPECT_TRUE(mine[1].referencingNotNull);
    EXPECT_FALSE(mine[2].uniqueCovered); // only a partial unique index
    // loose.x is nullable, so the referencing columns are not all NOT NULL.
    EXPECT_FALSE(mine[2].referencingNotNull);
}

// A key referencing a partitioned table is one key, whatever copies the server keeps for the
// partitions; a partition's key inherited from its parent is the partition's own.
TEST(Introspector, ForeignKeysToPartitionedTablesAreListedOnce) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const QString schema = uniqueName(QStringLiteral("fkpart"));
    // Array text has to quote and escape this one.
    const QString key = QStringLiteral(" k,{x}\"\\y");
    const auto session = connectedSession();
    // The same quoting as CatalogFixture::q, needed here for both the schema and the awkward key
    // column.
    const auto q = [](const QString& name) {
        return QLatin1Char('"') + QString(name).replace("\"", "\"\"") + QLatin1Char('"');
    };
    // pt is partitioned two levels deep, and orders references pt directly. prt is itself
    // partitioned and gains prt_fk only after its partition prt_a exists, so prt_a holds an
    // inherited copy.
    const QString sql = QStringLiteral(R"(
CREATE SCHEMA %1;
CREATE TABLE %1.pt (%2 int PRIMARY KEY) PARTITION BY RANGE (%2);
CREATE TABLE %1.pt_1 PARTITION OF %1.pt FOR VALUES FROM (0) TO (10) PARTITION BY RANGE (%2);
CREATE TABLE %1.pt_1a PARTITION OF %1.pt_1 FOR VALUES FROM (0) TO (5);
CREATE TABLE %1.pt_2 PARTITION OF %1.pt FOR VALUES FROM (10) TO (20);
CREATE TABLE %1.orders (id int, %2 int CONSTRAINT orders_fk REFERENCES %1.pt);
CREATE TABLE %1.prt (%2 int) PARTITION BY LIST (%2);
CREATE TABLE %1.prt_a PARTITION OF %1.prt FOR VALUES IN (1);
ALTER TABLE %1.prt ADD CONSTRAINT prt_fk FOREIGN KEY (%2) REFERENCES %1.pt
)")
                            .arg(q(schema), q(key));
    for (const QString& statement : sql.split(QStringLiteral(";\n"), Qt::SkipEmptyParts))
        if (!statement.trimmed().isEmpty())
            run(*session, statement);
    Introspector reader(*session);

    auto keys = await(reader.foreignKeys());
    ASSERT_TRUE(keys.ok());
    QStringList mine;
    for (const ForeignKeyInfo& k : *keys) {
        if (k.fromSchema != schema)
            continue;
        mine.append(k.fromTable + " " + k.constraintName + " -> " + k.toTable);
        EXPECT_EQ(k.fromColumns, QStringList{key});
        EXPECT_EQ(k.toColumns, QStringList{key});
    }
    // One entry per referencing table is expected, whatever copies the server keeps for pt's
    // partitions. prt_a keeps its own entry for the inherited prt_fk, and every key column must
    // come back unescaped.
    EXPECT_EQ(mine,
              (QStringList{"orders orders_fk -> pt", "prt prt_fk -> pt", "prt_a prt_fk -> pt"}));

    // Lists one table's foreign-key constraints as name and referenced table. When the read fails,
    // it records the failure and returns an empty list, so the comparisons below fail as well.
    const auto foreignKeysOf = [&](const QString& table) {
        QStringList listed;
        auto oid =
            Introspector::integer(run(*session, QStringLiteral("SELECT $1::regclass::oid::int8"),
                                      {q(schema) + "." + table})
                                      .rows.value(0)
                                      .values.value(0));
        auto constraints = await(reader.constraints(quint32(oid)));
        EXPECT_TRUE(constraints.ok());
        for (const ConstraintInfo& c : constraints.ok() ? *constraints : QList<ConstraintInfo>{})
            if (c.kind == ConstraintKind::foreignKey)
                listed.append(c.name + " -> " + c.referencedTable.value_or("?"));
        return listed;
    };
    EXPECT_EQ(foreignKeysOf("orders"), QStringList{"orders_fk -> " + schema + ".pt"});
    EXPECT_EQ(foreignKeysOf("prt"), QStringList{"prt_fk -> " + schema + ".pt"});
    EXPECT_EQ(foreignKeysOf("prt_a"), QStringList{"prt_fk -> " + schema + ".pt"});

    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(q(schema)));
}
