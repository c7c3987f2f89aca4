/*
 * Checks ExplainPlan::parse, which reads PostgreSQL EXPLAIN JSON into PlanNode trees numbered in
 * pre-order. Fields of the wrong type read as absent. From the raw numbers it derives per-node
 * total and exclusive times, parallel divisors, exact row counts and RowEstimation values. The
 * tests use live fixtures from PlanFixtures plus small hand-built JSON wrapped by planJSON. They
 * also check that malformed, deeply nested or randomly damaged input is refused, or read without
 * out-of-range shares.
 */
#include "data/plan/ExplainPlan.h"

#include "PlanFixtures.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Node types in pre-order, the same order in which ids are assigned.
std::vector<QString> nodeTypes(const ExplainPlan& plan) {
    std::vector<QString> types;
    for (const PlanNode* node : preOrder(plan.root))
        types.push_back(node->nodeType);
    return types;
}

// Node ids in pre-order; the tests expect them to run 0, 1, 2, … in that order.
std::vector<int> ids(const ExplainPlan& plan) {
    std::vector<int> result;
    for (const PlanNode* node : preOrder(plan.root))
        result.push_back(node->id);
    return result;
}

// Looks a node up by its position in pre-order, which equals its id because of that numbering.
const PlanNode& nodeAt(const ExplainPlan& plan, int id) {
    return *preOrder(plan.root).at(id);
}

} // namespace

TEST(ExplainPlanParse, RefusesAnythingButAnArrayOfPlanObjects) {
    // Input is refused unless it is a JSON array whose every element is an object holding an
    // object "Plan", with nothing after it; every such case gives invalidTopLevel.
    for (const QByteArray json :
         {"", "not json", "{}", "\"plan\"", "[1, {\"Plan\": {}}]", "[{}]", "[{\"Plan\": 1}]",
          "[{\"Plan\": {}}, {\"Plan\": []}]", "[{\"Plan\": {}}] trailing"}) {
        const auto plans = ExplainPlan::parse(json);
        ASSERT_FALSE(plans.ok()) << json.toStdString();
        EXPECT_EQ(plans.error(), ExplainParseError::invalidTopLevel);
    }
    // An empty array is valid and yields no plans.
    const auto empty = ExplainPlan::parse("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(userDescription(ExplainParseError::invalidTopLevel).isEmpty());
}

TEST(ExplainPlanParse, LiveFixturesNumberNodesInPreOrder) {
    // Worked example: the CTE's InitPlan subtree (nodes 1 and 2) comes before the Merge Join in
    // pre-order, so ids follow the order of the Plans arrays.
    const ExplainPlan cte = onlyPlan(planFixture("cte"));
    EXPECT_EQ(ids(cte), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(nodeTypes(cte),
              (std::vector<QString>{"Aggregate", "Bitmap Heap Scan", "Bitmap Index Scan",
                                    "Merge Join", "Sort", "CTE Scan", "Sort", "CTE Scan"}));
    EXPECT_EQ(nodeAt(cte, 1).subplanName, "CTE x");
    EXPECT_EQ(nodeAt(cte, 1).parentRelationship, "InitPlan");
    EXPECT_EQ(nodeAt(cte, 2).indexName, "big_grp");
    EXPECT_EQ(nodeAt(cte, 5).cteName, "x");
    EXPECT_EQ(nodeAt(cte, 5).alias, "a");
    EXPECT_EQ(cte.executionTime, 59.348);
    EXPECT_EQ(cte.planningTime, 3.247);
    // Settings are kept as string pairs in a sorted map.
    EXPECT_EQ(cte.settings, (std::map<QString, QString>{{"jit", "off"},
                                                        {"max_parallel_workers_per_gather", "0"}}));

    // Two plans in one output: each is numbered from 0.
    QJsonArray both = QJsonDocument::fromJson(planFixture("cte")).array();
    // Appends the nested-loop plan as a second element so one output holds two plans.
    both.append(QJsonDocument::fromJson(planFixture("nested-loop")).array().first());
    const auto plans = ExplainPlan::parse(QJsonDocument(both).toJson());
    ASSERT_TRUE(plans.ok());
    ASSERT_EQ(plans->size(), 2u);
    // Numbering restarts at 0 for each plan.
    EXPECT_EQ(ids(plans->at(1)), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(plans->at(1).root.children.at(0).nodeType, "Nested Loop");
}

TEST(ExplainPlanParse, LiveFixturesReadEveryKindOfField) {
    // Reads sort, buffer, output and WAL fields of several types from the sort-spill fixture.
    const ExplainPlan sort = onlyPlan(planFixture("sort-spill"));
    EXPECT_EQ(sort.root.sortMethod, "external merge");
    EXPECT_EQ(sort.root.sortSpaceType, "Disk");
    EXPECT_EQ(sort.root.sortSpaceUsed, 12192);
    EXPECT_EQ(sort.root.planWidth, 49);
    ASSERT_TRUE(sort.root.buffers);
    EXPECT_TRUE(sort.root.buffers->tempWritten);
    EXPECT_TRUE(sort.root.output && !sort.root.output->isEmpty());
    ASSERT_TRUE(sort.root.wal);
    EXPECT_EQ(sort.root.wal->records, 0);

    const ExplainPlan lossy = onlyPlan(planFixture("lossy-bitmap"));
    EXPECT_EQ(nodeAt(lossy, 1).heapBlocksLossy, 1548);
    EXPECT_EQ(nodeAt(lossy, 1).heapBlocksExact, 675);
    EXPECT_EQ(nodeAt(lossy, 1).recheckCond, "(wide.grp < 5)");

    const ExplainPlan trigger = onlyPlan(planFixture("trigger"));
    ASSERT_EQ(trigger.triggers.size(), 1u);
    // Trigger fields: name, relation, constraint name, time and calls; the constraint name is
    // absent here.
    EXPECT_EQ(trigger.triggers[0],
              (PlanTrigger{"audit_trg", QString("audit"), std::nullopt, 45.979, 300}));

    const ExplainPlan jit = onlyPlan(planFixture("jit"));
    ASSERT_TRUE(jit.jit);
    EXPECT_EQ(jit.jit->functions, 3);
    EXPECT_EQ(jit.jit->totalTime, 244.37);
    // All four JIT phase times are read from the nested Timing object.
    EXPECT_TRUE(jit.jit->generationTime && jit.jit->inliningTime && jit.jit->optimizationTime &&
                jit.jit->emissionTime);

    const ExplainPlan filter = onlyPlan(planFixture("filter-waste"));
    EXPECT_EQ(filter.root.rowsRemovedByFilter, 199958);
    EXPECT_EQ(filter.root.filter, "(big.pad ~~ 'abc%'::text)");

    // Without ANALYZE nothing is timed and nothing has an estimate.
    const ExplainPlan estimate = onlyPlan(planFixture("estimate-only"));
    // Without ANALYZE, no actual or derived times, no share and no estimation exist, but the
    // planner's cost is still read.
    EXPECT_FALSE(estimate.executionTime);
    for (const PlanNode* node : preOrder(estimate.root)) {
        EXPECT_FALSE(node->actualTotalTime || node->actualLoops || node->totalTime ||
                     node->exclusiveTime || node->share || node->estimation());
        EXPECT_TRUE(node->totalCost);
    }
    EXPECT_EQ(nodeAt(estimate, 0).hashCond, "(b.id = s.id)");
}

TEST(ExplainPlanParse, WrongTypesAndMissingKeysReadAsAbsent) {
    // A missing Node Type gives "Unknown", and values of the wrong JSON type read as absent: a
    // string Plan Rows, a numeric Single Copy, an Output array holding a non-string. A Plans array
    // with a non-object entry yields no children at all. Booleans in numeric fields read as 1 or
    // 0.
    const ExplainPlan plan =
        onlyPlan(planJSON(R"({
        "Plan Rows": "12", "Plan Width": null, "Relation Name": 7, "Single Copy": 1,
        "Output": ["a", 2], "Filter": ["x"], "Plans": [{"Node Type": "Seq Scan"}, 3],
        "Shared Hit Blocks": null, "Actual Loops": true, "Actual Total Time": false,
        "Startup Cost": true})",
                          R"("Triggers": [{"Trigger Name": 1}, {"Relation": "t"},
                      {"Trigger Name": "t1", "Time": "5"}],
        "Settings": {"work_mem": "8MB", "seq_page_cost": 2, "enable_seqscan": "off"},
        "JIT": {"Functions": 4}, "Execution Time": "12")"));
    const PlanNode& root = plan.root;
    EXPECT_EQ(root.nodeType, "Unknown");
    EXPECT_FALSE(root.planRows || root.planWidth || root.relationName || root.singleCopy ||
                 root.output || root.filter);
    EXPECT_TRUE(root.children.empty());
    // Any buffer key being present creates a BufferUsage, even when its value is unusable.
    ASSERT_TRUE(root.buffers); // the key is there, its value is not
    EXPECT_EQ(*root.buffers, BufferUsage{});
    EXPECT_EQ(root.actualLoops, 1);
    EXPECT_EQ(root.actualTotalTime, 0.0);
    EXPECT_EQ(root.startupCost, 1.0);
    EXPECT_FALSE(root.wal);
    EXPECT_FALSE(plan.executionTime);
    // Triggers without a string name are dropped, and a string Time reads as absent.
    EXPECT_EQ(plan.triggers, (std::vector<PlanTrigger>{{"t1", {}, {}, {}, {}}}));
    // Settings whose value is not a string are dropped.
    EXPECT_EQ(plan.settings,
              (std::map<QString, QString>{{"enable_seqscan", "off"}, {"work_mem", "8MB"}}));
    EXPECT_EQ(plan.jit, (JITStats{4, {}, {}, {}, {}, {}}));

    const ExplainPlan other = onlyPlan(planJSON(
        R"({"Node Type": "Seq Scan", "Temp Read Blocks": 5, "WAL Records": 2, "WAL Bytes": 100})",
        R"("JIT": {"Timing": {"Generation": {"Total": 1.5}, "Total": 3}}, "Settings": 5)"));
    BufferUsage onlyTemp;
    onlyTemp.tempRead = 5;
    // Only the temp read count is set; the other buffer counts stay empty.
    EXPECT_EQ(other.root.buffers, onlyTemp);
    // WAL fields in order: records, full-page images, bytes; the missing one stays empty.
    EXPECT_EQ(other.root.wal, (WALUsage{2, std::nullopt, 100}));
    // JIT fields in order: functions, generation, inlining, optimization, emission, total; the
    // total comes from Timing.Total.
    EXPECT_EQ(other.jit, (JITStats{std::nullopt, 1.5, {}, {}, {}, 3.0}));
    // A Settings value that is not an object gives no settings.
    EXPECT_TRUE(other.settings.empty());
}

TEST(ExplainPlanParse, NumbersOutsideTheIntegerRangeReadAsAbsent) {
    // Integer fields outside qint64 read as absent (1e300, −9.3e18, 2^63). Fractions are cut
    // toward zero, 12.9 to 12 and −3.7 to −3. 9007199254740993 is read without passing through a
    // double, and the qint64 minimum is accepted. Double fields keep even 1e308.
    const ExplainPlan plan = onlyPlan(planJSON(R"({"Node Type": "Sort",
        "Plan Width": 1e300, "Sort Space Used": -9.3e18, "Actual Loops": 9223372036854775808,
        "Exact Heap Blocks": 12.9, "Lossy Heap Blocks": -3.7, "Heap Fetches": 9007199254740993,
        "Workers Planned": -9223372036854775808, "Actual Total Time": 1e308, "Plan Rows": 1e308})"));
    const PlanNode& root = plan.root;
    EXPECT_FALSE(root.planWidth);
    EXPECT_FALSE(root.sortSpaceUsed);
    EXPECT_FALSE(root.actualLoops);
    // Actual Loops read as absent, and no total time is derived here.
    EXPECT_FALSE(root.totalTime);
    EXPECT_EQ(root.heapBlocksExact, 12);
    EXPECT_EQ(root.heapBlocksLossy, -3);
    EXPECT_EQ(root.heapFetches, 9007199254740993);
    EXPECT_EQ(root.workersPlanned, std::numeric_limits<qint64>::min());
    EXPECT_EQ(root.planRows, 1e308);

    // Loops times a huge average overflows a double: no time rather than infinity.
    const ExplainPlan huge = onlyPlan(
        planJSON(R"({"Node Type": "Seq Scan", "Actual Loops": 1000, "Actual Total Time": 1e307})",
                 R"("Execution Time": 12)"));
    EXPECT_FALSE(huge.root.totalTime);
    EXPECT_FALSE(huge.root.exclusiveTime);
}

TEST(ExplainPlanParse, GatherDividesLoopTimeByItsProcesses) {
    const ExplainPlan live = onlyPlan(planFixture("parallel"));
    const PlanNode& gather = nodeAt(live, 1);
    EXPECT_EQ(gather.nodeType, "Gather");
    EXPECT_EQ(gather.workersLaunched, 2);
    // The Gather's own time is kept as its loops times its average.
    EXPECT_EQ(gather.totalTime, 205.263);
    // Partial aggregate and its scan ran in 3 processes, 3 loops in all.
    EXPECT_DOUBLE_EQ(*nodeAt(live, 2).totalTime, 77.39);
    EXPECT_DOUBLE_EQ(*nodeAt(live, 3).totalTime, 76.632);

    // Builds a Gather with the given members over one Seq Scan averaging 10 per loop, and returns
    // the child's derived total time.
    const auto childTime = [](const char* gatherMembers, int childLoops) {
        const QByteArray json = QByteArray(R"({"Node Type": "Gather", )") + gatherMembers +
                                R"(, "Plans": [{"Node Type": "Seq Scan", "Actual Loops": )" +
                                QByteArray::number(childLoops) + R"(, "Actual Total Time": 10}]})";
        return onlyPlan(planJSON(json)).root.children.at(0).totalTime;
    };
    // Worked example: a node's time is its average × its loops ÷ the processes. Here 2 launched
    // workers plus the leader are 3, so 10 × 3 ÷ 3 = 10. Single Copy or only Workers Planned gives
    // no division, hence 30. With 1 loop, 10 ÷ 3; with 4 workers and 2 loops, 20 ÷ 5 = 4.
    EXPECT_EQ(childTime(R"("Workers Launched": 2)", 3), 10.0);
    EXPECT_EQ(childTime(R"("Workers Launched": 2, "Single Copy": true)", 3), 30.0);
    EXPECT_EQ(childTime(R"("Workers Planned": 2)", 3), 30.0);
    // A node not every process ran (a member of a Parallel Append) takes its part of the time
    // they shared, so that the times of the members add up to that of their Append.
    EXPECT_DOUBLE_EQ(*childTime(R"("Workers Launched": 2)", 1), 10.0 / 3);
    EXPECT_EQ(childTime(R"("Workers Launched": 4)", 2), 4.0);
    EXPECT_EQ(childTime(R"("Workers Launched": 2)", 0), 0.0);
    const QByteArray workersOnly =
        R"({"Node Type": "Gather", "Workers Launched": 2, "Plans": [{"Node Type": "Seq Scan",
            "Actual Loops": 2, "Actual Total Time": 10}]})";
    // With the leader not taking part, only the 2 workers count: 10 × 2 ÷ 2 = 10.
    EXPECT_EQ(
        onlyPlan(planJSON(workersOnly, R"("Settings": {"parallel_leader_participation": "off"})"))
            .root.children.at(0)
            .totalTime,
        10.0);
}

// The members of an Append under a Gather: a partial member is divided by the divisor of its own
// workers (fewer for a small partition), read back from the sum of the members' totals that the
// Gather right above or a Parallel Append states; a member without a parallel node runs whole.
TEST(ExplainPlanParse, AppendMembersTakeTheirOwnDivisors) {
    // Builds a Member Seq Scan with the given parallel flag, planned rows, cost and relation.
    const auto member = [](bool parallel, int rows, int cost, const char* relation) {
        return QByteArray(R"({"Node Type": "Seq Scan", "Parent Relationship": "Member", )") +
               R"("Parallel Aware": )" + (parallel ? "true" : "false") + R"(, "Plan Rows": )" +
               QByteArray::number(rows) + R"(, "Total Cost": )" + QByteArray::number(cost) +
               R"(, "Relation Name": ")" + relation + R"("})";
    };
    // 240000 rows for two workers and the leader, 900 for one worker, 300 run whole.
    const QByteArray members = member(true, 100000, 5000, "p1") + ',' +
                               member(true, 529, 10, "p2") + ',' + member(false, 300, 5, "p3");
    const QByteArray parallelAppend =
        R"({"Node Type": "Append", "Parallel Aware": true, "Parent Relationship": "Outer",
            "Plan Rows": 100500, "Plans": [)" +
        members + "]}";
    // Returns the Append's divisor followed by those of its members, in order.
    const auto divisors = [](const PlanNode& append) {
        std::vector<std::optional<double>> found{append.parallelDivisor};
        for (const PlanNode& child : append.children)
            found.push_back(child.parallelDivisor);
        return found;
    };
    // Append and p1 use 2.4, p2 uses 1.7, and p3 is not partial so it has none. The values here,
    // 1.7, 2.4, 3.1 and 4.0 for one to four workers, match the workers plus a leader share of 1 −
    // 0.3 × workers while that share stays positive.
    const std::vector<std::optional<double>> expected{2.4, 2.4, 1.7, std::nullopt};

    const ExplainPlan underGather = onlyPlan(planJSON(
        R"({"Node Type": "Gather", "Workers Planned": 2, "Plan Rows": 241200, "Plans": [)" +
        parallelAppend + "]}"));
    // Worked example: the Gather's 241200 minus p1's 100000 × 2.4 and p3's 300 leaves about 900
    // for p2, which is 1.7 times its 529 rows.
    EXPECT_EQ(divisors(underGather.root.children.at(0)), expected);
    // Below a partial aggregate the Parallel Append's own estimate tells the same.
    const ExplainPlan underAggregate = onlyPlan(planJSON(
        R"({"Node Type": "Gather", "Workers Planned": 2, "Plan Rows": 2, "Plans": [
            {"Node Type": "Aggregate", "Partial Mode": "Partial", "Parent Relationship": "Outer",
             "Plan Rows": 1, "Plans": [)" +
        parallelAppend + "]}]}"));
    // The Parallel Append's 100500 × 2.4 gives the same members' sum of about 241200.
    EXPECT_EQ(divisors(underAggregate.root.children.at(0).children.at(0)), expected);
    const PlanNode& small = underAggregate.root.children.at(0).children.at(0).children.at(1);
    // p2's share of the total is 529 × 1.7 = 899.3.
    EXPECT_DOUBLE_EQ(small.parallelDivisor.value_or(0) * *small.planRows, 899.3);

    // A plain Append of partial members: its estimate is the sum of their shares, and its
    // planner's total the sum of theirs.
    const ExplainPlan plain = onlyPlan(planJSON(
        R"({"Node Type": "Gather", "Workers Planned": 2, "Plan Rows": 240900, "Plans": [
            {"Node Type": "Append", "Parent Relationship": "Outer", "Plan Rows": 100529,
             "Plans": [)" +
        member(true, 100000, 5000, "p1") + ',' + member(true, 529, 10, "p2") + "]}]}"));
    const PlanNode& append = plain.root.children.at(0);
    EXPECT_EQ(append.children.at(0).parallelDivisor, 2.4);
    EXPECT_EQ(append.children.at(1).parallelDivisor, 1.7);
    // A plain Append's divisor is the members' total divided by its own estimate: (240000 + 899.3)
    // ÷ 100529.
    EXPECT_DOUBLE_EQ(*append.parallelDivisor * 100529, 240000 + 899.3);

    // Where nothing states the members' sum, each partial member takes the Append's divisor.
    const ExplainPlan unknown = onlyPlan(planJSON(
        R"({"Node Type": "Gather Merge", "Workers Planned": 2, "Plans": [
            {"Node Type": "Sort", "Parent Relationship": "Outer", "Plans": [
             {"Node Type": "Append", "Parent Relationship": "Outer", "Plan Rows": 100529,
              "Plans": [)" +
        member(true, 100000, 5000, "p1") + ',' + member(true, 529, 10, "p2") + "]}]}]}"));
    // The Gather Merge gives no row estimate and a Sort stands between, so no members' total can
    // be read and each partial member falls back to the Append's 2.4.
    const PlanNode& unknownAppend = unknown.root.children.at(0).children.at(0);
    EXPECT_EQ(unknownAppend.children.at(1).parallelDivisor, 2.4);
    EXPECT_DOUBLE_EQ(*unknownAppend.parallelDivisor, 2.4);
}

TEST(ExplainPlanParse, RowEstimation) {
    using D = RowEstimation::Direction;
    const struct {
        double planRows;
        double actualRows;
        qint64 loops;
        RowEstimation expected;
    } cases[] = {
        {100, 1, 1, {100, 1, 100, D::over}},   {10, 0, 5, {50, 0, 50, D::over}},
        {0.5, 0.2, 1, {0.5, 0.2, 1, D::over}}, {10, 12000, 1, {10, 12000, 1200, D::under}},
        {0, 5, 1, {0, 5, 5, D::under}},        {7, 7, 3, {21, 21, 1, D::exact}},
        {3, 0, 0, {0, 0, 1, D::exact}},
    };
    for (const auto& c : cases) {
        PlanNode node;
        node.planRows = c.planRows;
        node.actualRows = c.actualRows;
        node.actualLoops = c.loops;
        EXPECT_EQ(node.estimation(), c.expected) << c.planRows << " " << c.actualRows;
    }
    // Without actualLoops there is nothing to multiply by, so there is no estimation.
    PlanNode noLoops;
    noLoops.planRows = 1;
    noLoops.actualRows = 1;
    EXPECT_FALSE(noLoops.estimation());
}

// Under a Gather the planner estimates the rows of a parallel node for one process: its total
// divided by the parallel divisor, which counts the leader for what it adds besides coordinating.
// Nodes that count groups estimate per process without division, and so does a whole inner side,
// which every process runs.
TEST(ExplainPlanParse, ParallelSharesCountAsThePlannersTotal) {
    using D = RowEstimation::Direction;
    // In this fixture the Finalize and Gather Merge nodes run once, the sort and partial aggregate
    // estimate groups per process undivided, and the join and its scans are parallel shares
    // divided by 2.4.
    const ExplainPlan join = onlyPlan(planFixture("parallel-join"));
    const struct {
        std::optional<double> divisor;
        D direction;
    } joinNodes[] = {
        {std::nullopt, D::exact}, // Finalize GroupAggregate
        {std::nullopt, D::under}, // Gather Merge: the server's own estimate of 2 × 1000 groups
        {std::nullopt, D::exact}, // Sort of the partial groups: 1000 per process
        {std::nullopt, D::exact}, // Partial HashAggregate: 1000 per process
        {2.4, D::exact},          // Parallel Hash Join
        {2.4, D::exact},          // Parallel Seq Scan on big
        {2.4, D::exact},          // Parallel Hash
        {2.4, D::exact},          // Parallel Seq Scan on small, run by two processes
    };
    const auto nodes = preOrder(join.root);
    ASSERT_EQ(nodes.size(), std::size(joinNodes));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i]->parallelDivisor, joinNodes[i].divisor) << i;
        const auto estimation = nodes[i]->estimation();
        ASSERT_TRUE(estimation) << i;
        EXPECT_EQ(estimation->direction, joinNodes[i].direction) << i;
    }
    // A parallel share's planned rows are its per-process estimate times the divisor: 208333 ×
    // 2.4.
    EXPECT_DOUBLE_EQ(nodes[5]->estimation()->plannedRows, 208333 * 2.4);
    // The Gather Merge's own estimate counts 1.5 times fewer rows than it received.
    EXPECT_DOUBLE_EQ(nodes[1]->estimation()->factor, 1.5);

    // Builds a Gather over one parallel-aware scan and returns the scan's divisor.
    const auto divisorUnder = [](const QByteArray& gather, const QByteArray& settings = {}) {
        const QByteArray json =
            R"({"Node Type": "Gather", )" + gather +
            R"(, "Plans": [{"Node Type": "Seq Scan", "Parent Relationship": "Outer",
                "Parallel Aware": true, "Plan Rows": 100, "Actual Rows": 1, "Actual Loops": 1}]})";
        return onlyPlan(planJSON(json, settings)).root.children.at(0).parallelDivisor;
    };
    EXPECT_EQ(divisorUnder(R"("Workers Planned": 1)"), 1.7);
    EXPECT_EQ(divisorUnder(R"("Workers Planned": 3)"), 3.1);
    EXPECT_EQ(divisorUnder(R"("Workers Planned": 4)"), 4.0); // the leader only coordinates
    EXPECT_EQ(divisorUnder(R"("Workers Planned": 2)",
                           R"("Settings": {"parallel_leader_participation": "off"})"),
              2.0);
    // Single Copy means one process runs the plan, so there is no divisor; Workers Launched alone
    // does not set one either, since only Workers Planned does.
    EXPECT_EQ(divisorUnder(R"("Workers Planned": 2, "Single Copy": true)"), std::nullopt);
    EXPECT_EQ(divisorUnder(R"("Workers Launched": 2)"), std::nullopt);

    // A join over a parallel scan is a share; its ordinary inner side is not, nor is what a
    // process runs once per outer row.
    const ExplainPlan shapes = onlyPlan(planJSON(R"({"Node Type": "Gather", "Workers Planned": 2,
        "Plans": [{"Node Type": "Nested Loop", "Parent Relationship": "Outer", "Plans": [
          {"Node Type": "Hash Join", "Parent Relationship": "Outer", "Plans": [
            {"Node Type": "Seq Scan", "Parent Relationship": "Outer", "Parallel Aware": true},
            {"Node Type": "Hash", "Parent Relationship": "Inner", "Plans": [
              {"Node Type": "Seq Scan", "Parent Relationship": "Outer"}]}]},
          {"Node Type": "Index Scan", "Parent Relationship": "Inner"}]}]})"));
    std::vector<std::optional<double>> divisors;
    for (const PlanNode* node : preOrder(shapes.root))
        divisors.push_back(node->parallelDivisor);
    EXPECT_EQ(divisors,
              (std::vector<std::optional<double>>{std::nullopt, 2.4, 2.4, 2.4, std::nullopt,
                                                  std::nullopt, std::nullopt}));

    // A share that never ran planned nothing.
    PlanNode neverRan;
    neverRan.planRows = 500;
    neverRan.actualRows = 0;
    neverRan.actualLoops = 0;
    neverRan.parallelDivisor = 2.4;
    // With no loops, planned and actual are both 0 even with a divisor set.
    EXPECT_EQ(neverRan.estimation(), (RowEstimation{0, 0, 1, D::exact}));
}

// The rows of a node run by several processes are a rounded average per loop; where the output
// tells more, the total is exact.
TEST(ExplainPlanParse, ParallelNodesCountTheirRowsExactlyWhereTheOutputTellsThem) {
    // The Gather Merge received every row of the sort: 500000, where 3 × 166667 says 500001.
    const ExplainPlan sort = onlyPlan(planFixture("parallel-sort-spill"));
    const PlanNode& sortNode = sort.root.children.at(0);
    EXPECT_EQ(sortNode.exactActualRows, 500000.0);
    EXPECT_EQ(sortNode.actualRowsTotal(), 500000.0);
    EXPECT_EQ(sortNode.workers.size(), 2u);
    EXPECT_EQ(sortNode.workers.at(1),
              (PlanWorker{1, 159.101, 194.947, 83021, 1, QString("external merge"), 4200,
                          QString("Disk")}));
    const PlanNode& scan = sortNode.children.at(0);
    EXPECT_FALSE(scan.exactActualRows);
    // The scan below has no exact count, so its total is the average times loops.
    EXPECT_EQ(scan.actualRowsTotal(), 500001.0);
    EXPECT_EQ(scan.estimation()->direction, RowEstimation::Direction::exact);

    // Builds a Gather with the given members over one parallel scan with the given members, and
    // returns the scan's row total.
    const auto childRows = [](const QByteArray& gather, const QByteArray& child) {
        const QByteArray json = R"({"Node Type": "Gather", "Workers Planned": 2, )" + gather +
                                R"(, "Plans": [{"Node Type": "Seq Scan", "Parent Relationship":
                                "Outer", "Parallel Aware": true, )" +
                                child + "}]}";
        return onlyPlan(planJSON(json)).root.children.at(0).actualRowsTotal();
    };
    const QByteArray workers =
        R"("Workers": [{"Worker Number": 0, "Actual Rows": 33, "Actual Loops": 1},
                       {"Worker Number": 1, "Actual Rows": 68, "Actual Loops": 1}])";
    // The leader did not run it: the workers' rows are all of them.
    EXPECT_EQ(childRows(R"("Actual Rows": 7, "Actual Loops": 1)",
                        R"("Actual Rows": 51, "Actual Loops": 2, )" + workers),
              101.0);
    // The leader ran it too: the Gather's count, which agrees with the average.
    EXPECT_EQ(childRows(R"("Actual Rows": 100, "Actual Loops": 1)",
                        R"("Actual Rows": 33, "Actual Loops": 3, )" + workers),
              100.0);
    // A Gather stopped early (under a Limit) lends no count its child went past.
    EXPECT_EQ(childRows(R"("Actual Rows": 10, "Actual Loops": 1)",
                        R"("Actual Rows": 33, "Actual Loops": 3)"),
              99.0);
    // Nor does a Gather run several times.
    EXPECT_EQ(childRows(R"("Actual Rows": 50, "Actual Loops": 2)",
                        R"("Actual Rows": 33, "Actual Loops": 3)"),
              99.0);
}

TEST(ExplainPlanParse, ReadsStrictJSON) {
    // Escapes are decoded, a surrogate pair included; a lone surrogate becomes U+FFFD; −0.5e1
    // reads as −5, and 1E−400 underflows to 0.
    const ExplainPlan escaped = onlyPlan(planJSON(
        R"({"Node Type": "Seq Scan", "Relation Name": "caf\u00e9 \ud83d\ude00 \"q\"\\\/\n\t",
            "Plan Rows": -0.5e1, "Plan Width": 1E-400, "Alias": "\ud800"})"));
    EXPECT_EQ(escaped.root.relationName, QString::fromUtf8("café 😀 \"q\"\\/\n\t"));
    EXPECT_EQ(escaped.root.planRows, -5.0);
    EXPECT_EQ(escaped.root.planWidth, 0);
    EXPECT_EQ(escaped.root.alias, QString(QChar(0xFFFD)));

    for (const QByteArray bad :
         {R"({"Plan Rows": 01})", R"({"Plan Rows": 1.})", R"({"Plan Rows": .5})",
          R"({"Plan Rows": +1})", R"({"Plan Rows": NaN})", R"({"Plan Rows": 1,})",
          R"({"Relation Name": "a)", "{\"Relation Name\": \"a\tb\"}", R"({"Filter": "\x"})",
          R"({"Filter": "\u12"})", R"({"Plans": [{}, ]})", R"({"Plan Rows" 1})", R"({'a': 1})",
          R"({"Plans": [{"Node Type": tru}]})"}) {
        const auto plans = ExplainPlan::parse(planJSON(bad));
        EXPECT_FALSE(plans.ok()) << bad.toStdString();
    }
}

TEST(ExplainPlanParse, DeepPlansParseAndHostileNestingFails) {
    // Builds depth nested Result nodes, each taking 1 per loop, ending in a bare Result.
    const auto nested = [](int depth) {
        QByteArray json;
        for (int i = 0; i < depth; ++i)
            json +=
                R"({"Node Type": "Result", "Actual Loops": 1, "Actual Total Time": 1, "Plans": [)";
        json += R"({"Node Type": "Result"})";
        for (int i = 0; i < depth; ++i)
            json += "]}";
        return planJSON(json, R"("Execution Time": 50)");
    };
    const ExplainPlan deep = onlyPlan(nested(400));
    // 400 levels plus the leaf give 401 nodes, the last with id 400.
    EXPECT_EQ(preOrder(deep.root).back()->id, 400);
    // The root's 1 includes its child's 1, so it has no time of its own.
    EXPECT_EQ(deep.root.exclusiveTime, 0.0);
    // Nesting 5000 deep, or 100000 open brackets, is refused rather than read.
    EXPECT_FALSE(ExplainPlan::parse(nested(5000)).ok());
    EXPECT_FALSE(ExplainPlan::parse(QByteArray(100000, '[')).ok());
}

TEST(ExplainPlanParse, DamagedOutputIsRefusedOrReadWithoutHarm) {
    const QByteArray original = planFixture("cte").trimmed();
    // Every truncation is refused; random byte changes are refused or read leniently.
    for (qsizetype cut = 0; cut < original.size(); cut += 7)
        EXPECT_FALSE(ExplainPlan::parse(original.left(cut)).ok()) << cut;
    // A fixed seed makes the random damage the same on every run.
    QRandomGenerator random(17);
    const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', ' ', 'x'};
    // 2000 rounds, each replacing 3 random bytes with JSON punctuation, a digit, a sign, an
    // exponent letter, a space or x; whatever still parses must keep each node's share within 0 to
    // 1.
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = original;
        for (int i = 0; i < 3; ++i)
            damaged[random.bounded(damaged.size())] =
                replacements[random.bounded(int(sizeof replacements))];
        const auto plans = ExplainPlan::parse(damaged);
        if (plans.ok()) {
            for (const ExplainPlan& plan : *plans)
                for (const PlanNode* node : preOrder(plan.root))
                    EXPECT_TRUE(!node->share || (*node->share >= 0 && *node->share <= 1));
        }
    }
}
