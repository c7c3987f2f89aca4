/*
 * Checks how plan nodes and whole plans become server-style text EXPLAIN lines.
 * PlanNode::displayLabel gives the node name, and ExplainTextRendering::line adds cost, actual and
 * exclusive-time parts to it. ExplainTextRendering::render joins those lines into an indented tree
 * and adds footer lines. Plans come either from nodes built by hand or from captured JSON, read
 * through the onlyPlan, planJSON and planFixture helpers.
 */
#include "data/plan/ExplainTextRendering.h"

#include "PlanFixtures.h"
#include "support/QtPrinters.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

// Labels built from fields set by hand, with no parsing. The subplan name comes first with a
// colon, the relation gets its schema, and a differing alias follows it.
TEST(ExplainTextRendering, DisplayLabels) {
    PlanNode index;
    index.nodeType = "Index Scan";
    index.indexName = "users_pkey";
    index.relationName = "users";
    index.schemaName = "public";
    index.alias = "u";
    index.subplanName = "InitPlan 1";
    EXPECT_EQ(index.displayLabel(), "InitPlan 1: Index Scan using users_pkey on public.users u");

    PlanNode cte;
    cte.nodeType = "CTE Scan";
    cte.cteName = "recent";
    EXPECT_EQ(cte.displayLabel(), "CTE Scan on recent");

    // An alias equal to the relation name is dropped, and a cteName is not used once a relation
    // name is present.
    PlanNode sameAlias;
    sameAlias.nodeType = "Seq Scan";
    sameAlias.relationName = "t";
    sameAlias.alias = "t";
    sameAlias.cteName = "ignored";
    EXPECT_EQ(sameAlias.displayLabel(), "Seq Scan on t");
}

// Names as the server's text EXPLAIN writes them, from the keys of its JSON output. The live
// tests hold the server's own text beside more plan shapes; these are shapes a plain server
// without extensions does not make, and the keys' edge cases.
TEST(ExplainTextRendering, NamesNodesAsTheServersTextExplain) {
    // Each node is the member list of a Plan object, written without braces, next to the label the
    // server would print for it.
    const struct {
        QByteArray node;
        QString label;
    } cases[] = {
        {R"("Node Type": "Seq Scan", "Parallel Aware": true, "Async Capable": false,
            "Relation Name": "big", "Schema": "public", "Alias": "b")",
         "Parallel Seq Scan on public.big b"},
        {R"("Node Type": "Aggregate", "Strategy": "Hashed", "Partial Mode": "Partial")",
         "Partial HashAggregate"},
        {R"("Node Type": "Aggregate", "Strategy": "Sorted", "Partial Mode": "Finalize")",
         "Finalize GroupAggregate"},
        {R"("Node Type": "Aggregate", "Strategy": "Mixed", "Partial Mode": "Simple")",
         "MixedAggregate"},
        {R"("Node Type": "Aggregate", "Strategy": "Plain", "Partial Mode": "Simple")", "Aggregate"},
        {R"("Node Type": "Hash Join", "Parallel Aware": true, "Join Type": "Inner")",
         "Parallel Hash Join"},
        {R"("Node Type": "Hash Join", "Join Type": "Right Anti")", "Hash Right Anti Join"},
        {R"("Node Type": "Merge Join", "Join Type": "Full")", "Merge Full Join"},
        {R"("Node Type": "Nested Loop", "Join Type": "Inner")", "Nested Loop"},
        {R"("Node Type": "Nested Loop", "Join Type": "Semi")", "Nested Loop Semi Join"},
        {R"("Node Type": "Hash Join")", "Hash Join"},
        {R"("Node Type": "SetOp", "Strategy": "Hashed", "Command": "Intersect All")",
         "HashSetOp Intersect All"},
        {R"("Node Type": "ModifyTable", "Operation": "Update", "Relation Name": "t",
            "Schema": "public", "Alias": "t")",
         "Update on public.t"},
        {R"("Node Type": "Foreign Scan", "Operation": "Select", "Async Capable": true,
            "Relation Name": "ft", "Schema": "public", "Alias": "ft")",
         "Async Foreign Scan on public.ft"},
        {R"("Node Type": "Foreign Scan", "Operation": "Delete")", "Foreign Delete"},
        {R"("Node Type": "Custom Scan", "Custom Plan Provider": "ColumnarScan")",
         "Custom Scan (ColumnarScan)"},
        {R"("Node Type": "Index Only Scan", "Scan Direction": "Backward", "Index Name": "t_pkey",
            "Relation Name": "t", "Schema": "public", "Alias": "t")",
         "Index Only Scan Backward using t_pkey on public.t"},
        {R"("Node Type": "Index Scan", "Scan Direction": "Forward", "Index Name": "t_pkey",
            "Relation Name": "t")",
         "Index Scan using t_pkey on t"},
        // The bitmap index scan names its index as what it scans.
        {R"("Node Type": "Bitmap Index Scan", "Index Name": "t_big_b")",
         "Bitmap Index Scan on t_big_b"},
        {R"("Node Type": "CTE Scan", "CTE Name": "top", "Alias": "t")", "CTE Scan on top t"},
        {R"("Node Type": "WorkTable Scan", "CTE Name": "r", "Alias": "r_1")",
         "WorkTable Scan on r r_1"},
        {R"("Node Type": "Function Scan", "Function Name": "generate_series",
            "Schema": "pg_catalog", "Alias": "g")",
         "Function Scan on pg_catalog.generate_series g"},
        {R"("Node Type": "Table Function Scan", "Table Function Name": "xmltable",
            "Alias": "xmltable")",
         "Table Function Scan on \"xmltable\""},
        {R"("Node Type": "Named Tuplestore Scan", "Tuplestore Name": "new_rows",
            "Alias": "n")",
         "Named Tuplestore Scan on new_rows n"},
        // Only an alias: a subquery or a VALUES list, quoted as the server quotes names.
        {R"("Node Type": "Subquery Scan", "Alias": "*SELECT* 1")",
         "Subquery Scan on \"*SELECT* 1\""},
        {R"("Node Type": "Values Scan", "Alias": "*VALUES*")", "Values Scan on \"*VALUES*\""},
        {R"("Node Type": "Seq Scan", "Relation Name": "Order Items", "Schema": "sales",
            "Alias": "order")",
         "Seq Scan on sales.\"Order Items\" \"order\""},
        {R"("Node Type": "Index Scan", "Index Name": "t$idx", "Relation Name": "t_2",
            "Alias": "t_2")",
         "Index Scan using \"t$idx\" on t_2"},
        // Wrong types read as absent: the plain type name.
        {R"("Node Type": "Aggregate", "Strategy": 2, "Partial Mode": null, "Parallel Aware": 1)",
         "Aggregate"},
    };
    // The braces are added here, and planJSON wraps the object into a one-plan EXPLAIN array. On a
    // mismatch the raw members are streamed out, so the failing case can be found.
    for (const auto& c : cases)
        EXPECT_EQ(onlyPlan(planJSON('{' + c.node + '}')).root.displayLabel(), c.label)
            << c.node.toStdString();

    // The server's text EXPLAIN (VERBOSE) of the statement of this live plan, node by node.
    const ExplainPlan join = onlyPlan(planFixture("parallel-join"));
    // preOrder puts each parent before its children, so the expected list reads from the top of
    // the tree downward, the way the server prints it.
    std::vector<QString> labels;
    for (const PlanNode* node : preOrder(join.root))
        labels.push_back(node->displayLabel());
    EXPECT_EQ(labels, (std::vector<QString>{"Finalize GroupAggregate", "Gather Merge", "Sort",
                                            "Partial HashAggregate", "Parallel Hash Join",
                                            "Parallel Seq Scan on public.big b", "Parallel Hash",
                                            "Parallel Seq Scan on public.small s"}));
}

// A full line is the label, then two spaces before each group: the cost group, the actual group
// and the bracketed exclusive part. Costs show two decimals (35.5 gives 35.50), times show three
// (0.01 gives 0.010), and share is a fraction shown as a whole percent (0.25 gives 25%).
TEST(ExplainTextRendering, NodeLinesShowOnlyCompleteParts) {
    PlanNode node;
    node.nodeType = "Seq Scan";
    node.relationName = "t";
    node.schemaName = "public";
    node.startupCost = 0;
    node.totalCost = 35.5;
    node.planRows = 2550;
    node.planWidth = 4;
    node.actualStartupTime = 0.01;
    node.actualTotalTime = 0.25;
    node.actualRows = 2550;
    node.actualLoops = 1;
    node.exclusiveTime = 0.25;
    node.share = 0.25;
    EXPECT_EQ(ExplainTextRendering::line(node),
              "Seq Scan on public.t  (cost=0.00..35.50 rows=2550 width=4)  (actual "
              "time=0.010..0.250 rows=2550 loops=1)  [0.250 ms exclusive, 25%]");

    // Missing rows and width drop only those words from the cost group. A missing actualRows drops
    // the whole actual group, even though its times and loops are still set. A missing share drops
    // the percent but keeps the exclusive time.
    node.planRows.reset();
    node.planWidth.reset();
    node.actualRows.reset();
    node.share.reset();
    node.exclusiveTime = 0.5;
    EXPECT_EQ(ExplainTextRendering::line(node),
              "Seq Scan on public.t  (cost=0.00..35.50)  [0.500 ms exclusive]");

    // Without totalCost the cost group goes away even though startupCost is set. A share of 1
    // shows as 100%.
    node.totalCost.reset();
    node.share = 1;
    EXPECT_EQ(ExplainTextRendering::line(node), "Seq Scan on public.t  [0.500 ms exclusive, 100%]");
}

// Children are indented two spaces under their parent. The footer follows the tree in this order:
// planning time, triggers, settings, execution time. A child with a small share of the time shows
// 0%.
TEST(ExplainTextRendering, RendersTreeAndFooterFromALivePlan) {
    const ExplainPlan plan = onlyPlan(planFixture("trigger"));
    EXPECT_EQ(ExplainTextRendering::render(plan),
              "Insert on public.audit  (cost=0.00..3.00 rows=0 width=0)  (actual "
              "time=55.700..55.702 rows=0 loops=1)  [55.523 ms exclusive, 99%]\n"
              "  Function Scan on pg_catalog.generate_series g  (cost=0.00..3.00 rows=300 width=8) "
              " (actual time=0.114..0.179 "
              "rows=300 loops=1)  [0.179 ms exclusive, 0%]\n"
              "Planning Time: 0.325 ms\n"
              "Trigger audit_trg on audit: 45.979 ms over 300 calls\n"
              "Settings: jit = off, max_parallel_workers_per_gather = 0\n"
              "Execution Time: 55.953 ms");
}

// A bare root with no footer data renders as its label alone, with no trailing newline.
TEST(ExplainTextRendering, FooterLinesNeedTheirData) {
    ExplainPlan plan;
    plan.root.nodeType = "Result";
    EXPECT_EQ(ExplainTextRendering::render(plan), "Result");

    // A trigger with only a name prints just "Trigger bare". The second trigger shows its relation
    // after "on", its time rounded to three decimals (1.2344 gives 1.234) and its call count.
    plan.triggers = {{"bare", {}, {}, {}, {}}, {"t", QString("r"), {}, 1.2344, 3}};
    // The 5 given first to JITStats appears later as the function count.
    plan.jit = JITStats{5, 1, {}, {}, {}, std::nullopt}; // no total: no JIT line
    plan.settings = {{"work_mem", "8MB"}, {"enable_seqscan", "off"}};
    // Settings come out ordered by name, not in the order given: work_mem was set first but prints
    // after enable_seqscan.
    EXPECT_EQ(ExplainTextRendering::render(plan),
              "Result\nTrigger bare\nTrigger t on r: 1.234 ms over 3 calls\n"
              "Settings: enable_seqscan = off, work_mem = 8MB");
    // Once a total time is set, the JIT line appears between other footer lines, which is why the
    // check has a newline on both sides.
    plan.jit->totalTime = 12.5;
    EXPECT_TRUE(ExplainTextRendering::render(plan).contains("\nJIT: 12.500 ms (5 functions)\n"));
}

// A German default locale would write a decimal comma. The rendered text must still use points, so
// numbers are formatted without the locale.
TEST(ExplainTextRendering, NumbersIgnoreTheLocale) {
    // A default-constructed QLocale captures the current default, so it can be restored
    // afterwards.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const ExplainPlan plan = onlyPlan(planFixture("nested-loop"));
    const QString text = ExplainTextRendering::render(plan);
    // The locale is restored before the checks, so later tests run with the original default even
    // if these checks fail.
    QLocale::setDefault(previous);
    EXPECT_TRUE(text.contains("loops=1499)  [37.475 ms exclusive, 45%]")) << text.toStdString();
    EXPECT_TRUE(text.contains("Execution Time: 83.805 ms"));
}
