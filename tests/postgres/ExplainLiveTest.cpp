// EXPLAIN statements built for the server's version run on it, and the plans it returns parse,
// are numbered and timed, and show the verdict rules their shapes call for.
#include "SessionTestSupport.h"
#include "support/PGliteTestServer.h"

#include "data/plan/ExplainTextRendering.h"
#include "data/plan/SortMemory.h"
#include "data/plan/Verdict.h"
#include "data/sql/ExplainSQL.h"

#include <QRegularExpression>

#include <cmath>

using namespace vorn;
using namespace vorn::test;

namespace {

// A node's label in a line of text EXPLAIN: what comes before its costs ("Index Scan Backward
// using i on s.t", "CTE Scan on top t").
QString nodeLabel(QString line) {
    line = line.trimmed();
    if (line.startsWith(QStringLiteral("->  ")))
        line = line.mid(4);
    return line.section(QStringLiteral("  ("), 0, 0);
}

class ExplainLive : public ::testing::Test {
protected:
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        session = connectedSession();
        schema = uniqueName(QStringLiteral("explain")).toLower();
        run(*session, QStringLiteral("CREATE SCHEMA %1").arg(schema));
        resetSettings();
    }
    void TearDown() override {
        if (session)
            run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
    }

    // The session runs one statement per call. Tables whose plans are compared are made with
    // autovacuum off: a vacuum between two EXPLAINs of one statement marks the pages all-visible,
    // and the second may then choose an index-only scan the first did not.
    void runAll(const QStringList& statements) {
        for (const QString& sql : statements)
            run(*session, sql);
    }
    void resetSettings() {
        runAll({QStringLiteral("RESET ALL"), QStringLiteral("SET search_path = %1").arg(schema)});
    }

    // Runs a built statement as the query tab does: rolled back when it would change data.
    std::vector<ExplainPlan> explain(const ExplainSQL::Statement& statement) {
        if (statement.needsTransactionWrap)
            run(*session, QStringLiteral("BEGIN"));
        const QueryResult result = run(*session, statement.text);
        if (statement.needsTransactionWrap)
            run(*session, QStringLiteral("ROLLBACK"));
        auto plans = ExplainPlan::parse(firstText(result).toUtf8());
        EXPECT_TRUE(plans.ok()) << statement.text.toStdString();
        return plans.ok() ? std::move(plans).value() : std::vector<ExplainPlan>{};
    }

    // The lines of the server's own text EXPLAIN of the statement.
    QStringList serverText(const QStringList& settings, const QString& explain,
                           const QString& sql) {
        runAll(settings);
        const QueryResult text = run(*session, explain + u' ' + sql);
        resetSettings();
        QStringList lines;
        for (const auto& row : text.rows)
            lines.append(row.values.value(0).displayText());
        return lines;
    }

    // The node labels of the server's own text EXPLAIN of the statement, in its order.
    std::vector<QString> serverNodeLabels(const QStringList& settings, const QString& sql) {
        const QStringList lines = serverText(settings, QStringLiteral("EXPLAIN (VERBOSE)"), sql);
        std::vector<QString> labels;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (i == 0 || lines[i].trimmed().startsWith(QStringLiteral("->  ")))
                labels.push_back(nodeLabel(lines[i]));
        return labels;
    }

    ExplainPlan analyzed(const QStringList& settings, const QString& sql) {
        runAll(settings);
        auto built = ExplainSQL::statement(sql, 15, true);
        EXPECT_TRUE(built.ok());
        auto plans = explain(*built);
        resetSettings();
        return plans.empty() ? ExplainPlan{} : plans.front();
    }

    std::unique_ptr<PostgresSession> session;
    QString schema;
};

std::vector<Finding::Rule> rules(const Verdict& verdict) {
    std::vector<Finding::Rule> result;
    for (const Finding& f : verdict.findings)
        result.push_back(f.rule);
    return result;
}

bool has(const Verdict& verdict, Finding::Rule rule) {
    const auto all = rules(verdict);
    return std::find(all.begin(), all.end(), rule) != all.end();
}

std::string describe(const ExplainPlan& plan, const Verdict& verdict) {
    QString text = ExplainTextRendering::render(plan) + '\n' + verdict.headline;
    for (const Finding& f : verdict.findings)
        text += '\n' + rawValue(f.rule) + ": " + f.sentence;
    return text.toStdString();
}

// The labels of the rendered plan, without the subplan names the server writes on lines of their
// own.
std::vector<QString> renderedNodeLabels(const ExplainPlan& plan) {
    std::vector<QString> labels;
    const QStringList lines = ExplainTextRendering::render(plan).split(u'\n');
    std::function<void(const PlanNode&)> walk = [&](const PlanNode& node) {
        QString label = nodeLabel(lines.value(qsizetype(labels.size())));
        if (node.subplanName)
            label = label.mid(node.subplanName->size() + 2);
        labels.push_back(label);
        for (const PlanNode& child : node.children)
            walk(child);
    };
    walk(plan.root);
    return labels;
}

std::vector<const PlanNode*> preOrder(const PlanNode& root) {
    std::vector<const PlanNode*> nodes;
    std::function<void(const PlanNode&)> walk = [&](const PlanNode& node) {
        nodes.push_back(&node);
        for (const PlanNode& child : node.children)
            walk(child);
    };
    walk(root);
    return nodes;
}

const PlanNode* findNode(const PlanNode& node, const std::function<bool(const PlanNode&)>& match) {
    if (match(node))
        return &node;
    for (const PlanNode& child : node.children)
        if (const PlanNode* found = findNode(child, match))
            return found;
    return nullptr;
}

} // namespace

TEST_F(ExplainLive, EveryStatementBuiltForTheServerRunsAndParses) {
    runAll({"CREATE TABLE t (id int PRIMARY KEY, v text)",
            "INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 50) g", "ANALYZE t"});
    const QStringList statements = {
        "SELECT * FROM t WHERE id < 10 ORDER BY v",
        "(SELECT count(*) FROM t)",
        "VALUES (1), (2)",
        "TABLE t",
        "WITH d AS (DELETE FROM t WHERE id < 5 RETURNING *) SELECT count(*) FROM d",
        "WITH a AS (SELECT max(id) m FROM t) SELECT * FROM t, a WHERE t.id = a.m;",
        "INSERT INTO t VALUES (100, 'x')",
        "UPDATE t SET v = 'y' WHERE id = 3",
        "DELETE FROM t WHERE id > 40 -- trailing note",
        "MERGE INTO t USING (VALUES (7)) s(id) ON t.id = s.id WHEN MATCHED THEN DELETE",
        "SELECT * INTO t_copy FROM t",
    };
    for (const int version : {11, 12, 13, 15}) {
        for (const bool analyze : {false, true}) {
            for (const QString& sql : statements) {
                const auto built = ExplainSQL::statement(sql, version, analyze);
                ASSERT_TRUE(built.ok()) << sql.toStdString();
                const auto plans = explain(*built);
                ASSERT_EQ(plans.size(), 1u) << built->text.toStdString();
                const ExplainPlan& plan = plans.front();
                int expectedID = 0;
                for (const PlanNode* node : [&] {
                         std::vector<const PlanNode*> nodes;
                         std::function<void(const PlanNode&)> walk = [&](const PlanNode& n) {
                             nodes.push_back(&n);
                             for (const PlanNode& c : n.children)
                                 walk(c);
                         };
                         walk(plan.root);
                         return nodes;
                     }()) {
                    EXPECT_EQ(node->id, expectedID++);
                    EXPECT_EQ(node->totalTime.has_value(), analyze && node->actualLoops);
                }
                EXPECT_EQ(plan.executionTime.has_value(), analyze) << built->text.toStdString();
                EXPECT_NE(plan.root.nodeType, "Unknown");
            }
        }
    }
    // The rolled-back statements left the table as it was.
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT count(*) FROM t"))), "50");
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT to_regclass('t_copy') IS NULL"))),
              "true");
}

TEST_F(ExplainLive, RulesFireOnPlansThatShowThem) {
    runAll({"CREATE TABLE big WITH (autovacuum_enabled = off) AS SELECT g AS id, g % 1000 AS grp, "
            "md5(g::text) AS pad, "
            "g % 100 AS c, g % 100 AS d FROM generate_series(1, 200000) g",
            "CREATE INDEX big_grp ON big (grp)",
            "CREATE TABLE wide WITH (autovacuum_enabled = off) AS SELECT g AS id, g % 10 AS grp, "
            "repeat(md5(g::text), 8) AS pad "
            "FROM generate_series(1, 60000) g",
            "CREATE INDEX wide_grp ON wide (grp)",
            "CREATE TABLE small WITH (autovacuum_enabled = off) AS SELECT g AS id FROM "
            "generate_series(1, 2000) g",
            // Read whole by the scans below: large enough that a fast machine's read of it is
            // still well past the time under which a plan is too fast to judge.
            "CREATE TABLE scanned WITH (autovacuum_enabled = off) AS SELECT g AS id, "
            "md5(g::text) AS pad, g % 100 AS c, g % 100 AS d FROM generate_series(1, 1000000) g",
            "CREATE TABLE audit (id int, v int)",
            "CREATE FUNCTION slow_trg() RETURNS trigger LANGUAGE plpgsql AS $$ DECLARE s float := "
            "0; BEGIN FOR i IN 1..2000 LOOP s := s + sqrt(i); END LOOP; RETURN NEW; END $$",
            "CREATE TRIGGER audit_trg BEFORE INSERT ON audit FOR EACH ROW EXECUTE FUNCTION "
            "slow_trg()",
            "ANALYZE big", "ANALYZE wide", "ANALYZE small", "ANALYZE scanned"});
    const QStringList serial = {"SET max_parallel_workers_per_gather = 0", "SET jit = off"};
    const QStringList smallMemory = serial + QStringList{"SET work_mem = '64kB'"};
    const struct {
        QStringList settings;
        QString sql;
        Finding::Rule rule;
    } cases[] = {
        {smallMemory, "SELECT * FROM big ORDER BY pad", Finding::Rule::sortSpill},
        {smallMemory + QStringList{"SET enable_seqscan = off", "SET enable_indexscan = off"},
         "SELECT count(*) FROM wide WHERE grp < 5", Finding::Rule::lossyBitmap},
        {serial + QStringList{"SET enable_hashjoin = off", "SET enable_mergejoin = off"},
         "SELECT count(*) FROM small s JOIN big b ON b.grp = s.id % 1000 WHERE s.id < 1500",
         Finding::Rule::nestedLoopInner},
        {serial, "INSERT INTO audit SELECT g, g FROM generate_series(1, 300) g",
         Finding::Rule::triggerTime},
        {serial, "SELECT * FROM scanned WHERE pad LIKE 'abc%'", Finding::Rule::filterWaste},
        {serial, "SELECT * FROM scanned WHERE c = 1 AND d = 1", Finding::Rule::rowEstimate},
        {serial, "SELECT * FROM scanned WHERE id % 2 = 0", Finding::Rule::seqScanFine},
    };
    for (const auto& c : cases) {
        const ExplainPlan plan = analyzed(c.settings, c.sql);
        const Verdict verdict = Verdict::assess(plan);
        EXPECT_TRUE(has(verdict, c.rule)) << rawValue(c.rule).toStdString() << " expected:\n"
                                          << describe(plan, verdict);
    }
    // The trigger insert was rolled back.
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT count(*) FROM audit"))), "0");

    // JIT's share of the execution time is the server's own measure, and a busy machine can stretch
    // the execution around it: every run must fire the rule exactly when the server's numbers
    // pass its threshold, and one of a few runs of a query that is all compilation must fire it.
    const QStringList jitAlways = {"SET max_parallel_workers_per_gather = 0", "SET jit = on",
                                   "SET jit_above_cost = 0", "SET jit_inline_above_cost = 0",
                                   "SET jit_optimize_above_cost = 0"};
    bool fired = false;
    for (int run = 0; run < 5 && !fired; ++run) {
        const ExplainPlan plan = analyzed(
            jitAlways, QStringLiteral("SELECT sum(id), avg(id * 2), max(id + 1) FROM small"));
        ASSERT_TRUE(plan.jit && plan.jit->totalTime && plan.executionTime) << "no JIT timing";
        const Verdict verdict = Verdict::assess(plan);
        fired = has(verdict, Finding::Rule::jitOverhead);
        EXPECT_EQ(fired, *plan.jit->totalTime / *plan.executionTime >= 0.3)
            << describe(plan, verdict);
    }
    EXPECT_TRUE(fired) << "JIT never passed 30% of the execution time in five runs";
}

// PostgreSQL 18 (PGlite) accepts the options added for version 17: SERIALIZE and MEMORY.
TEST(ExplainPGlite, NewestOptionsRunOnVersion18) {
    VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
    auto session = connectedPGliteSession();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->capabilities());
    const int version = session->capabilities()->majorVersion();
    EXPECT_GE(version, 18);
    const QString schema = uniqueName(QStringLiteral("explain")).toLower();
    const QString table = schema + QStringLiteral(".t");
    run(*session, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*session, QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, v text)").arg(table));
    run(*session, QStringLiteral("INSERT INTO %1 SELECT g, 'v' || g FROM generate_series(1, 20) g")
                      .arg(table));
    const QStringList statements = {
        QStringLiteral("SELECT * FROM %1 WHERE id < 5 ORDER BY v").arg(table),
        QStringLiteral("WITH d AS (DELETE FROM %1 WHERE id < 3 RETURNING *) SELECT count(*) FROM d")
            .arg(table),
        QStringLiteral("UPDATE %1 SET v = 'x' WHERE id = 7").arg(table),
    };
    for (const bool analyze : {false, true}) {
        for (const QString& sql : statements) {
            const auto built = ExplainSQL::statement(sql, version, analyze);
            ASSERT_TRUE(built.ok());
            if (analyze) {
                EXPECT_TRUE(built->text.contains(QStringLiteral("SERIALIZE, MEMORY")));
            }
            if (built->needsTransactionWrap)
                run(*session, QStringLiteral("BEGIN"));
            const QueryResult result = run(*session, built->text);
            if (built->needsTransactionWrap)
                run(*session, QStringLiteral("ROLLBACK"));
            const auto plans = ExplainPlan::parse(firstText(result).toUtf8());
            ASSERT_TRUE(plans.ok()) << built->text.toStdString();
            ASSERT_EQ(plans->size(), 1u);
            EXPECT_EQ(plans->front().executionTime.has_value(), analyze);
            EXPECT_NE(plans->front().root.nodeType, "Unknown");
        }
    }
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT count(*) FROM %1").arg(table))), "20");
    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
    await(session->disconnect());
}

// Plans with parallel workers, read against the server's own text EXPLAIN and re-run with the
// advice given: the planner estimates a parallel node per process, PostgreSQL names nodes by more
// than their type, and each process of a parallel sort has its own work_mem.
TEST_F(ExplainLive, ParallelPlansReadAsTheServerReadsThem) {
    runAll({"CREATE TABLE big WITH (autovacuum_enabled = off) AS SELECT g AS id, g % 1000 AS grp, "
            "md5(g::text) AS pad "
            "FROM generate_series(1, 500000) g",
            "CREATE TABLE small WITH (autovacuum_enabled = off) AS SELECT g AS id FROM "
            "generate_series(1, 100000) g",
            "CREATE INDEX small_id ON small (id)", "CREATE INDEX big_grp ON big (grp)",
            "ANALYZE big", "ANALYZE small"});
    const QStringList parallel = {"SET jit = off", "SET parallel_setup_cost = 0",
                                  "SET parallel_tuple_cost = 0",
                                  "SET min_parallel_table_scan_size = 0"};
    const QStringList serial = {"SET jit = off", "SET max_parallel_workers_per_gather = 0"};
    const QStringList noHash = serial + QStringList{"SET enable_hashjoin = off"};
    const struct {
        QStringList settings;
        QString sql;
        QStringList names; // labels the plan must hold (at their start), besides matching the
                           // server's text
    } cases[] = {
        {parallel, "SELECT * FROM big", {"Parallel Seq Scan"}},
        {parallel,
         "SELECT b.grp, count(*) FROM big b JOIN small s ON s.id = b.id GROUP BY b.grp",
         {"Parallel Hash Join", "Partial HashAggregate", "Finalize GroupAggregate"}},
        {parallel, "SELECT count(*) FROM big", {"Partial Aggregate", "Finalize Aggregate"}},
        {serial, "SELECT * FROM small s LEFT JOIN big b ON b.id = s.id", {}},
        {serial,
         "SELECT * FROM big b WHERE NOT EXISTS (SELECT FROM small s WHERE s.id = b.id)",
         {}},
        {noHash, "SELECT * FROM small a FULL JOIN small b ON a.id = b.id", {"Merge Full Join"}},
        {noHash + QStringList{"SET enable_mergejoin = off"},
         "SELECT * FROM small a WHERE a.id IN (SELECT id FROM small WHERE id < 10)",
         {}},
        {serial, "SELECT grp FROM big EXCEPT SELECT id FROM small", {"HashSetOp Except"}},
        {serial,
         "SELECT grp, count(*) FROM big GROUP BY GROUPING SETS ((grp), ())",
         {"MixedAggregate"}},
        {serial, "SELECT id FROM small ORDER BY id DESC LIMIT 5", {"Index Only Scan Backward"}},
        {serial, "UPDATE small SET id = id WHERE id < 3", {"Update"}},
        {serial + QStringList{"SET enable_seqscan = off", "SET enable_indexscan = off"},
         "SELECT count(*) FROM big WHERE grp = 5",
         {"Bitmap Index Scan on big_grp"}},
        {serial,
         "WITH top AS MATERIALIZED (SELECT id FROM small WHERE id < 100) "
         "SELECT * FROM top t JOIN top u ON u.id = t.id",
         {"CTE Scan on top t", "CTE Scan on top u"}},
        {serial,
         "SELECT count(*) FROM generate_series(1, 1000) g",
         {"Function Scan on pg_catalog.generate_series g"}},
        {serial,
         "SELECT * FROM (VALUES (1), (2)) v(x) WHERE x > 1",
         {"Values Scan on \"*VALUES*\""}},
        {serial, "SELECT id FROM small WHERE id = (SELECT max(id) FROM big)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const ExplainPlan plan = analyzed(c.settings, c.sql);
        const std::vector<QString> labels = renderedNodeLabels(plan);
        EXPECT_EQ(labels, serverNodeLabels(c.settings, c.sql));
        for (const QString& name : c.names)
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                    [&](const QString& label) { return label.startsWith(name); }))
                << name.toStdString() << " in\n"
                << ExplainTextRendering::render(plan).toStdString();
    }

    // A parallel scan whose estimate is exact (the planner's 208333 rows for each of 2.4
    // processes) reads as exact, whichever number of workers started.
    const ExplainPlan scan = analyzed(parallel, QStringLiteral("SELECT * FROM big"));
    const Verdict scanVerdict = Verdict::assess(scan);
    const PlanNode* parallelScan = findNode(
        scan.root, [](const PlanNode& node) { return node.parallelAware.value_or(false); });
    ASSERT_TRUE(parallelScan) << describe(scan, scanVerdict);
    ASSERT_TRUE(parallelScan->estimation());
    EXPECT_LE(parallelScan->estimation()->factor, 1.1) << describe(scan, scanVerdict);
    EXPECT_EQ(parallelScan->actualRowsTotal(), 500000.0) << describe(scan, scanVerdict);
    EXPECT_FALSE(has(scanVerdict, Finding::Rule::rowEstimate)) << describe(scan, scanVerdict);

    // A sort in several processes that spills: set as advised, no process of it spills again.
    // How the rows split among the processes differs between the two runs.
    const QString sortSQL = QStringLiteral("SELECT * FROM big ORDER BY pad");
    const auto isSort = [](const PlanNode& node) { return node.nodeType == "Sort"; };
    ExplainPlan spilled;
    const PlanNode* sort = nullptr;
    // Workers start only while the server has background worker slots free; other tests may hold
    // them for a moment.
    for (int attempt = 0; attempt < 10 && !(sort && !sort->workers.empty()); ++attempt) {
        spilled = analyzed(parallel + QStringList{"SET work_mem = '64kB'"}, sortSQL);
        sort = findNode(spilled.root, isSort);
    }
    ASSERT_TRUE(sort && !sort->workers.empty()) << "no worker took part in the sort";
    const Verdict verdict = Verdict::assess(spilled);
    const auto advice =
        std::find_if(verdict.findings.begin(), verdict.findings.end(),
                     [](const Finding& f) { return f.rule == Finding::Rule::sortSpill; });
    ASSERT_NE(advice, verdict.findings.end()) << describe(spilled, verdict);
    double spilledKB = sort->sortSpaceType == "Disk" ? double(sort->sortSpaceUsed.value_or(0)) : 0;
    for (const PlanWorker& worker : sort->workers)
        if (worker.sortSpaceType == "Disk")
            spilledKB += double(worker.sortSpaceUsed.value_or(0));
    EXPECT_EQ(advice->quantities.at("spilledKB"), spilledKB) << describe(spilled, verdict);

    const qint64 workMemKB = qint64(advice->quantities.at("workMemKB"));
    const ExplainPlan rerun = analyzed(
        parallel + QStringList{QStringLiteral("SET work_mem = '%1kB'").arg(workMemKB)}, sortSQL);
    const PlanNode* again = findNode(rerun.root, isSort);
    ASSERT_TRUE(again);
    EXPECT_NE(again->sortSpaceType, "Disk") << describe(rerun, Verdict::assess(rerun));
    for (const PlanWorker& worker : again->workers)
        EXPECT_NE(worker.sortSpaceType, "Disk") << "worker " << worker.number.value_or(-1) << "\n"
                                                << describe(rerun, Verdict::assess(rerun));
    EXPECT_FALSE(has(Verdict::assess(rerun), Finding::Rule::sortSpill));
}

// Keywords the server quotes in its own labels (every one that is not unreserved) as table,
// alias, index and CTE names, and an unreserved one it leaves bare, read as its text EXPLAIN.
TEST_F(ExplainLive, LabelsQuoteNamesAsTheServerDoes) {
    runAll({"CREATE TABLE \"window\" (id int PRIMARY KEY, v int) WITH (autovacuum_enabled = off)",
            "CREATE TABLE \"time\" (id int, v int) WITH (autovacuum_enabled = off)",
            "CREATE INDEX \"array\" ON \"time\" (id)", "CREATE INDEX \"values\" ON \"time\" (v)",
            "INSERT INTO \"window\" SELECT g, g FROM generate_series(1, 1000) g",
            "INSERT INTO \"time\" SELECT g, g % 10 FROM generate_series(1, 1000) g",
            "ANALYZE \"window\"", "ANALYZE \"time\""});
    const QStringList serial = {"SET max_parallel_workers_per_gather = 0", "SET jit = off"};
    const QStringList noSeqScan = serial + QStringList{"SET enable_seqscan = off"};
    const struct {
        QStringList settings;
        QString sql;
    } cases[] = {
        {serial, "SELECT * FROM \"window\" \"values\""},
        {serial, "SELECT * FROM \"time\" \"natural\" JOIN \"window\" name ON name.id = "
                 "\"natural\".id"},
        {noSeqScan, "SELECT * FROM \"time\" WHERE id = 5"},
        {noSeqScan + QStringList{"SET enable_indexscan = off"},
         "SELECT count(*) FROM \"time\" \"array\" WHERE v = 3"},
        {serial, "WITH \"values\" AS MATERIALIZED (SELECT id FROM \"window\") "
                 "SELECT * FROM \"values\" \"time\""},
        {serial, "SELECT * FROM generate_series(1, 3) \"natural\""},
        {serial, "SELECT * FROM (VALUES (1), (2)) \"array\"(x) WHERE x > 1"},
        {serial, "SELECT * FROM XMLTABLE('/r/i' PASSING xml '<r><i a=\"1\"/></r>' "
                 "COLUMNS a int PATH '@a')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const ExplainPlan plan = analyzed(c.settings, c.sql);
        EXPECT_EQ(renderedNodeLabels(plan), serverNodeLabels(c.settings, c.sql));
    }
}

// A range-partitioned table under parallel plans, read against the server: each member of an
// Append estimates its rows for the processes of its own plan (fewer workers for a smaller
// partition, none for a member run whole by one process), and the times of the members, run by
// different processes at once, add up to no more than the whole.
TEST_F(ExplainLive, ParallelAppendMembersReadAsThePlannerPlannedThem) {
    runAll({"CREATE TABLE pt (id int, grp int) PARTITION BY RANGE (id)",
            "CREATE TABLE pt1 PARTITION OF pt FOR VALUES FROM (0) TO (240000) WITH "
            "(autovacuum_enabled = off)",
            "CREATE TABLE pt2 PARTITION OF pt FOR VALUES FROM (240000) TO (290000) WITH "
            "(autovacuum_enabled = off)",
            "CREATE TABLE pt3 PARTITION OF pt FOR VALUES FROM (290000) TO (302000) WITH "
            "(autovacuum_enabled = off)",
            "CREATE TABLE pt4 PARTITION OF pt FOR VALUES FROM (302000) TO (305000) WITH "
            "(autovacuum_enabled = off)",
            "INSERT INTO pt SELECT g, g % 1000 FROM generate_series(0, 304999) g",
            // The planner gives a partition workers by its size; these two get fewer than the
            // others whatever the minimum scan size.
            "ALTER TABLE pt3 SET (parallel_workers = 2)",
            "ALTER TABLE pt4 SET (parallel_workers = 1)", "ANALYZE pt"});
    const QStringList parallel = {"SET jit = off", "SET parallel_setup_cost = 0",
                                  "SET parallel_tuple_cost = 0",
                                  "SET min_parallel_table_scan_size = 0"};
    const QString scan = QStringLiteral("SELECT * FROM pt WHERE grp < 300");
    const QString count = QStringLiteral("SELECT count(*) FROM pt WHERE grp < 300");

    // The planner's total for each partition: its estimate in a plan without workers.
    std::map<QString, double> plannedRows;
    for (const QString& line :
         serverText({QStringLiteral("SET max_parallel_workers_per_gather = 0")},
                    QStringLiteral("EXPLAIN (VERBOSE)"), scan)) {
        static const QRegularExpression scanLine(
            QStringLiteral("Seq Scan on \\S+\\.(pt\\d) .*rows=(\\d+)"));
        if (const auto match = scanLine.match(line); match.hasMatch())
            plannedRows[match.captured(1)] = match.captured(2).toDouble();
    }
    ASSERT_EQ(plannedRows.size(), 4u);
    std::map<QString, double> actualRows;
    for (const auto& [partition, rows] : plannedRows)
        actualRows[partition] =
            firstText(run(*session,
                          QStringLiteral("SELECT count(*) FROM %1 WHERE grp < 300").arg(partition)))
                .toDouble();

    const auto checkMembers = [&](const QStringList& settings, const QString& sql,
                                  bool expectParallelAppend, int wholeMembers) {
        SCOPED_TRACE(
            (settings.join(QStringLiteral("; ")) + QStringLiteral("; ") + sql).toStdString());
        const ExplainPlan plan = analyzed(settings, sql);
        const std::string text = describe(plan, Verdict::assess(plan));
        EXPECT_EQ(renderedNodeLabels(plan), serverNodeLabels(settings, sql)) << text;
        const PlanNode* append =
            findNode(plan.root, [](const PlanNode& node) { return node.nodeType == "Append"; });
        ASSERT_TRUE(append) << text;
        EXPECT_EQ(append->parallelAware.value_or(false), expectParallelAppend) << text;
        int whole = 0;
        ASSERT_EQ(append->children.size(), 4u) << text;
        for (const PlanNode& member : append->children) {
            ASSERT_TRUE(member.relationName) << text;
            const QString partition = *member.relationName;
            whole += member.parallelAware.value_or(false) ? 0 : 1;
            const auto estimation = member.estimation();
            ASSERT_TRUE(estimation) << text;
            // The planner rounds a member's share to whole rows.
            EXPECT_NEAR(estimation->plannedRows, plannedRows[partition], 2.5)
                << partition.toStdString() << "\n"
                << text;
            EXPECT_NEAR(estimation->actualRows, actualRows[partition], 0.5 * 5)
                << partition.toStdString() << "\n"
                << text;
        }
        EXPECT_EQ(whole, wholeMembers) << text;
        double shares = 0;
        for (const PlanNode* node : preOrder(plan.root))
            shares += node->share.value_or(0);
        EXPECT_LE(shares, 1.02) << text;
    };
    for (const int workers : {2, 4}) {
        const QStringList settings =
            parallel +
            QStringList{QStringLiteral("SET max_parallel_workers_per_gather = %1").arg(workers)};
        checkMembers(settings, scan, true, 0);
        checkMembers(settings, count, true, 0);
        checkMembers(settings + QStringList{QStringLiteral("SET enable_parallel_append = off")},
                     scan, false, 0);
    }
    // A partition without workers of its own is a member run whole by one process.
    run(*session, QStringLiteral("ALTER TABLE pt4 SET (parallel_workers = 0)"));
    for (const int workers : {2, 4})
        checkMembers(
            parallel +
                QStringList{
                    QStringLiteral("SET max_parallel_workers_per_gather = %1").arg(workers)},
            scan, true, 1);
}

// How a sort's array of rows grows decides the least work_mem that keeps it in memory: it doubles
// while it and the rows take at most half of work_mem, grows once by the share left otherwise,
// and not at all when that share is less than a slot. Sorts of rows just past a full array of
// 1024, 2048 and 4096 slots, and past the doublings of larger ones, stay in memory at the least
// work_mem worked out and spill with one kilobyte less; with ample work_mem they report the
// memory worked out.
TEST_F(ExplainLive, SortMemoryFollowsTheArrayAsTheServerGrowsIt) {
    runAll(
        {"CREATE TABLE pairs WITH (autovacuum_enabled = off) AS SELECT g::int8 AS a, g::int8 AS b "
         "FROM generate_series(1, 131071) g",
         "ANALYZE pairs"});
    const QStringList serial = {"SET jit = off", "SET max_parallel_workers_per_gather = 0"};
    const auto sort = [&](qint64 rows, qint64 workMemKB) {
        const ExplainPlan plan =
            analyzed(serial + QStringList{QStringLiteral("SET work_mem = '%1kB'").arg(workMemKB)},
                     QStringLiteral("SELECT * FROM pairs WHERE a <= %1 ORDER BY a DESC").arg(rows));
        const PlanNode* node =
            findNode(plan.root, [](const PlanNode& n) { return n.nodeType == "Sort"; });
        EXPECT_TRUE(node) << ExplainTextRendering::render(plan).toStdString();
        return node ? *node : PlanNode{};
    };
    for (const qint64 rows : {1023, 1024, 2047, 2048, 4095, 100000, 131071}) {
        SCOPED_TRACE(rows);
        const auto least = SortMemory::leastWorkMemKB(double(rows), 16, 2);
        ASSERT_TRUE(least);
        EXPECT_EQ(sort(rows, *least).sortSpaceType, "Memory") << *least << " kB";
        EXPECT_EQ(sort(rows, *least - 1).sortSpaceType, "Disk") << *least - 1 << " kB";
        EXPECT_EQ(sort(rows, 65536).sortSpaceUsed,
                  qint64(std::ceil(SortMemory::bytesInMemory(double(rows), 16, 2) / 1024)));
    }
}

// The advice for a sort that spilled, set in the same transaction as a second run of the same
// statement, keeps every process of it in memory: serial sorts of narrow and of wide rows, a
// parallel sort, and the same parallel sort when no worker starts and the leader sorts alone.
TEST_F(ExplainLive, SortAdviceKeepsTheSortInMemory) {
    runAll({"CREATE TABLE narrow WITH (autovacuum_enabled = off) AS SELECT g AS id, g % 1000 AS "
            "grp FROM generate_series(1, 200000) g",
            "CREATE TABLE wide WITH (autovacuum_enabled = off) AS SELECT g AS id, g % 1000 AS grp, "
            "md5(g::text) AS pad "
            "FROM generate_series(1, 100000) g",
            "ANALYZE narrow", "ANALYZE wide"});
    const QStringList serial = {"SET jit = off", "SET max_parallel_workers_per_gather = 0"};
    const QStringList parallel = {"SET jit = off", "SET parallel_setup_cost = 0",
                                  "SET parallel_tuple_cost = 0",
                                  "SET min_parallel_table_scan_size = 0"};
    const auto isSort = [](const PlanNode& node) { return node.nodeType == "Sort"; };
    const auto spills = [](const PlanNode& sort) {
        if (sort.sortSpaceType == "Disk")
            return true;
        return std::any_of(sort.workers.begin(), sort.workers.end(),
                           [](const PlanWorker& w) { return w.sortSpaceType == "Disk"; });
    };
    // Runs the statement again with the advised work_mem set in the same transaction.
    const auto rerun = [&](const QStringList& settings, qint64 workMemKB, const QString& sql) {
        run(*session, QStringLiteral("BEGIN"));
        runAll(settings);
        run(*session, QStringLiteral("SET LOCAL work_mem = '%1kB'").arg(workMemKB));
        auto built = ExplainSQL::statement(sql, 15, true);
        EXPECT_TRUE(built.ok());
        auto plans = explain(*built);
        run(*session, QStringLiteral("ROLLBACK"));
        resetSettings();
        return plans.empty() ? ExplainPlan{} : plans.front();
    };
    const auto advice = [&](const ExplainPlan& plan) -> std::optional<Finding> {
        for (const Finding& f : Verdict::assess(plan).findings)
            if (f.rule == Finding::Rule::sortSpill)
                return f;
        return std::nullopt;
    };

    for (const QString& sql : {QStringLiteral("SELECT * FROM narrow ORDER BY grp, id"),
                               QStringLiteral("SELECT * FROM wide ORDER BY pad")}) {
        SCOPED_TRACE(sql.toStdString());
        const ExplainPlan spilled = analyzed(serial + QStringList{"SET work_mem = '64kB'"}, sql);
        const auto finding = advice(spilled);
        ASSERT_TRUE(finding) << describe(spilled, Verdict::assess(spilled));
        EXPECT_TRUE(finding->sentence.contains(QStringLiteral("about")))
            << finding->sentence.toStdString();
        const qint64 workMemKB = qint64(finding->quantities.at("workMemKB"));
        const ExplainPlan again = rerun(serial, workMemKB, sql);
        const PlanNode* sort = findNode(again.root, isSort);
        ASSERT_TRUE(sort);
        EXPECT_FALSE(spills(*sort)) << workMemKB << " kB\n"
                                    << describe(again, Verdict::assess(again));
        // Not far more than the sort took.
        EXPECT_LE(double(workMemKB), 1.25 * double(sort->sortSpaceUsed.value_or(0)) + 1024)
            << describe(again, Verdict::assess(again));
    }

    // A parallel sort: the advice comes from a run where workers took part; it holds as they
    // take part again and when none starts.
    const QString sortSQL = QStringLiteral("SELECT * FROM wide ORDER BY pad");
    ExplainPlan spilled;
    const PlanNode* sort = nullptr;
    for (int attempt = 0; attempt < 10 && !(sort && !sort->workers.empty()); ++attempt) {
        spilled = analyzed(parallel + QStringList{"SET work_mem = '64kB'"}, sortSQL);
        sort = findNode(spilled.root, isSort);
    }
    ASSERT_TRUE(sort && !sort->workers.empty()) << "no worker took part in the sort";
    const auto finding = advice(spilled);
    ASSERT_TRUE(finding) << describe(spilled, Verdict::assess(spilled));
    EXPECT_TRUE(finding->sentence.contains(QStringLiteral("about")))
        << finding->sentence.toStdString();
    const qint64 workMemKB = qint64(finding->quantities.at("workMemKB"));
    for (const bool workersStart : {true, false}) {
        SCOPED_TRACE(workersStart ? "workers" : "no worker");
        const QStringList settings =
            workersStart ? parallel
                         : parallel + QStringList{QStringLiteral("SET max_parallel_workers = 0")};
        const ExplainPlan again = rerun(settings, workMemKB, sortSQL);
        const PlanNode* gather = findNode(
            again.root, [](const PlanNode& node) { return node.nodeType == "Gather Merge"; });
        ASSERT_TRUE(gather) << describe(again, Verdict::assess(again));
        if (!workersStart) {
            EXPECT_EQ(gather->workersLaunched.value_or(-1), 0);
        }
        const PlanNode* sorted = findNode(again.root, isSort);
        ASSERT_TRUE(sorted);
        EXPECT_FALSE(spills(*sorted)) << workMemKB << " kB\n"
                                      << describe(again, Verdict::assess(again));
    }
}
