/*
 * Checks Verdict::assess, which turns an ExplainPlan into a state, a headline and findings ordered
 * by impact. Small helpers build synthetic nodes whose share of a 100 ms execution sets their
 * times. findingsOf keeps the findings of one rule, so a threshold test does not depend on what
 * other rules report. expectFindings compares every finding of a recorded fixture in order. The
 * tests cover each rule's firing threshold, its sentence and quantities, severity by share, and
 * ordering.
 */
#include "data/plan/Verdict.h"

#include "PlanFixtures.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vorn;
using namespace vorn::test;
using Rule = Finding::Rule;
using Severity = Finding::Severity;

namespace {

// Execution time shared by node() and the default of planOf, so a share and a time in milliseconds
// map one to one.
constexpr double executionMs = 100;

// A node that took `share` of a 100 ms execution by itself.
PlanNode node(int id, const char* type, double share) {
    // Exclusive and total time are both share × 100 ms; share 0.2 gives 20 ms. Every other field
    // keeps its default, so a rule that needs one stays quiet unless the test sets it.
    PlanNode n;
    n.id = id;
    n.nodeType = type;
    n.share = share;
    n.exclusiveTime = share * executionMs;
    n.totalTime = share * executionMs;
    return n;
}

// The default execution time matches node(). Tests pass 0 or a negative value to reach the
// estimate-only state, or a value under 10 ms to reach the fast state.
ExplainPlan planOf(PlanNode root, double executionTime = executionMs) {
    ExplainPlan plan;
    plan.root = std::move(root);
    plan.executionTime = executionTime;
    return plan;
}

// Runs the whole assessment, then filters, so the order of the kept findings is the verdict's own.
std::vector<Finding> findingsOf(const ExplainPlan& plan, Rule rule) {
    std::vector<Finding> matching;
    for (const Finding& f : Verdict::assess(plan).findings)
        if (f.rule == rule)
            matching.push_back(f);
    return matching;
}

struct Expected {
    Rule rule;
    Severity severity;
    std::optional<int> nodeID;
    QString sentence;
};

// Compares the state, the headline, the count, then each finding's rule by raw value, severity,
// node and sentence in the verdict's order.
void expectFindings(const char* fixture, const QString& headline,
                    const std::vector<Expected>& expected) {
    const Verdict verdict = Verdict::assess(onlyPlan(planFixture(fixture)));
    EXPECT_EQ(verdict.state, Verdict::State::findings) << fixture;
    EXPECT_EQ(verdict.headline, headline) << fixture;
    // ASSERT stops here so the loop below never indexes past the findings that exist.
    ASSERT_EQ(verdict.findings.size(), expected.size()) << fixture;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Finding& f = verdict.findings[i];
        EXPECT_EQ(rawValue(f.rule), rawValue(expected[i].rule)) << fixture << " #" << i;
        EXPECT_EQ(f.severity, expected[i].severity) << fixture << " #" << i;
        EXPECT_EQ(f.nodeID, expected[i].nodeID) << fixture << " #" << i;
        EXPECT_EQ(f.sentence, expected[i].sentence) << fixture << " #" << i;
    }
}

} // namespace

// Findings come sorted by impact. For example, in the trigger fixture the 55.5 ms hot node comes
// before the 46.0 ms trigger.
TEST(Verdict, RulesFireOnLivePlansThatShowThem) {
    expectFindings(
        "sort-spill", "Executed in 631.0 ms; 2 findings.",
        {{Rule::sortSpill, Severity::high, 0,
          "This sort spilled 11.9 MB to disk; its rows take about 25.0 MB in memory, so work_mem "
          "of about 25.0 MB should hold them."},
         {Rule::hotNode, Severity::high, 0, "Sort took 575.3 ms, 91% of execution time."}});
    expectFindings(
        "trigger", "Executed in 56.0 ms; 2 findings.",
        {{Rule::hotNode, Severity::high, 0, "Insert on audit took 55.5 ms, 99% of execution time."},
         {Rule::triggerTime, Severity::high, std::nullopt,
          "The trigger audit_trg ran 300 times for 46.0 ms, 82% of execution time."}});
    expectFindings("jit", "Executed in 534.3 ms; 1 finding.",
                   {{Rule::jitOverhead, Severity::medium, std::nullopt,
                     "JIT compilation took 244.4 ms, 46% of execution time; jit = off or a higher "
                     "jit_above_cost skips it."}});
    // The same impact: the hot node comes first although the filter rule ran first.
    expectFindings("filter-waste", "Executed in 74.0 ms; 2 findings.",
                   {{Rule::hotNode, Severity::high, 0,
                     "Seq Scan on big took 73.8 ms, 100% of execution time."},
                    {Rule::filterWaste, Severity::high, 0,
                     "The filter on big discarded 199958 rows to return 42; no index served this "
                     "filter."}});
    expectFindings("nested-loop", "Executed in 83.8 ms; 1 finding.",
                   {{Rule::nestedLoopInner, Severity::medium, 3,
                     "The inner side of this nested loop ran 1499 times, 37.5 ms in total; worth "
                     "a look."}});
    expectFindings("lossy-bitmap", "Executed in 149.8 ms; 2 findings.",
                   {{Rule::hotNode, Severity::high, 1,
                     "Bitmap Heap Scan on wide took 141.7 ms, 95% of execution time."},
                    {Rule::lossyBitmap, Severity::high, 1,
                     "1548 of 2223 heap blocks went lossy and every row in them was rechecked; "
                     "more work_mem keeps the bitmap exact."}});
    expectFindings("row-estimate", "Executed in 11.5 ms; 2 findings.",
                   {{Rule::hotNode, Severity::high, 1,
                     "Bitmap Heap Scan on big took 10.2 ms, 89% of execution time."},
                    {Rule::rowEstimate, Severity::high, 1,
                     "The planner expected 1 rows here but 200 arrived, 200× more than planned; "
                     "the plan chosen from this estimate might not be the best one."}});
    // The seq-scan note has no impact, so it comes last.
    expectFindings("seq-scan-fine", "Executed in 90.7 ms; 2 findings.",
                   {{Rule::rowEstimate, Severity::high, 0,
                     "The planner expected 1000 rows here but 100000 arrived, 100× more than "
                     "planned; the plan chosen from this estimate might not be the best one."},
                    {Rule::seqScanFine, Severity::positive, 0,
                     "This seq scan on big is the hottest node, but its filter keeps 100000 of "
                     "200000 rows; a sequential read is fine here."}});
}

// An execution time of zero or less means estimate only, whatever the nodes hold. Below 10 ms the
// verdict is fast, and from 10 ms the rules run.
TEST(Verdict, ExecutionTimeDecidesWhetherRulesRun) {
    const QString estimateHeadline =
        "Estimate only: the query was not executed, so row counts are planner guesses. Run "
        "EXPLAIN ANALYZE for a grounded verdict.";
    const Verdict estimate = Verdict::assess(onlyPlan(planFixture("estimate-only")));
    EXPECT_EQ(estimate, (Verdict{Verdict::State::estimateOnly, estimateHeadline, {}}));
    PlanNode hot = node(0, "Sort", 1);
    hot.sortSpaceType = "Disk";
    hot.sortSpaceUsed = 100;
    EXPECT_EQ(Verdict::assess(planOf(hot, 0)).state, Verdict::State::estimateOnly);
    EXPECT_EQ(Verdict::assess(planOf(hot, -5)).state, Verdict::State::estimateOnly);

    // 9.97 ms is still fast although the headline rounds it to 10.0 ms, so the threshold is
    // compared before rounding.
    EXPECT_EQ(Verdict::assess(planOf(hot, 9.97)),
              (Verdict{Verdict::State::fast, "Fast: nothing worth fixing (10.0 ms).", {}}));
    EXPECT_EQ(Verdict::assess(planOf(hot, 3.24)).headline, "Fast: nothing worth fixing (3.2 ms).");
    // At exactly 10 ms the disk sort with share 1 gives two findings: a sort spill and a hot node.
    const Verdict atThreshold = Verdict::assess(planOf(hot, 10));
    EXPECT_EQ(atThreshold.state, Verdict::State::findings);
    EXPECT_EQ(atThreshold.headline, "Executed in 10.0 ms; 2 findings.");

    // A node at share 0.3 is under the hot-node threshold and nothing else is set, so the findings
    // state has no findings.
    const Verdict quiet = Verdict::assess(planOf(node(0, "Result", 0.3), 12));
    EXPECT_EQ(quiet,
              (Verdict{Verdict::State::findings, "Executed in 12.0 ms; nothing stood out.", {}}));
}

// A spill fires only when the type is exactly "Disk" (so "disk" does not) and the share is at
// least 0.1. The advice is twice the spilled kilobytes, written in kB below 1024 and in MB with
// one decimal from 1024 up. For example, 600 kB gives 1200 kB, shown as 1.2 MB.
TEST(Verdict, SortSpillSizesAndThresholds) {
    const struct {
        qint64 kilobytes;
        double share;
        const char* type;
        QString sentence; // empty: no finding
    } cases[] = {
        {1536, 0.2, "Disk",
         "This sort spilled 1.5 MB to disk; work_mem of about 3.0 MB should keep it in memory."},
        {600, 0.2, "Disk",
         "This sort spilled 600 kB to disk; work_mem of about 1.2 MB should keep it in memory."},
        {1023, 0.2, "Disk",
         "This sort spilled 1023 kB to disk; work_mem of about 2.0 MB should keep it in memory."},
        {1024, 0.1, "Disk",
         "This sort spilled 1.0 MB to disk; work_mem of about 2.0 MB should keep it in memory."},
        {1024, 0.0999, "Disk", ""},
        {1024, 0.9, "Memory", ""},
        {1024, 0.9, "disk", ""},
    };
    for (const auto& c : cases) {
        PlanNode sort = node(0, "Sort", c.share);
        sort.sortSpaceType = c.type;
        sort.sortSpaceUsed = c.kilobytes;
        const auto found = findingsOf(planOf(sort), Rule::sortSpill);
        if (c.sentence.isEmpty()) {
            EXPECT_TRUE(found.empty()) << c.kilobytes << " " << c.share << " " << c.type;
            continue;
        }
        // ASSERT so found[0] is only read when exactly one finding exists.
        ASSERT_EQ(found.size(), 1u) << c.kilobytes;
        EXPECT_EQ(found[0].sentence, c.sentence);
        EXPECT_EQ(found[0].quantities.at("workMemKB"), 2.0 * c.kilobytes);
    }

    // Doubling a count at the end of the range stops there.
    PlanNode huge = node(0, "Sort", 0.5);
    // Doubling qint64 max − 1 would overflow; the advice stops at qint64 max.
    huge.sortSpaceType = "Disk";
    huge.sortSpaceUsed = std::numeric_limits<qint64>::max() - 1;
    const auto found = findingsOf(planOf(huge), Rule::sortSpill);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].quantities.at("workMemKB"), double(std::numeric_limits<qint64>::max()));
}

// Each process of a parallel sort sorts its own share with its own work_mem; the leader's figures
// sit on the node, the workers' in its worker list.
TEST(Verdict, ParallelSortSpillCountsEveryProcess) {
    // Builds one worker's sort figures; a worker whose type is "Memory" sorted without spilling.
    const auto worker = [](qint64 number, qint64 kilobytes, const char* type) {
        PlanWorker w;
        w.number = number;
        w.sortSpaceUsed = kilobytes;
        w.sortSpaceType = QString::fromLatin1(type);
        return w;
    };
    // In the expected values, the advice is three times the kilobytes on disk plus the kilobytes
    // sorted in memory. For example, 3 × (1000 + 2000) + 300 = 9300 kB, about 9.1 MB, while the
    // reported spill is 3000 kB, about 2.9 MB.
    const struct {
        std::optional<qint64> leaderKilobytes; // the leader's sort, on disk
        std::vector<PlanWorker> workers;
        QString sentence; // empty: no finding
        double workMemKB;
    } cases[] = {
        {1000,
         {worker(0, 2000, "Disk"), worker(1, 300, "Memory")},
         "This sort spilled 2.9 MB to disk in 2 of its 3 processes; work_mem applies to each "
         "process, and one process may sort all the rows: work_mem of about 9.1 MB should hold the "
         "sort however its rows are shared out.",
         3 * 3000 + 300},
        {std::nullopt,
         {worker(0, 700, "Disk"), worker(1, 700, "Disk")},
         "This sort spilled 1.4 MB to disk across its 2 processes; work_mem applies to each "
         "process, and one process may sort all the rows: work_mem of about 4.1 MB should hold the "
         "sort however its rows are shared out.",
         3 * 1400},
        // One process sorted alone (the leader did not take part): as a sort of one process.
        {std::nullopt,
         {worker(0, 1536, "Disk")},
         "This sort spilled 1.5 MB to disk; work_mem of about 3.0 MB should keep it in memory.",
         2 * 1536},
        {std::nullopt, {worker(0, 700, "Memory"), worker(1, 700, "Memory")}, "", 0},
    };
    for (const auto& c : cases) {
        PlanNode sort = node(0, "Sort", 0.3);
        if (c.leaderKilobytes) {
            sort.sortSpaceUsed = *c.leaderKilobytes;
            sort.sortSpaceType = "Disk";
        }
        sort.workers = c.workers;
        const auto found = findingsOf(planOf(sort), Rule::sortSpill);
        if (c.sentence.isEmpty()) {
            // gtest evaluates the message only when the expectation fails, that is when found is
            // non-empty, so front() is never called on an empty vector.
            EXPECT_TRUE(found.empty()) << found.front().sentence.toStdString();
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.sentence.toStdString();
        EXPECT_EQ(found[0].sentence, c.sentence);
        EXPECT_EQ(found[0].quantities.at("workMemKB"), c.workMemKB);
    }

    // A live parallel sort at work_mem 64kB: the leader spilled 16536 kB, the workers 4432 kB
    // and 4200 kB.
    expectFindings(
        "parallel-sort-spill", "Executed in 922.5 ms; 2 findings.",
        {{Rule::hotNode, Severity::high, 0, "Gather Merge took 621.4 ms, 67% of execution time."},
         {Rule::sortSpill, Severity::low, 1,
          "This sort spilled 24.6 MB to disk across its 3 processes; work_mem applies to each "
          "process, and one process may sort all the rows, which take about 57.0 MB in memory: "
          "work_mem of about 57.0 MB should hold the sort however its rows are shared out."}});
}

// With the rows that came into the sort and their width the advice is what those rows take in
// memory, whatever went to disk, for the whole sort in any one process and for one loop of a sort
// run again and again.
TEST(Verdict, SortAdviceComesFromTheRowsInMemory) {
    // A disk sort with width 8, two output columns, and a child scan feeding it. Rows per loop are
    // the input divided by loops, so 400000 rows over 4 loops puts 100000 rows in each loop.
    const auto sortOf = [](double inputRows, qint64 loops, std::vector<PlanWorker> workers) {
        PlanNode sort = node(0, "Sort", 0.5);
        sort.sortSpaceType = "Disk";
        sort.sortSpaceUsed = 1776;
        sort.planWidth = 8;
        sort.output = QStringList{"id", "grp"};
        sort.actualLoops = loops;
        sort.actualRows = inputRows / double(loops);
        sort.workers = std::move(workers);
        PlanNode scan = node(1, "Seq Scan", 0.1);
        scan.actualRows = inputRows / double(loops);
        scan.actualLoops = loops;
        sort.children.push_back(scan);
        return sort;
    };
    // Both workers spill 1000 kB, so the three-process case reports 1776 + 1000 + 1000 = 3776 kB,
    // about 3.7 MB.
    PlanWorker worker;
    worker.sortSpaceType = "Disk";
    worker.sortSpaceUsed = 1000;
    // 100000 rows of two integers need 7032 kB (the server's figure); with a margin, 8 MB.
    const struct {
        PlanNode sort;
        QString sentence;
    } cases[] = {
        {sortOf(100000, 1, {}),
         "This sort spilled 1.7 MB to disk; its rows take about 8.0 MB in memory, so work_mem of "
         "about 8.0 MB should hold them."},
        {sortOf(400000, 4, {}),
         "This sort spilled 1.7 MB to disk; its rows take about 8.0 MB in memory, so work_mem of "
         "about 8.0 MB should hold them."},
        {sortOf(100000, 3, {worker, worker}),
         "This sort spilled 3.7 MB to disk across its 3 processes; work_mem applies to each "
         "process, and one process may sort all the rows, which take about 8.0 MB in memory: "
         "work_mem of about 8.0 MB should hold the sort however its rows are shared out."},
    };
    // Each case sizes its advice for 100000 rows (one loop, or all rows in one process), so the
    // advice is always 8192 kB.
    for (const auto& c : cases) {
        const auto found = findingsOf(planOf(c.sort), Rule::sortSpill);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sentence, c.sentence);
        EXPECT_EQ(found[0].quantities.at("workMemKB"), 8192);
        EXPECT_EQ(found[0].quantities.at("rows"), 100000);
    }
}

TEST(Verdict, TriggerAndJITThresholds) {
    // The execution is 100 ms, so a trigger's milliseconds equal its percent.
    ExplainPlan plan = planOf(node(0, "ModifyTable", 0.01));
    // 45 ms is 45%, which fires at medium severity; the quantities give the share as a fraction,
    // 0.45.
    plan.triggers = {{"audit_trg", QString("t"), {}, 45.0, 200}};
    auto found = findingsOf(plan, Rule::triggerTime);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sentence,
              "The trigger audit_trg ran 200 times for 45.0 ms, 45% of execution time.");
    EXPECT_EQ(found[0].severity, Severity::medium);
    EXPECT_EQ(found[0].quantities,
              (std::map<QString, double>{{"triggerMs", 45}, {"share", 0.45}, {"calls", 200}}));

    // With no call count the sentence says 0 times. 30.0 ms still fires and 29.9 ms does not, so
    // the threshold is 30% inclusive.
    plan.triggers = {{"a", {}, {}, 30.0, {}}};
    found = findingsOf(plan, Rule::triggerTime);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sentence, "The trigger a ran 0 times for 30.0 ms, 30% of execution time.");
    EXPECT_EQ(found[0].severity, Severity::medium);
    plan.triggers = {{"a", {}, {}, 29.9, {}}};
    EXPECT_TRUE(findingsOf(plan, Rule::triggerTime).empty());

    // Timed triggers are summed (20 + 20 = 40 ms) and the untimed one is left out. When two are
    // tied as slowest, the first is named.
    plan.triggers = {
        {"first", {}, {}, 20.0, 4}, {"untimed", {}, {}, {}, 9}, {"second", {}, {}, 20.0, 8}};
    found = findingsOf(plan, Rule::triggerTime);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sentence, "Triggers took 40.0 ms, 40% of execution time; the slowest, "
                                 "first, took 20.0 ms over 4 calls.");

    plan.triggers.clear();
    // JIT at 50 ms of 100 is high severity; at 29.99 ms nothing fires.
    plan.jit = JITStats{3, {}, {}, {}, {}, 50.0};
    found = findingsOf(plan, Rule::jitOverhead);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, Severity::high);
    plan.jit->totalTime = 29.99;
    EXPECT_TRUE(findingsOf(plan, Rule::jitOverhead).empty());
}

TEST(Verdict, FilterWasteThresholds) {
    // Removed and returned are per-loop figures multiplied by loops. A finding needs at least 10
    // rows removed and at least ten times the rows returned. For example, 5 removed and 0.5
    // returned over 10 loops gives 50 against 5, which fires, while 4.9 gives 49 and does not.
    const struct {
        double removed;
        double returned;
        qint64 loops;
        bool fires;
    } cases[] = {
        {10, 0, 1, true},  {9, 0, 1, false},   {10, 1, 1, true},      {30, 3, 1, true},
        {29, 3, 1, false}, {5, 0.5, 10, true}, {4.9, 0.5, 10, false}, {0, 0, 1, false},
    };
    for (const auto& c : cases) {
        PlanNode scan = node(0, "Index Scan", 0.4);
        scan.rowsRemovedByFilter = c.removed;
        scan.actualRows = c.returned;
        scan.actualLoops = c.loops;
        EXPECT_EQ(findingsOf(planOf(scan), Rule::filterWaste).size(), c.fires ? 1u : 0u)
            << c.removed << " removed, " << c.returned << " returned";
    }
    // With no relation name the sentence says "This filter" instead of naming a table.
    PlanNode unnamed = node(0, "Index Scan", 0.4);
    unnamed.rowsRemovedByFilter = 10;
    unnamed.actualRows = 0;
    unnamed.actualLoops = 1;
    EXPECT_EQ(findingsOf(planOf(unnamed), Rule::filterWaste).at(0).sentence,
              "This filter discarded 10 rows to return 0; no index served this filter.");
}

TEST(Verdict, HottestNode) {
    // Share 0.5 fires, 0.49 does not.
    EXPECT_EQ(findingsOf(planOf(node(0, "Hash Join", 0.5)), Rule::hotNode).size(), 1u);
    EXPECT_TRUE(findingsOf(planOf(node(0, "Hash Join", 0.49)), Rule::hotNode).empty());

    // Equal largest shares: the first in pre-order.
    PlanNode root = node(0, "Append", 0.0);
    root.children = {node(1, "Seq Scan", 0.5), node(2, "Seq Scan", 0.5)};
    root.children[0].relationName = "a";
    root.children[1].relationName = "b";
    auto fine = findingsOf(planOf(root), Rule::seqScanFine);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].nodeID, 1);
    EXPECT_EQ(fine[0].severity, Severity::positive);
    EXPECT_EQ(fine[0].impact, 0);
    EXPECT_EQ(fine[0].sentence, "This seq scan on a is the hottest node and returns every row it "
                                "reads; a sequential read is fine here.");

    // A sequential scan whose filter wasted rows is a hot node, not a fine scan.
    PlanNode scan = node(0, "Seq Scan", 0.8);
    scan.filter = "(a = 1)";
    scan.rowsRemovedByFilter = 100;
    scan.actualRows = 10;
    scan.actualLoops = 1;
    EXPECT_EQ(findingsOf(planOf(scan), Rule::hotNode).size(), 1u);
    EXPECT_TRUE(findingsOf(planOf(scan), Rule::seqScanFine).empty());
    scan.rowsRemovedByFilter = 90;
    fine = findingsOf(planOf(scan), Rule::seqScanFine);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].sentence, "This seq scan is the hottest node, but its filter keeps 10 of 100 "
                                "rows; a sequential read is fine here.");
}

TEST(Verdict, NestedLoopInnerNeedsAThousandLoops) {
    // The inner side is the second child and needs at least 1000 loops. Its impact is its total
    // time, 60 ms, and its severity is high even though its own share is 0.3.
    for (const qint64 loops : {999, 1000}) {
        PlanNode loop = node(0, "Nested Loop", 0.1);
        loop.children = {node(1, "Seq Scan", 0.01), node(2, "Index Scan", 0.3)};
        loop.children[1].actualLoops = loops;
        loop.children[1].totalTime = 60;
        const auto found = findingsOf(planOf(loop), Rule::nestedLoopInner);
        ASSERT_EQ(found.size(), loops >= 1000 ? 1u : 0u) << loops;
        if (!found.empty()) {
            EXPECT_EQ(found[0].nodeID, 2);
            EXPECT_EQ(found[0].impact, 60);
            EXPECT_EQ(found[0].severity, Severity::high);
        }
    }
}

TEST(Verdict, RowEstimateReportsTheDeepestMisestimate) {
    // Builds a node with planned and actual rows over one loop, so the factor is actual ÷ planned.
    // For example, 12000 ÷ 10 gives 1200×.
    const auto estimated = [](int id, double share, double planned, double actual) {
        PlanNode n = node(id, "Hash Join", share);
        n.planRows = planned;
        n.actualRows = actual;
        n.actualLoops = 1;
        return n;
    };
    auto found = findingsOf(planOf(estimated(0, 0.2, 10, 12000)), Rule::rowEstimate);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sentence,
              "The planner expected 10 rows here but 12000 arrived, 1200× more than planned; the "
              "plan chosen from this estimate might not be the best one.");
    // A plan of 0 rows gives no finding. A factor of 9.96 is under 10. A share of 0.09 is under
    // the 0.1 that the rule needs here.
    EXPECT_TRUE(findingsOf(planOf(estimated(0, 0.2, 0, 5)), Rule::rowEstimate).empty());
    EXPECT_TRUE(findingsOf(planOf(estimated(0, 0.2, 100, 996)), Rule::rowEstimate).empty());
    EXPECT_TRUE(findingsOf(planOf(estimated(0, 0.09, 10, 12000)), Rule::rowEstimate).empty());

    // A shallow factor of 1000 loses to a deeper factor of 12; at equal depth "under" wins.
    PlanNode root = estimated(0, 0.2, 1000, 1);
    // The root is 1000× over, but its children are deeper. Node 1 expected 120 and got 10; node 2
    // expected 10 and got 120. Both are 12×, and node 2 wins.
    root.children = {estimated(1, 0.2, 120, 10), estimated(2, 0.2, 10, 120)};
    found = findingsOf(planOf(root), Rule::rowEstimate);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].nodeID, 2);
    EXPECT_TRUE(found[0].sentence.contains("12× more than planned"));
    // Node 2 becomes a 100× overestimate, yet node 1's 12× underestimate at the same depth is
    // reported.
    root.children[1].planRows = 100;
    root.children[1].actualRows = 1;
    EXPECT_EQ(findingsOf(planOf(root), Rule::rowEstimate).at(0).nodeID, 1);
}

TEST(Verdict, LossyBitmapThresholds) {
    // A finding needs lossy blocks at least equal to exact ones, so 300 of 600 fires and 299
    // against 300 does not. A missing exact count counts as 0, zero lossy blocks never fire, and
    // the total stops at qint64 max.
    const struct {
        qint64 lossy;
        std::optional<qint64> exact;
        QString sentence;
    } cases[] = {
        {1200, 300,
         "1200 of 1500 heap blocks went lossy and every row in them was rechecked; more work_mem "
         "keeps the bitmap exact."},
        {300, 300,
         "300 of 600 heap blocks went lossy and every row in them was rechecked; more "
         "work_mem keeps the bitmap exact."},
        {299, 300, ""},
        {5, std::nullopt,
         "5 of 5 heap blocks went lossy and every row in them was rechecked; "
         "more work_mem keeps the bitmap exact."},
        {0, std::nullopt, ""},
        {std::numeric_limits<qint64>::max(), 10,
         "9223372036854775807 of 9223372036854775807 heap blocks went lossy and every row in them "
         "was rechecked; more work_mem keeps the bitmap exact."},
    };
    for (const auto& c : cases) {
        PlanNode scan = node(0, "Bitmap Heap Scan", 0.3);
        scan.heapBlocksLossy = c.lossy;
        scan.heapBlocksExact = c.exact;
        const auto found = findingsOf(planOf(scan), Rule::lossyBitmap);
        ASSERT_EQ(found.size(), c.sentence.isEmpty() ? 0u : 1u) << c.lossy;
        if (!found.empty()) {
            EXPECT_EQ(found[0].sentence, c.sentence);
        }
    }
}

TEST(Verdict, OrderingByImpactThenRule) {
    // Two spills of equal time keep pre-order; the larger impact comes first whatever the rule.
    PlanNode root = node(0, "Append", 0.0);
    root.children = {node(1, "Sort", 0.2), node(2, "Sort", 0.2), node(3, "Sort", 0.3)};
    for (PlanNode& sort : root.children) {
        sort.sortSpaceType = "Disk";
        sort.sortSpaceUsed = 64;
    }
    root.children[2].sortSpaceType.reset();
    root.children[2].heapBlocksLossy = 5;
    const Verdict verdict = Verdict::assess(planOf(root));
    ASSERT_EQ(verdict.findings.size(), 3u);
    EXPECT_EQ(verdict.findings[0].rule, Rule::lossyBitmap);
    EXPECT_EQ(verdict.findings[1].nodeID, 1);
    EXPECT_EQ(verdict.findings[2].nodeID, 2);
    EXPECT_EQ(verdict.findings[1].severity, Severity::low);
}

TEST(Verdict, RuleRawValues) {
    // Raw names are listed in the order of Finding::allRules, and parsing them back must give the
    // same rule.
    const char* raws[] = {"sort-spill",   "trigger-time", "jit-overhead",
                          "hot-node",     "filter-waste", "nested-loop-inner",
                          "row-estimate", "lossy-bitmap", "seq-scan-fine"};
    ASSERT_EQ(std::size(raws), Finding::allRules.size());
    for (std::size_t i = 0; i < std::size(raws); ++i) {
        EXPECT_EQ(rawValue(Finding::allRules[i]), raws[i]);
        EXPECT_EQ(findingRule(raws[i]), Finding::allRules[i]);
    }
    // Parsing is case-sensitive, and an empty name is rejected.
    EXPECT_FALSE(findingRule("Sort-Spill"));
    EXPECT_FALSE(findingRule(""));
}

TEST(Verdict, SeverityFollowsTheShareOfExecutionTime) {
    // Severity bands by share: 0.5 and above is high, 0.25 and above is medium, and anything lower
    // is low. The impact is share × 100 ms, so 0.25 gives a 25 ms impact at medium.
    const struct {
        double share;
        Severity severity;
    } cases[] = {{0.5, Severity::high},
                 {0.4999, Severity::medium},
                 {0.25, Severity::medium},
                 {0.2499, Severity::low},
                 {0.1, Severity::low}};
    for (const auto& c : cases) {
        PlanNode sort = node(0, "Sort", c.share);
        sort.sortSpaceType = "Disk";
        sort.sortSpaceUsed = 10;
        const auto found = findingsOf(planOf(sort), Rule::sortSpill);
        ASSERT_EQ(found.size(), 1u) << c.share;
        EXPECT_EQ(found[0].severity, c.severity) << c.share;
        EXPECT_EQ(found[0].impact, c.share * executionMs);
    }
}
