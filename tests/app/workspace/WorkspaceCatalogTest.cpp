/*
 * Integration tests of how the workspace reads a live PostgreSQL catalog: the sidebar's databases,
 * schemas and relations, the Structure model loaded for a selection, the completion schema, and
 * where background catalog reads run while the user holds a transaction or disconnects. Each test
 * gets its own uniquely named schema, holding a composite primary key referenced by a composite
 * foreign key, an enum used by two columns, a view, a sequence, and an empty sibling schema;
 * TearDown drops both. Without VORN_TEST_PG_PORT the fixture sets nothing up and every test skips.
 * The log helpers read the server's statement log named by VORN_TEST_PG_LOG and pick out one
 * backend's lines by its pid tag.
 */
#include "app/structure/StructureModel.h"
#include "support/WorkspaceTestSupport.h"

#include <QFile>
#include <QTest>
#include <QTimer>

using namespace vorn;
using namespace vorn::test;

namespace {

// A schema of its own per test: a composite key referenced by a composite foreign key, two
// columns of one enum, a view, a sequence, and an empty schema next to it.
class CatalogFixture : public WorkspaceTest {
protected:
    // Returning before `admin` is set leaves it null, which is what tells TearDown there is
    // nothing to drop.
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            return;
        admin = adminSession();
        schema = uniqueName(QStringLiteral("fx"));
        empty = schema + QStringLiteral("_empty");
        // Each statement gets the schema name for %1, so "%1_empty" is the same name as `empty`.
        // The order matters: the enum type exists before the tables that use it, parent before the
        // child whose foreign key references it, and child before the view that selects from it.
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE SCHEMA %1_empty"),
                 QStringLiteral("CREATE TYPE %1.mood AS ENUM ('happy', 'sad')"),
                 QStringLiteral("CREATE TABLE %1.parent (a int, b int, note text, "
                                "PRIMARY KEY (a, b))"),
                 QStringLiteral("CREATE TABLE %1.child (id serial PRIMARY KEY, pa int, pb int, "
                                "m %1.mood, m2 %1.mood, "
                                "FOREIGN KEY (pa, pb) REFERENCES %1.parent (a, b))"),
                 QStringLiteral("CREATE VIEW %1.v AS SELECT id, m FROM %1.child"),
                 QStringLiteral("CREATE SEQUENCE %1.s START 7"),
             })
            run(*admin, sql.arg(schema));
    }
    // CASCADE takes the tables, view, sequence and enum type with their schema; nothing is dropped
    // when SetUp skipped.
    void TearDown() override {
        if (admin) {
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(empty));
        }
        WorkspaceTest::TearDown();
    }
    // A schema missing from the map yields an empty list through value(), so the empty schema and
    // an absent one both give no names.
    QStringList names(const WorkspaceModel& ws, const QString& in) const {
        QStringList out;
        for (const RelationInfo& r : ws.relationsBySchema().value(in))
            out << r.name;
        return out;
    }
    // An unknown name gives a default RelationInfo instead of failing here, so the later
    // expectations are what report it.
    RelationInfo relation(const WorkspaceModel& ws, const QString& name) const {
        return ws.relation(RelationID{schema, name}).value_or(RelationInfo{});
    }
    // Only tables of the fixture's schema match, so a same-named table elsewhere is ignored. The
    // pointer points into `s` and is valid only while that CompletionSchema lives; nullptr means
    // absent.
    const CompletionSchema::Table* table(const CompletionSchema& s, const QString& name) const {
        for (const auto& t : s.tables())
            if (t.schema == schema && t.name == name)
                return &t;
        return nullptr;
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    QString empty;
};

// The server's statement log lines of one backend, from the given line on.
QStringList loggedStatements(qint64 pid, qsizetype fromLine) {
    // An unreadable log yields no lines. The whole file is read again on each call.
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
    QStringList mine;
    // For pid 4242 the tag is "[4242]", which matches that backend's lines; starting at fromLine
    // skips everything logged before the test's mark.
    const QString tag = QStringLiteral("[%1]").arg(pid);
    for (qsizetype i = fromLine; i < lines.size(); ++i)
        if (lines[i].contains(tag))
            mine << lines[i];
    return mine;
}

// A log ending in a newline splits into one empty piece after the last line, so the count equals
// the index the next written line will have: "a\nb\n" gives 3 pieces, and after "c\n" is appended
// index 2 is "c".
qsizetype logLength() {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n').size() : 0;
}

} // namespace

// The catalog as first loaded, then reloaded with system schemas shown and with the user's open
// folders both kept and cleared.
TEST_F(CatalogFixture, SidebarFollowsTheCatalog) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));

    QStringList databases;
    for (const DatabaseInfo& d : ws->databases())
        databases << d.name;
    // Template databases are left out of the database list; the configured one is in it.
    EXPECT_TRUE(databases.contains(postgresTestConfig().database));
    EXPECT_FALSE(databases.contains(QStringLiteral("template0")));
    EXPECT_FALSE(databases.contains(QStringLiteral("template1")));

    // child_id_seq is there because the serial column creates it, so sequences are listed next to
    // tables and views.
    EXPECT_EQ(names(*ws, schema), (QStringList{"child", "child_id_seq", "parent", "s", "v"}));
    EXPECT_TRUE(ws->relationsBySchema().contains(empty));
    EXPECT_TRUE(names(*ws, empty).isEmpty());
    EXPECT_FALSE(ws->relationsBySchema().contains(QStringLiteral("pg_catalog")));
    EXPECT_FALSE(ws->relationsBySchema().contains(QStringLiteral("information_schema")));
    EXPECT_TRUE(ws->expandedSchemas().contains(schema));
    EXPECT_FALSE(ws->expandedSchemas().contains(empty)); // empty folders start closed
    EXPECT_FALSE(
        ws->relation(RelationID{QStringLiteral("pg_catalog"), QStringLiteral("pg_class")}));
    EXPECT_EQ(relation(*ws, QStringLiteral("v")).kind, RelationKind::view);

    // System schemas: listed once switched on, never opened by default; the user's folders stay.
    ws->setExpandedSchemas({empty});
    ws->setShowSystemSchemas(true);
    // A falsy result from the reload is how these tests tell that it succeeded.
    ASSERT_FALSE(await(ws->reloadSidebar()));
    // More than 50 is only a loose lower bound for pg_catalog's relations.
    EXPECT_TRUE(ws->relationsBySchema().value(QStringLiteral("pg_catalog")).size() > 50);
    EXPECT_TRUE(ws->relation(RelationID{QStringLiteral("pg_catalog"), QStringLiteral("pg_class")}));
    // The reload opened neither pg_catalog nor the fixture schema on its own: a set the user chose
    // stays as it is.
    EXPECT_EQ(ws->expandedSchemas(), QSet<QString>{empty});
    ws->setExpandedSchemas({});
    ASSERT_FALSE(await(ws->reloadSidebar()));
    // With no folder open, the reload opens the non-empty user schema again but still not
    // pg_catalog.
    EXPECT_TRUE(ws->expandedSchemas().contains(schema));
    EXPECT_FALSE(ws->expandedSchemas().contains(QStringLiteral("pg_catalog")));
}

TEST_F(CatalogFixture, SelectionLoadsStructureAndSurvivesReconnect) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    // The reconnect wait is replaced by a zero-delay single shot, so the reconnect after the
    // terminated backend runs at once.
    ws->setReconnectTimer([](auto, QObject* context, std::function<void()> fire) {
        QTimer::singleShot(0, context, std::move(fire));
    });
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    // Starting on the Query screen shows that selecting a relation switches to Data.
    ws->setSelectedScreen(WorkspaceScreenID::query());

    ws->select(relation(*ws, QStringLiteral("child")));
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::data());
    QPointer<StructureModel> child = StructureModel::of(*ws);
    ASSERT_TRUE(child);
    // The wait needs both conditions because loading may not have begun when the model is first
    // looked at.
    ASSERT_TRUE(waitUntil([&] { return !child->isLoading() && !child->columns().isEmpty(); }));
    EXPECT_FALSE(child->error());
    // Five columns: id, pa, pb, m and m2.
    EXPECT_EQ(child->columns().size(), 5);
    EXPECT_EQ(child->rowIdentity(), RowIdentity::primaryKey({QStringLiteral("id")}));
    // The one index is the primary key's; the foreign key adds none.
    EXPECT_EQ(child->indexes().size(), 1);
    EXPECT_FALSE(child->viewDefinition());
    EXPECT_FALSE(child->sequenceDetail());

    // Each remaining kind, and whether its Structure model carries a view definition or a sequence
    // detail.
    const struct {
        const char* name;
        bool hasDefinition;
        bool hasSequence;
    } kinds[] = {{"v", true, false}, {"s", false, true}, {"parent", false, false}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        ws->select(relation(*ws, QString::fromLatin1(k.name)));
        QPointer<StructureModel> s = StructureModel::of(*ws);
        ASSERT_TRUE(waitUntil([&] { return s && !s->isLoading() && !s->columns().isEmpty(); }));
        EXPECT_EQ(s->viewDefinition().has_value(), k.hasDefinition);
        EXPECT_EQ(s->sequenceDetail().has_value(), k.hasSequence);
        if (k.hasSequence) {
            // The sequence was created with START 7.
            EXPECT_EQ(s->sequenceDetail()->startValue, 7);
        }
    }
    // The last selection was parent, whose row identity is its two-column primary key in declared
    // order.
    EXPECT_EQ(StructureModel::of(*ws)->rowIdentity(),
              RowIdentity::primaryKey({QStringLiteral("a"), QStringLiteral("b")}));

    // After a reconnect the catalog and the selection are read again.
    run(*admin, QStringLiteral("ALTER TABLE %1.parent ADD COLUMN added int").arg(schema));
    run(*admin, QStringLiteral("CREATE TABLE %1.later (x int)").arg(schema));
    QPointer<StructureModel> selected = StructureModel::of(*ws);
    const qint64 pid = ws->session()->backendPID().value_or(0);
    // Terminating the workspace's backend is what makes it lose the connection and reconnect.
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(pid)});
    // The new table in the sidebar shows that the catalog was read again after reconnecting.
    ASSERT_TRUE(waitUntil([&] { return names(*ws, schema).contains(QStringLiteral("later")); }));
    ASSERT_TRUE(waitUntil([&] { return ws->status().isConnected() && !ws->isAutoReconnecting(); }));
    // The same StructureModel object is still selected after the reconnect.
    ASSERT_EQ(StructureModel::of(*ws), selected.data());
    // Four columns, a, b, note and the added one, show that the selection's structure was reread.
    EXPECT_EQ(selected->columns().size(), 4);
}

TEST_F(CatalogFixture, CompletionSchemaDescribesTheUserSchemas) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    // Revision 1 is the first completion schema built after connecting.
    ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, 1); }));
    ASSERT_TRUE(ws->completionSchema());
    const CompletionSchema& s = *ws->completionSchema();

    const auto* child = table(s, QStringLiteral("child"));
    ASSERT_TRUE(child);
    QStringList columns;
    for (const auto& c : child->columns)
        columns << c.name;
    // Columns appear in their declared order.
    EXPECT_EQ(columns, (QStringList{"id", "pa", "pb", "m", "m2"}));
    EXPECT_TRUE(child->columns[0].isPrimaryKey);
    // The composite foreign key is split per column: pa refers to parent.a and pb to parent.b.
    EXPECT_EQ(
        child->columns[1].foreignKey,
        (CompletionSchema::ForeignKey{schema, QStringLiteral("parent"), QStringLiteral("a")}));
    EXPECT_EQ(
        child->columns[2].foreignKey,
        (CompletionSchema::ForeignKey{schema, QStringLiteral("parent"), QStringLiteral("b")}));
    // Both enum columns carry the enum's labels in their declared order.
    EXPECT_EQ(child->columns[3].enumLabels, (QStringList{"happy", "sad"}));
    EXPECT_EQ(child->columns[4].enumLabels, (QStringList{"happy", "sad"}));
    ASSERT_EQ(child->indexes.size(), 1);
    EXPECT_EQ(child->indexes[0].method, QStringLiteral("btree"));
    EXPECT_TRUE(child->indexes[0].isPrimary);

    const auto* parent = table(s, QStringLiteral("parent"));
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->columns[0].isPrimaryKey);
    EXPECT_TRUE(parent->columns[1].isPrimaryKey);
    EXPECT_FALSE(parent->columns[2].isPrimaryKey);
    // The view is offered for completion; the explicit sequence and the serial's sequence are not.
    EXPECT_TRUE(table(s, QStringLiteral("v")));
    EXPECT_FALSE(table(s, QStringLiteral("s")));
    EXPECT_FALSE(table(s, QStringLiteral("child_id_seq")));

    // System schemas stay out even while the sidebar lists them.
    ws->setShowSystemSchemas(true);
    ASSERT_FALSE(await(ws->reloadSidebar()));
    // The reload starts a new build, so revision 2 is the schema built while system schemas are
    // shown.
    ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, 2); }));
    for (const auto& t : ws->completionSchema()->tables())
        EXPECT_NE(t.schema, QStringLiteral("pg_catalog"));
}

TEST_F(CatalogFixture, BackgroundReadsStayOutOfTheUsersTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, 1); }));
    const qint64 pid = ws->session()->backendPID().value_or(0);

    // The log mark is taken before BEGIN, so only what follows is examined.
    const qsizetype from = logLength();
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    // Two overlapping builds: only the later one publishes.
    ws->rebuildCompletionSchema();
    ws->rebuildCompletionSchema();
    ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, 2); }));
    finishCompletionBuilds(*ws); // the superseded one too
    // The revision stays at 2 even after the superseded build finished, showing it published
    // nothing.
    EXPECT_EQ(ws->completionSchemaRevision(), 2);
    // The sidebar reload, the selection's Structure load and the third completion build all read
    // the catalog while the transaction is open.
    ASSERT_FALSE(await(ws->reloadSidebar()));
    ws->select(relation(*ws, QStringLiteral("child")));
    ASSERT_TRUE(waitUntil(
        [&] { return completionSchemaBuilt(*ws, 3) && !StructureModel::of(*ws)->isLoading(); }));
    EXPECT_EQ(StructureModel::of(*ws)->columns().size(), 5);
    // The transaction is still open, so none of those reads ended or disturbed it.
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    ws->runTransactionCommand(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    // Once the transaction has ended, catalog reads go to the main session again.
    ASSERT_FALSE(await(ws->reloadSidebar()));

    // What the main session was sent inside the transaction: from its BEGIN to its ROLLBACK.
    QStringList statements = loggedStatements(pid, from);
    // Only lines up to the first ROLLBACK are checked; lines after it come from the reload made
    // once the transaction had ended.
    const auto rollback =
        std::find_if(statements.cbegin(), statements.cend(), [](const auto& line) {
            return line.trimmed().endsWith(QLatin1String(": ROLLBACK"));
        });
    // With no ROLLBACK found, the pid's lines are printed to show what was logged.
    ASSERT_NE(rollback, statements.cend()) << qPrintable(statements.join(u'\n'));
    statements.erase(rollback + 1, statements.cend());
    // The Data screen's page of the selected table is the user's own read, made in their
    // transaction on purpose (it shows their uncommitted rows); it may or may not have started yet.
    for (const QString& line : std::as_const(statements))
        EXPECT_TRUE(line.trimmed().endsWith(QLatin1String(": BEGIN")) ||
                    line.trimmed().endsWith(QLatin1String(": ROLLBACK")) ||
                    (line.contains(QLatin1String(".\"child\" ORDER BY ")) &&
                     line.contains(QLatin1String(" LIMIT "))))
            << qPrintable(line);
}

// Disconnecting ends what the workspace started, on whichever session it runs: inside the user's
// transaction the selection's catalog reads (Structure, and the Data page's columns) each open a
// side session of their own, and a completion build opens two. None outlives the disconnect, so
// no session thread runs on past the workspace (or the program, or the test).
TEST_F(CatalogFixture, DisconnectEndsTheSideSessionsOfItsWork) {
    // Threads are counted before and after, so any side session left running shows up as an extra
    // thread.
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, 1); }));
    finishCompletionBuilds(*ws);         // its sessions closed
    const int before = sessionThreads(); // the fixture's and the workspace's
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));

    // The selection and the rebuild, made inside the transaction, open side sessions at once; the
    // count is checked before they can finish.
    ws->select(relation(*ws, QStringLiteral("child")));
    ws->rebuildCompletionSchema();
    EXPECT_GT(sessionThreads(), before);
    // The disconnect is awaited, so the count after it shows every side session already ended.
    await(ws->disconnect());
    EXPECT_EQ(sessionThreads(), before);
    EXPECT_EQ(ws->status(), ConnectionStatus::disconnected());
}
