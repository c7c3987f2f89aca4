// Catalog reads of a generated database of 10,000 tables of 10 columns, each with a foreign key
// to the one before. Needs the test server: run under scripts/test's environment (VORN_TEST_PG_*
// variables). Making the catalog takes about a minute; VORN_BENCH_KEEP_CATALOG=1 keeps it for
// the next run, which then uses it again.
//
// BM_LargeCatalog* time what a user waits for on that catalog: a connect alone, a connect up to
// the sidebar's relations read, and the completion schema built and published by the workspace's
// builder. BM_Psql* run the former statements through psql, for comparison: the connect and
// sidebar reads with every type and every relation's size, and the completion reads one
// relation at a time. BM_LargeCatalogCompletionAgainstPsql times the builder and the psql binary
// replaying the builder's own statements side by side.
#include "BenchServer.h"
#include "app/workspace/CompletionSchemaBuilder.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"
#include "tests/support/AwaitTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::benchConfig;

namespace {

// Every generated table lives in this schema; the completeness check, the relations reads and the
// psql scripts all filter on it.
const QString schema = QStringLiteral("bench_catalog_10k");

// Dropped in batches too: one transaction cannot lock 10,000 tables.
void dropCatalog(PostgresSession& session) {
    // Batches of 500 from the top down: last = 10000 drops t10000 to t9501, and the last batch,
    // last = 500, drops t500 to t1 because of the max. Results are ignored, and IF EXISTS lets a
    // partial catalog be dropped too.
    for (int last = 10000; last >= 1; last -= 500)
        (void)test::await(session.execute(
            QStringLiteral("DO $$ BEGIN FOR i IN REVERSE %2..%3 LOOP EXECUTE format("
                           "'DROP TABLE IF EXISTS %1.t%s CASCADE', i); END LOOP; END $$")
                .arg(schema)
                .arg(last)
                .arg(std::max(last - 499, 1))));
    (void)test::await(
        session.execute(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema)));
}

// 10,000 tables of 10 columns, each with a foreign key to the one before (the first to itself).
bool createCatalog(PostgresSession& session) {
    // Dropping first clears a catalog left half made by an interrupted run, which would otherwise
    // make CREATE SCHEMA fail.
    dropCatalog(session);
    // The schema comes first, then 20 DO blocks with first = 1, 501, ..., 9501. Batches run in
    // ascending order, so t(i - 1) always exists when ti references it; greatest(i - 1, 1) makes
    // t1 reference itself.
    QStringList statements = {QStringLiteral("CREATE SCHEMA %1").arg(schema)};
    // In batches: one transaction cannot lock 10,000 new tables.
    for (int first = 1; first <= 10000; first += 500)
        statements.append(
            QStringLiteral(
                "DO $$ BEGIN FOR i IN %2..%3 LOOP EXECUTE format("
                "'CREATE TABLE %1.t%s (id int PRIMARY KEY, ref int REFERENCES %1.t%s (id), "
                "note text, c4 int, c5 int, c6 text, c7 int, c8 int, c9 date, c10 int)', "
                "i, greatest(i - 1, 1)); END LOOP; END $$")
                .arg(schema)
                .arg(first)
                .arg(first + 499));
    // Stops at the first failed statement and leaves what was made so far; the next attempt's
    // dropCatalog clears it.
    for (const QString& sql : statements) {
        auto result = test::await(session.execute(sql));
        if (!result.ok()) {
            qWarning("%s", qUtf8Printable(result.error().userDescription()));
            return false;
        }
    }
    return true;
}

// A catalog left by an earlier run (VORN_BENCH_KEEP_CATALOG=1) is used again when complete:
// making one takes about a minute.
bool catalogComplete(PostgresSession& session) {
    // Counts user columns (attnum > 0 leaves out system columns) and the distinct tables holding
    // them, in the benchmark schema only.
    const auto count = test::await(
        session.execute(QStringLiteral("SELECT count(*)::int8, count(DISTINCT a.attrelid)::int8\n"
                                       "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid\n"
                                       "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                                       "WHERE n.nspname = $1 AND c.relkind = 'r' AND a.attnum > 0"),
                        {schema}));
    // Complete only at exactly 100,000 columns over exactly 10,000 tables, that is 10 columns
    // each; any other count, or a failed read, means the catalog is made again.
    return count.ok() && count->rows.size() == 1 &&
           count->rows[0].values.value(0).toInt() == 100000 &&
           count->rows[0].values.value(1).toInt() == 10000;
}

// Whether this run made the catalog (and so drops it at exit).
bool madeCatalog = false;

// The catalog is made once for all benchmarks.
bool largeCatalogReady() {
    // A static local initialised by a lambda runs once per process; every later call returns the
    // cached answer, so a failure here makes every later benchmark skip as well.
    static const bool ready = [] {
        PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        if (!test::await(session.connect()).ok())
            return false;
        if (catalogComplete(session))
            return true;
        // Set only when this run created the catalog, so main never drops one reused from an
        // earlier run.
        madeCatalog = createCatalog(session);
        return madeCatalog;
    }();
    return ready;
}

// Each iteration reads the schema's relations, all foreign keys, then one columns read per
// relation: 10,002 awaited reads on the generated catalog.
void BM_ReadRelationsColumnsAndForeignKeysOf10000Tables(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    // The shared catalog is prepared before this session connects, on a session of its own.
    if (!largeCatalogReady() || !test::await(session.connect()).ok()) {
        state.SkipWithError("cannot prepare the catalog");
        return;
    }
    const Introspector reader(session);
    for (auto _ : state) {
        auto relations = test::await(reader.relations(schema));
        auto keys = test::await(reader.foreignKeys());
        // Anything but 10,000 relations means the schema is not the generated catalog, so the
        // timing would not be comparable.
        if (!relations.ok() || !keys.ok() || relations->size() != 10000) {
            state.SkipWithError("unexpected catalog");
            break;
        }
        qsizetype columns = 0;
        for (const RelationInfo& relation : *relations)
            columns += test::await(reader.columns(relation.oid)).value().size();
        benchmark::DoNotOptimize(columns);
    }
}
// Only two iterations since each one is slow; wall time is measured because most of it is spent
// waiting on the server.
BENCHMARK(BM_ReadRelationsColumnsAndForeignKeysOf10000Tables)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The two catalog-wide reads alone, without the per-relation columns, for comparison with the
// benchmark above.
void BM_ReadForeignKeysOf10000Tables(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT")) {
        state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
        return;
    }
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    if (!largeCatalogReady() || !test::await(session.connect()).ok()) {
        state.SkipWithError("cannot prepare the catalog");
        return;
    }
    const Introspector reader(session);
    for (auto _ : state) {
        auto relations = test::await(reader.relations(schema));
        auto keys = test::await(reader.foreignKeys());
        benchmark::DoNotOptimize(relations);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_ReadForeignKeysOf10000Tables)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The catalog statements as they were before the reads over many relations, for psql.
const QString previousRelationsSQL =
    QStringLiteral("SELECT c.oid::int8, n.nspname, c.relname, c.relkind::text,\n"
                   "       pg_get_userbyid(c.relowner), obj_description(c.oid, 'pg_class'),\n"
                   "       c.reltuples::int8, pg_total_relation_size(c.oid),\n"
                   "       c.relispartition, c.relrowsecurity\n"
                   "FROM pg_class c\n"
                   "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                   "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')\n"
                   "ORDER BY c.relname");

// One relation's columns by oid ($1), without system and dropped columns, in attnum order.
const QString previousColumnsSQL =
    QStringLiteral("SELECT a.attnum::int8, a.attname, a.atttypid::int8,\n"
                   "       format_type(a.atttypid, a.atttypmod),\n"
                   "       NOT a.attnotnull,\n"
                   "       pg_get_expr(ad.adbin, ad.adrelid),\n"
                   "       a.attidentity <> '', NULLIF(a.attidentity, '')::text,\n"
                   "       a.attgenerated <> '',\n"
                   "       col_description(a.attrelid, a.attnum)\n"
                   "FROM pg_attribute a\n"
                   "LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum\n"
                   "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped\n"
                   "ORDER BY a.attnum");

// One relation's constraints with their column names in key order, leaving out those whose parent
// constraint is on the same relation.
const QString previousConstraintsSQL = QStringLiteral(
    "SELECT con.conname, con.contype::text,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),\n"
    "       pg_get_constraintdef(con.oid, true),\n"
    "       CASE WHEN con.contype = 'f' THEN\n"
    "           (SELECT n2.nspname || '.' || c2.relname\n"
    "            FROM pg_class c2 JOIN pg_namespace n2 ON n2.oid = c2.relnamespace\n"
    "            WHERE c2.oid = con.confrelid)\n"
    "       END,\n"
    "       con.condeferrable, con.convalidated\n"
    "FROM pg_constraint con\n"
    "WHERE con.conrelid = $1::oid\n"
    "  AND NOT EXISTS (SELECT 1 FROM pg_constraint up\n"
    "                  WHERE up.oid = con.conparentid AND up.conrelid = con.conrelid)\n"
    "ORDER BY con.contype, con.conname");

// One relation's indexes; a key position whose indkey entry is 0 has no attribute, so its name
// falls back to the expression text from pg_get_indexdef.
const QString previousIndexesSQL = QStringLiteral(
    "SELECT c.relname, am.amname, i.indisunique, i.indisprimary,\n"
    "       i.indpred IS NOT NULL,\n"
    "       pg_get_indexdef(i.indexrelid, 0, true),\n"
    "       COALESCE((SELECT array_agg(COALESCE(att.attname::text,\n"
    "                                           pg_get_indexdef(i.indexrelid, k.n::int, true))\n"
    "                                  ORDER BY k.n)\n"
    "                 FROM generate_series(1, i.indnkeyatts) AS k(n)\n"
    "                 LEFT JOIN pg_attribute att\n"
    "                   ON att.attrelid = i.indrelid AND att.attnum = i.indkey[k.n - 1]\n"
    "                  AND i.indkey[k.n - 1] <> 0), '{}'),\n"
    "       pg_relation_size(i.indexrelid),\n"
    "       COALESCE((SELECT array_agg(op.opcname ORDER BY u.ord)\n"
    "                 FROM unnest(i.indclass) WITH ORDINALITY AS u(opcoid, ord)\n"
    "                 JOIN pg_opclass op ON op.oid = u.opcoid), '{}')\n"
    "FROM pg_index i\n"
    "JOIN pg_class c ON c.oid = i.indexrelid\n"
    "JOIN pg_am am ON am.oid = c.relam\n"
    "WHERE i.indrelid = $1::oid\n"
    "ORDER BY c.relname");

// Every foreign key outside the system schemas, with whether all referencing columns are NOT NULL
// and whether a valid, non-partial unique index has exactly the key's columns in any order. It
// takes no parameters, so it is written into a script as it stands.
const QString previousForeignKeysSQL = QStringLiteral(
    "SELECT n1.nspname, c1.relname,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),\n"
    "       n2.nspname, c2.relname,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.confkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.confrelid AND att.attnum = u.attnum), '{}'),\n"
    "       con.conname, con.confdeltype::text, con.confupdtype::text,\n"
    "       COALESCE((SELECT bool_and(att.attnotnull) FROM pg_attribute att\n"
    "                 WHERE att.attrelid = con.conrelid\n"
    "                   AND att.attnum = ANY(con.conkey)), false),\n"
    "       EXISTS (SELECT 1 FROM pg_index i\n"
    "               WHERE i.indrelid = con.conrelid\n"
    "                 AND i.indisunique AND i.indisvalid AND i.indpred IS NULL\n"
    "                 AND i.indnkeyatts = cardinality(con.conkey)\n"
    "                 AND (SELECT array_agg(k ORDER BY k)\n"
    "                      FROM unnest(i.indkey[0:i.indnkeyatts - 1]) k)\n"
    "                   = (SELECT array_agg(k ORDER BY k)\n"
    "                      FROM unnest(con.conkey) k))\n"
    "FROM pg_constraint con\n"
    "JOIN pg_class c1 ON c1.oid = con.conrelid\n"
    "JOIN pg_namespace n1 ON n1.oid = c1.relnamespace\n"
    "JOIN pg_class c2 ON c2.oid = con.confrelid\n"
    "JOIN pg_namespace n2 ON n2.oid = c2.relnamespace\n"
    "WHERE con.contype = 'f'\n"
    "  AND NOT EXISTS (SELECT 1 FROM pg_constraint up\n"
    "                  WHERE up.oid = con.conparentid AND up.conrelid = con.conrelid)\n"
    "  AND n1.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "  AND n1.nspname NOT LIKE 'pg\\_%'\n"
    "ORDER BY n1.nspname, c1.relname, con.conname");

// Returns true after marking the benchmark skipped, so callers only need to return; the port
// variable is the sign that the test environment is set.
bool skipWithoutServer(benchmark::State& state) {
    if (!qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT"))
        return false;
    state.SkipWithError("needs the test server (VORN_TEST_PG_* variables)");
    return true;
}

// A new session per iteration, so each one times a full connect and disconnect against the server
// holding the large catalog.
void BM_LargeCatalogConnectAlone(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    for (auto _ : state) {
        PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        if (!test::await(session.connect()).ok()) {
            state.SkipWithError("cannot connect");
            break;
        }
        test::await(session.disconnect());
    }
}
BENCHMARK(BM_LargeCatalogConnectAlone)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Connect, then the sidebar's reads: databases, schemas, the relations of every user schema.
QList<RelationInfo> readSidebar(PostgresSession& session, benchmark::State& state) {
    // A failed connect skips the benchmark and returns an empty list.
    if (!test::await(session.connect()).ok()) {
        state.SkipWithError("cannot connect");
        return {};
    }
    const Introspector reader(session);
    (void)test::await(reader.databases());
    // Kept in locals: a range-for over a member of a temporary result would dangle.
    const auto schemas = test::await(reader.schemas());
    QList<RelationInfo> relations;
    // A failed schemas read returns an empty list without skipping.
    if (!schemas)
        return relations;
    // System schemas are skipped, and so are sequences among the relations; the databases read
    // above is timed but its result is not kept.
    for (const SchemaInfo& s : schemas.value()) {
        if (s.isSystem)
            continue;
        // One relations read per user schema, so the time grows with the number of schemas as well
        // as tables.
        const auto read = test::await(reader.relations(s.name));
        if (read)
            for (const RelationInfo& r : read.value())
                if (r.kind != RelationKind::sequence)
                    relations.append(r);
    }
    return relations;
}

void BM_LargeCatalogConnectToSidebar(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    for (auto _ : state) {
        PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        // The whole connect and sidebar read is timed, along with the disconnect after it.
        benchmark::DoNotOptimize(readSidebar(session, state));
        test::await(session.disconnect());
    }
}
BENCHMARK(BM_LargeCatalogConnectToSidebar)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// From the sidebar's relations to a published completion schema: the workspace's builder, on a
// side session of its own.
void BM_LargeCatalogCompletionSchema(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    // The sidebar read happens once, before timing, and its session is closed before the builder
    // opens its own.
    PostgresSession sidebar(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    const QList<RelationInfo> relations = readSidebar(sidebar, state);
    test::await(sidebar.disconnect());
    // The builder is given a factory that connects a new PostgresSession each time it is called
    // and turns a failed connect into a ConnectError.
    CompletionSchemaBuilder builder([]() -> QCoro::Task<Result<EstablishedSession, ConnectError>> {
        auto session = std::make_shared<PostgresSession>(
            benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        auto connected = co_await session->connect();
        if (!connected)
            co_return ConnectError(connected.error());
        co_return EstablishedSession{session, nullptr};
    });
    for (auto _ : state) {
        // A finished rebuild must move the revision on by exactly one; anything else means the
        // build failed or was replaced.
        const int revision = builder.revision();
        builder.rebuild(relations);
        // Blocks in the event loop until events arrive rather than spinning, until the builder
        // reports no build running.
        while (builder.isBuilding())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // At least 10,000 tables, since other user schemas may add more to the completion schema.
        if (builder.revision() != revision + 1 || builder.schema()->tables().size() < 10000) {
            state.SkipWithError("unexpected completion schema");
            break;
        }
    }
    // Waits for any build still held by the builder before it goes out of scope; this is outside
    // the timed loop.
    test::await(builder.finishBuilds());
    state.counters["tables"] = double(relations.size());
}
BENCHMARK(BM_LargeCatalogCompletionSchema)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Hands statements to a session and keeps each one's text and parameters.
class RecordingSession : public DatabaseSession {
public:
    // Holds a reference only: the wrapped session must outlive the recorder.
    explicit RecordingSession(DatabaseSession& session) : session_(session) {}
    ConnectionStatus status() const override { return session_.status(); }
    TransactionState transactionState() const override { return session_.transactionState(); }
    PGTypeMap typeMap() const override { return session_.typeMap(); }
    std::optional<ServerCapabilities> capabilities() const override {
        return session_.capabilities();
    }
    QCoro::Task<SessionResult<Done>> connect() override { return session_.connect(); }
    QCoro::Task<void> disconnect() override { return session_.disconnect(); }
    QCoro::Task<SessionResult<QueryResult>> execute(QString sql, SQLParameters parameters,
                                                    qint64 rowLimit) override {
        // Recorded before the forward, since sql and parameters are moved into the wrapped call
        // afterwards.
        statements.append({sql, parameters});
        return session_.execute(std::move(sql), std::move(parameters), rowLimit);
    }
    QCoro::Task<SessionResult<Done>> cancelCurrentQuery() override {
        return session_.cancelCurrentQuery();
    }
    using DatabaseSession::execute;

    // Every statement sent through execute, in call order, with its parameters.
    QList<std::pair<QString, SQLParameters>> statements;

private:
    DatabaseSession& session_;
};

// A statement with its parameters written in as quoted literals, for a psql script.
QString withLiterals(QString sql, const SQLParameters& parameters) {
    // The highest first, so $1 does not eat the start of $10.
    for (qsizetype i = parameters.size(); i >= 1; --i) {
        const std::optional<QString>& value = parameters[i - 1];
        // Each $i takes parameter i - 1 as a quoted literal with single quotes doubled, so O'Brien
        // becomes 'O''Brien'; an empty optional becomes NULL.
        sql.replace(u'$' + QString::number(i),
                    value ? u'\'' + QString(*value).replace(u'\'', QStringLiteral("''")) + u'\''
                          : QStringLiteral("NULL"));
    }
    // The terminator lets statements be concatenated straight into a psql script.
    return sql + QStringLiteral(";\n");
}

// Runs a psql script once per iteration (a new connection each time).
void runPsql(benchmark::State& state, const QString& text) {
    // The temporary file is removed when this function returns, after every iteration has used it.
    QTemporaryFile script;
    if (!script.open()) {
        state.SkipWithError("cannot write the psql script");
        return;
    }
    script.write(text.toUtf8());
    // Flushed so psql reads the whole script, not a part still buffered.
    script.flush();
    for (auto _ : state) {
        // Qualified because this file's runPsql overload hides the one in vorn::bench; each
        // iteration starts a new psql process, so the time includes its start and connect.
        if (!vorn::bench::runPsql({QStringLiteral("-f"), script.fileName()})) {
            state.SkipWithError("psql failed");
            break;
        }
    }
}

// A connect's statements as they were: the probe, every type, the extensions.
const QString previousConnectSQL = QStringLiteral(
    "SELECT pg_backend_pid()::int8, current_setting('server_version_num')::int8, version();\n"
    "SELECT t.oid::int8, t.typname, n.nspname, t.typcategory, t.typelem::int8,\n"
    "       t.typbasetype::int8, t.typtype, COALESCE(r.rngsubtype, 0)::int8,\n"
    "       t.typsend::oid <> 0\n"
    "FROM pg_type t\n"
    "JOIN pg_namespace n ON n.oid = t.typnamespace\n"
    "LEFT JOIN pg_range r ON r.rngtypid = t.oid OR r.rngmultitypid = t.oid;\n"
    "SELECT e.extname, e.extversion, n.nspname, obj_description(e.oid, 'pg_extension')\n"
    "FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace ORDER BY e.extname;\n");

// psql's own connect and one trivial statement: the floor for any connect on this machine.
void BM_PsqlConnectAndSelectOne(benchmark::State& state) {
    // Waits for the catalog like the others so this floor is measured against the same server
    // state.
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    runPsql(state, QStringLiteral("SELECT 1;\n"));
}
BENCHMARK(BM_PsqlConnectAndSelectOne)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Replays the connect statements, every type and the extensions, over the large catalog through
// psql.
void BM_PsqlConnectAsBefore(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    runPsql(state, previousConnectSQL);
}
BENCHMARK(BM_PsqlConnectAsBefore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The statements of a connect and the sidebar's reads as they were, with every type and every
// relation's size, through psql.
void BM_PsqlConnectToSidebarAsBefore(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    if (!test::await(session.connect()).ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    // The schema names are read once before timing, so the script can name each user schema as a
    // literal.
    const auto schemas = test::await(Introspector(session).schemas());
    test::await(session.disconnect());
    if (!schemas) {
        state.SkipWithError("cannot read the schemas");
        return;
    }
    QString text =
        previousConnectSQL +
        QStringLiteral("SELECT datname, pg_get_userbyid(datdba), datistemplate, datallowconn\n"
                       "FROM pg_database ORDER BY datname;\n"
                       "SELECT n.nspname, pg_get_userbyid(n.nspowner),\n"
                       "       (n.nspname IN ('pg_catalog', 'information_schema') OR n.nspname "
                       "LIKE 'pg\\_%')\n"
                       "FROM pg_namespace n WHERE n.nspname <> 'pg_toast' ORDER BY 3, 1;\n");
    // One relations statement per user schema, as readSidebar does.
    for (const SchemaInfo& s : schemas.value())
        if (!s.isSystem)
            text += withLiterals(previousRelationsSQL, {s.name});
    runPsql(state, text);
}
BENCHMARK(BM_PsqlConnectToSidebarAsBefore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The completion builder's own statements, recorded from one build over `relations`, as a psql
// script; empty when the build failed.
QString completionScript(const QList<RelationInfo>& relations) {
    // Builds once through a recording wrapper, so the script holds exactly the statements the
    // builder sent, parameters written in.
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    if (!test::await(session.connect()).ok())
        return {};
    RecordingSession recording(session);
    const auto built = test::await(CompletionSchemaBuilder::build(recording, relations, {}));
    test::await(session.disconnect());
    // An empty text tells the caller the recording failed.
    if (!built || recording.statements.isEmpty())
        return {};
    // The script begins with JIT turned off for psql's connection.
    QString text = QStringLiteral("SET jit = off;\n");
    for (const auto& [sql, parameters] : recording.statements)
        text += withLiterals(sql, parameters);
    return text;
}

// psql as a user timing it runs it: the binary itself (Debian's wrapper in front of it costs a
// Perl start), unaligned and without headers, so that it formats as little as it can.
bool runPsqlBinary(const QString& scriptPath) {
    // With VORN_TEST_PG_MAJOR unset this is /usr/lib/postgresql/15/bin/psql.
    const QString binary = QStringLiteral("/usr/lib/postgresql/%1/bin/psql")
                               .arg(qEnvironmentVariable("VORN_TEST_PG_MAJOR", "15"));
    const ConnectionConfig config = benchConfig();
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password goes through PGPASSWORD so psql never prompts.
    environment.insert(QStringLiteral("PGPASSWORD"), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    psql.setProcessEnvironment(environment);
    psql.setStandardOutputFile(QProcess::nullDevice());
    // -X skips psqlrc, -A and -t print unaligned rows without headers, -q is quiet, and
    // ON_ERROR_STOP=1 makes the first error end psql with a nonzero code.
    psql.start(binary,
               {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-h"), config.host, QStringLiteral("-p"),
                QString::number(config.port), QStringLiteral("-U"), config.username,
                QStringLiteral("-d"), config.database, QStringLiteral("-f"), scriptPath});
    // Waits without a timeout; true only on a normal exit with code 0.
    return psql.waitForFinished(-1) && psql.exitStatus() == QProcess::NormalExit &&
           psql.exitCode() == 0;
}

// The first field of /proc/loadavg, the one-minute load average, or -1 when it cannot be read.
double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// Connect to a published completion schema, side by side with psql replaying the builder's own
// statements on a connection of its own: each iteration runs both, one after the other, so both
// see the same machine load. Reports both times, their ratio and the load average.
void BM_LargeCatalogCompletionAgainstPsql(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    PostgresSession sidebar(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    const QList<RelationInfo> relations = readSidebar(sidebar, state);
    test::await(sidebar.disconnect());
    QTemporaryFile script;
    const QString text = completionScript(relations);
    if (text.isEmpty() || !script.open()) {
        state.SkipWithError("cannot record the completion build's statements");
        return;
    }
    script.write(text.toUtf8());
    script.flush();
    CompletionSchemaBuilder builder([]() -> QCoro::Task<Result<EstablishedSession, ConnectError>> {
        auto session = std::make_shared<PostgresSession>(
            benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        auto connected = co_await session->connect();
        if (!connected)
            co_return ConnectError(connected.error());
        co_return EstablishedSession{session, nullptr};
    });
    // Totals over all iterations, divided by the iteration count at the end.
    double psqlMs = 0;
    double vornMs = 0;
    double load = 0;
    for (auto _ : state) {
        // Sampled once per iteration, before psql runs.
        load += loadAverage();
        QElapsedTimer timer;
        timer.start();
        if (!runPsqlBinary(script.fileName())) {
            state.SkipWithError("psql failed");
            break;
        }
        // The psql time includes the process start and its own connect, as the builder's time
        // includes its factory's connect.
        psqlMs += double(timer.nsecsElapsed()) / 1e6;
        const int revision = builder.revision();
        // Restarted, not started again, so the builder's time starts from zero.
        timer.restart();
        builder.rebuild(relations);
        while (builder.isBuilding())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        vornMs += double(timer.nsecsElapsed()) / 1e6;
        // Same check as the builder-only benchmark, so a failed build is not reported as a fast
        // one.
        if (builder.revision() != revision + 1 || builder.schema()->tables().size() < 10000) {
            state.SkipWithError("unexpected completion schema");
            break;
        }
    }
    test::await(builder.finishBuilds());
    // With 5 iterations and 5,000 ms of psql in total, psql_ms reports 1,000; a ratio above 1
    // means the builder was slower.
    const double n = double(state.iterations());
    state.counters["psql_ms"] = psqlMs / n;
    state.counters["vorn_ms"] = vornMs / n;
    // Guarded so a zero psql total gives 0 rather than a division by zero.
    state.counters["ratio"] = psqlMs > 0 ? vornMs / psqlMs : 0;
    state.counters["load"] = load / n;
}
BENCHMARK(BM_LargeCatalogCompletionAgainstPsql)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// psql runs the per-relation statements: the relations of the schema, the foreign keys, then
// columns, constraints and indexes of every relation, one statement each.
void BM_PsqlOneStatementPerRelation(benchmark::State& state) {
    if (skipWithoutServer(state) || !largeCatalogReady())
        return;
    PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
    const QList<RelationInfo> relations = readSidebar(session, state);
    test::await(session.disconnect());
    // Relations and foreign keys first; the foreign keys statement has no parameters, so it gets
    // only a terminator.
    QString text =
        withLiterals(previousRelationsSQL, {schema}) + previousForeignKeysSQL + u';' + u'\n';
    // Three statements per relation, each with its oid as a literal: about 30,000 for the
    // generated catalog.
    for (const RelationInfo& r : relations)
        for (const QString* sql :
             {&previousColumnsSQL, &previousConstraintsSQL, &previousIndexesSQL})
            text += withLiterals(*sql, {QString::number(r.oid)});
    runPsql(state, text);
}
// A single iteration, since the script is by far the longest here.
BENCHMARK(BM_PsqlOneStatementPerRelation)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // A QCoreApplication must exist for the event processing the builder benchmarks wait on.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Drops the catalog only when this run made it and VORN_BENCH_KEEP_CATALOG is unset; a failed
    // connect leaves it in place.
    if (madeCatalog && qEnvironmentVariableIsEmpty("VORN_BENCH_KEEP_CATALOG")) {
        PostgresSession session(benchConfig(), qEnvironmentVariable("VORN_TEST_PG_PASSWORD"));
        if (test::await(session.connect()).ok())
            dropCatalog(session);
    }
    // Returns 0 even when benchmarks were skipped.
    return 0;
}
