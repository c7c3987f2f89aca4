#include "data/plan/ExplainPlan.h"

#include "PlanFixtures.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// A node that ran once for `ms` milliseconds, with extra members and children.
QByteArray timed(const char* type, double ms, const QByteArray& extra = {},
                 const std::vector<QByteArray>& children = {}) {
    QByteArray json = "{\"Node Type\": \"" + QByteArray(type) +
                      "\", \"Actual Loops\": 1, \"Actual Total Time\": " + QByteArray::number(ms);
    if (!extra.isEmpty())
        json += ", " + extra;
    if (!children.empty()) {
        json += ", \"Plans\": [";
        for (std::size_t i = 0; i < children.size(); ++i)
            json += (i ? ", " : "") + children[i];
        json += "]";
    }
    return json + "}";
}

QByteArray initPlan(const char* name, const char* type, double ms,
                    const std::vector<QByteArray>& children = {}) {
    return timed(type, ms,
                 "\"Parent Relationship\": \"InitPlan\", \"Subplan Name\": \"" + QByteArray(name) +
                     "\"",
                 children);
}

void expectExclusive(const ExplainPlan& plan, std::initializer_list<double> expected) {
    const auto nodes = preOrder(plan.root);
    ASSERT_EQ(nodes.size(), expected.size());
    std::size_t i = 0;
    for (double e : expected) {
        ASSERT_TRUE(nodes[i]->exclusiveTime) << "node " << i;
        EXPECT_NEAR(*nodes[i]->exclusiveTime, e, 1e-9) << "node " << i;
        ++i;
    }
}

} // namespace

TEST(PlanTiming, LiveFixturesGiveHandCheckedExclusiveTimes) {
    // CTE x (17.990 ms) is read by the first CTE Scan (29.997 ms), which gives all of it up;
    // the second scan keeps its 1.798 ms; the Aggregate does not subtract the CTE.
    const ExplainPlan cte = onlyPlan(planFixture("cte"));
    expectExclusive(cte, {54.666 - 53.310, 17.990 - 1.067, 1.067, 53.310 - 38.307 - 9.254,
                          38.307 - 29.997, 29.997 - 17.990, 9.254 - 1.798, 1.798});
    EXPECT_NEAR(*cte.root.share, (54.666 - 53.310) / 59.348, 1e-12);

    // Both init plans feed the scan's filter ($0 and $1): it is credited with their time.
    const ExplainPlan init = onlyPlan(planFixture("init-plan"));
    expectExclusive(init,
                    {266.913 - 254.024 - 0.409, 254.024 - 25.255, 25.255, 0.409 - 0.139, 0.139});

    // The inner index scan of the nested loop ran 1499 times at 0.025 ms.
    const ExplainPlan loop = onlyPlan(planFixture("nested-loop"));
    expectExclusive(loop, {83.535 - 67.233, 67.233 - 1.659 - 1499 * 0.025, 1.659, 1499 * 0.025});

    // Under the Gather, 3 loops ran in 3 processes.
    const ExplainPlan parallel = onlyPlan(planFixture("parallel"));
    expectExclusive(parallel, {205.279 - 205.263, 205.263 - 77.39, 77.39 - 76.632, 76.632});
}

TEST(PlanTiming, SharesNeedAPositiveExecutionTime) {
    const QByteArray tree = timed("Hash Join", 4, {}, {timed("Seq Scan", 1), timed("Hash", 2)});
    const ExplainPlan noExecution = onlyPlan(planJSON(tree));
    expectExclusive(noExecution, {1, 1, 2});
    for (const PlanNode* node : preOrder(noExecution.root))
        EXPECT_FALSE(node->share);
    const ExplainPlan zero = onlyPlan(planJSON(tree, "\"Execution Time\": 0"));
    EXPECT_FALSE(zero.root.share);

    const ExplainPlan timedPlan = onlyPlan(planJSON(tree, "\"Execution Time\": 8"));
    EXPECT_EQ(timedPlan.root.share, 1.0 / 8);
    EXPECT_EQ(timedPlan.root.children[1].share, 2.0 / 8);

    // Without ANALYZE the root has no time and nothing is annotated.
    const ExplainPlan estimate = onlyPlan(planFixture("estimate-only"));
    for (const PlanNode* node : preOrder(estimate.root))
        EXPECT_FALSE(node->exclusiveTime || node->share);
}

TEST(PlanTiming, ClampsAndSkipsUntimedNodes) {
    // Children longer than their parent: 0, not negative. A node longer than the execution: 1.
    const ExplainPlan plan = onlyPlan(
        planJSON(timed("Append", 5, {},
                       {timed("Seq Scan", 4), timed("Seq Scan", 3),
                        QByteArray(R"({"Node Type": "Seq Scan", "Actual Total Time": 9})")}),
                 "\"Execution Time\": 2"));
    EXPECT_EQ(plan.root.exclusiveTime, 0.0);
    EXPECT_EQ(plan.root.share, 0.0);
    EXPECT_EQ(plan.root.children[0].exclusiveTime, 4.0);
    EXPECT_EQ(plan.root.children[0].share, 1.0);
    // No loops: no time at all, and the parent's sum leaves it out.
    const PlanNode& untimed = plan.root.children[2];
    EXPECT_FALSE(untimed.totalTime || untimed.exclusiveTime || untimed.share);
}

TEST(PlanTiming, CommonTableExpressionsAreChargedToTheirReaders) {
    // CTE x took 10 ms; its readers of 6 and 8 ms give up 6 and 4 ms in node order.
    const ExplainPlan read = onlyPlan(planJSON(
        timed("Hash Join", 20, {},
              {initPlan("CTE x", "Seq Scan", 10), timed("CTE Scan", 6, "\"CTE Name\": \"x\""),
               timed("Hash", 8, {}, {timed("CTE Scan", 8, "\"CTE Name\": \"x\"")})}),
        "\"Execution Time\": 20"));
    expectExclusive(read, {20 - 6 - 8, 10, 0, 0, 4});

    // A data-modifying CTE nobody reads is still not subtracted from its parent.
    const ExplainPlan unread = onlyPlan(planJSON(
        timed("Result", 3, {}, {initPlan("CTE d", "ModifyTable", 10), timed("Seq Scan", 1)})));
    expectExclusive(unread, {2, 10, 1});
}

TEST(PlanTiming, InitPlansAreChargedToTheirFirstConsumer) {
    // InitPlan 1 (returns $0), 5 ms, used by the filter of a scan outside its subtree.
    const auto plan = [](const char* filterOfFirst, const char* filterOfSecond) {
        return onlyPlan(planJSON(
            timed("Append", 30, {},
                  {initPlan("InitPlan 1 (returns $0)", "Result", 5,
                            {timed("Seq Scan", 2, "\"Filter\": \"(a = $0)\"")}),
                   timed("Seq Scan", 12, QByteArray("\"Filter\": \"") + filterOfFirst + "\""),
                   timed("Seq Scan", 13, QByteArray("\"Filter\": \"") + filterOfSecond + "\"")})));
    };
    // Consumed: the Append no longer subtracts it; the first consumer gives it up.
    expectExclusive(plan("(b > $0)", "(c > $0)"), {30 - 12 - 13, 3, 2, 12 - 5, 13});
    // $01 is not $0: a digit after it makes another parameter.
    expectExclusive(plan("(b > $01)", "(c = $0)"), {30 - 12 - 13, 3, 2, 12, 13 - 5});
    // Nobody uses it: subtracted from its parent like any child.
    expectExclusive(plan("(b > 1)", "(c > $1)"), {30 - 5 - 12 - 13, 3, 2, 12, 13});
}

TEST(PlanTiming, ParameterNumbersAreMatchedWhole) {
    // InitPlan 2 returns $1; a node mentioning only $10 does not consume it.
    const ExplainPlan plan =
        onlyPlan(planJSON(timed("Result", 20, "\"One-Time Filter\": \"($10 > 0)\"",
                                {initPlan("InitPlan 2 (returns $1)", "Result", 4),
                                 timed("Seq Scan", 10, "\"Output\": [\"x\", \"($1 + 1)\"]")})));
    expectExclusive(plan, {20 - 10, 4, 10 - 4});
}

TEST(PlanTiming, InitPlanReferencedByNameIsFound) {
    const ExplainPlan plan = onlyPlan(
        planJSON(timed("Result", 9, {},
                       {initPlan("InitPlan 1", "Seq Scan", 4),
                        timed("Seq Scan", 3, "\"Index Cond\": \"(id = (InitPlan 1).col1)\"")})));
    expectExclusive(plan, {9 - 3, 4, 0});
}

TEST(PlanTiming, ConsumerBeforeOrAfterTheInitPlanInTheTree) {
    // The root's own output uses InitPlan 2; a later scan uses InitPlan 1's parameter.
    const ExplainPlan plan = onlyPlan(planJSON(timed(
        "Result", 20, "\"Output\": [\"(InitPlan 2).col1\"]",
        {initPlan("InitPlan 1 (returns $0)", "Result", 4), initPlan("InitPlan 2", "Result", 3),
         timed("Seq Scan", 10, "\"Filter\": \"(a = $0)\"")})));
    expectExclusive(plan, {20 - 10 - 3, 4, 3, 10 - 4});
}
