/*
 * Tests the plan view at two levels, the static text helpers and the widgets. The text helpers
 * cover node severities, footer statistics, grid cell text and node detail groups. They run on
 * hand-built nodes or plans parsed from EXPLAIN JSON. The widget tests cover the detail panel's
 * wrapping, the table's column sets, finding buttons that drive the selection, and the copy
 * buttons. content() packs a plan, an optional verdict and optional raw JSON into the shared
 * Content that PlanView::setContent takes.
 */
#include "app/query/PlanView.h"

#include "app/query/PlanNodeDetail.h"
#include "app/query/PlanNodeTable.h"
#include "data/plan/ExplainTextRendering.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// A failed parse is recorded as a test failure but still yields an empty plan, so the test goes
// on; only the first parsed plan is used.
ExplainPlan parsePlan(const QByteArray& json) {
    auto plans = ExplainPlan::parse(json);
    EXPECT_TRUE(plans.ok());
    return plans.ok() && !plans->empty() ? plans.value().front() : ExplainPlan{};
}

// An executed plan: a Sort (id 0) over a Seq Scan (id 1) with `scans` Index Scans (ids 2...)
// beside it under an Append.
QByteArray executedPlanJSON(int scans = 1) {
    // The first Index Scan gets no leading comma because the literal after the Seq Scan already
    // ends in one.
    QByteArray children;
    for (int i = 0; i < scans; ++i)
        children += QByteArray(i ? "," : "") +
                    R"({"Node Type": "Index Scan", "Index Name": "t_pkey", "Relation Name": "t",
                        "Plan Rows": 1, "Actual Total Time": 0.5, "Actual Rows": 1,
                        "Actual Loops": 1})";
    // The Sort plans 10 rows and returns 1000, which the detail test reads as 100× under.
    return R"([{"Plan": {"Node Type": "Sort", "Startup Cost": 1, "Total Cost": 2, "Plan Rows": 10,
                "Actual Startup Time": 0.012, "Actual Total Time": 5.5, "Actual Rows": 1000,
                "Actual Loops": 1, "Sort Method": "external merge", "Sort Space Used": 4096,
                "Sort Space Type": "Disk",
                "Plans": [{"Node Type": "Append", "Actual Total Time": 4, "Actual Rows": 1000,
                           "Actual Loops": 1, "Plan Rows": 1000, "Plans": [
                    {"Node Type": "Seq Scan", "Relation Name": "t", "Plan Rows": 1000,
                     "Actual Total Time": 3, "Actual Rows": 1000, "Actual Loops": 1,
                     "Shared Hit Blocks": 120, "Shared Read Blocks": 4}, )" +
           children + R"(]}]},
             "Planning Time": 0.123, "Execution Time": 6,
             "Settings": {"work_mem": "64MB", "enable_seqscan": "off"}}])";
}

// A node of std::nullopt makes the finding plan-wide.
Finding finding(Finding::Severity severity, std::optional<int> node, QString sentence = "x") {
    Finding f;
    f.severity = severity;
    f.nodeID = node;
    f.sentence = std::move(sentence);
    return f;
}

std::shared_ptr<const PlanView::Content> content(ExplainPlan plan,
                                                 std::optional<Verdict> verdict = std::nullopt,
                                                 std::optional<QString> json = std::nullopt) {
    return std::make_shared<const PlanView::Content>(
        PlanView::Content{std::move(plan), std::move(verdict), std::move(json)});
}

TEST(PlanViewText, SeveritiesKeepTheMostSevereFindingOfANode) {
    using S = Finding::Severity;
    Verdict verdict;
    // Node 1 has positive and low, giving low. Node 2 has low then positive, giving low, so order
    // does not matter. Nodes 3 and 4 give high. The finding without a node is absent from the map.
    verdict.findings = {finding(S::positive, 1), finding(S::low, 1),    finding(S::low, 2),
                        finding(S::positive, 2), finding(S::low, 3),    finding(S::high, 3),
                        finding(S::high, 4),     finding(S::medium, 4), finding(S::high, {})};
    const std::map<int, S> expected{{1, S::low}, {2, S::low}, {3, S::high}, {4, S::high}};
    EXPECT_EQ(PlanView::severities(verdict), expected);
    EXPECT_TRUE(PlanView::severities(std::nullopt).empty());
}

TEST(PlanViewText, FooterTimingsAndSettings) {
    ExplainPlan plan;
    EXPECT_TRUE(PlanView::planStats(plan).isEmpty());
    plan.planningTime = 0.123;
    // A JIT block without a total time adds no line.
    plan.jit = JITStats{}; // no total time: no JIT text
    plan.triggers = {PlanTrigger{"a", {}, {}, 2.5, {}}};
    // 0.123 prints with two decimals as 0.12, and a single trigger uses the singular.
    EXPECT_EQ(PlanView::planStats(plan), (QStringList{"Planning 0.12 ms", "1 trigger · 2.50 ms"}));
    plan.executionTime = 6;
    plan.jit->totalTime = 1;
    // Trigger c has no time: it counts toward the 3 but adds nothing to 2.5 + 4.75 = 7.25.
    plan.triggers = {PlanTrigger{"a", {}, {}, 2.5, {}}, PlanTrigger{"b", {}, {}, 4.75, {}},
                     PlanTrigger{"c", {}, {}, {}, {}}};
    EXPECT_EQ(PlanView::planStats(plan), (QStringList{"Planning 0.12 ms", "Execution 6.00 ms",
                                                      "JIT 1.00 ms", "3 triggers · 7.25 ms"}));
    plan.settings = {{"work_mem", "64MB"}, {"enable_seqscan", "off"}};
    // The pairs come out sorted by name, not in the order set.
    EXPECT_EQ(PlanView::settingsPairs(plan),
              (QStringList{"enable_seqscan = off", "work_mem = 64MB"}));
}

TEST(PlanViewText, GridCells) {
    PlanNode node;
    EXPECT_EQ(PlanCellText::time(node), "");
    node.exclusiveTime = 12.345;
    // 12.345 shows as 12.35; a share of 0.256 would add 26%.
    EXPECT_EQ(PlanCellText::time(node), "12.35 ms"); // no share: no percentage
    node.share = 0.256;
    EXPECT_EQ(PlanCellText::time(node), "12.35 ms · 26%");

    node.actualRows = 1.6;
    node.actualLoops = 2;
    node.planRows = 7;
    // With actual figures, rows are actual rows times loops: 1.6 × 2 = 3.2, shown as 3. Without
    // them, the planned 7 is shown.
    EXPECT_EQ(PlanCellText::rows(node, true), "3");
    EXPECT_EQ(PlanCellText::rows(node, false), "7");
    node.actualLoops.reset();
    // Without loops the 1.6 average is shown rounded as 2.
    EXPECT_EQ(PlanCellText::rows(node, true), "2"); // unmultiplied
    node.actualRows = 0.4;
    node.actualLoops = 1;
    EXPECT_EQ(PlanCellText::rows(node, true), "0");

    const struct {
        double planned, actual;
        QString text;
    } estimates[] = {
        {10, 1, "↓ 10×"}, {9.95, 1, "↓ 9.9×"}, {3.4, 1, "↓ 3.4×"}, {1, 120, "↑ 120×"}, {5, 5, "="}};
    for (const auto& e : estimates) {
        PlanNode n;
        n.planRows = e.planned;
        n.actualRows = e.actual;
        n.actualLoops = 1;
        EXPECT_EQ(PlanCellText::estimate(n), e.text) << e.planned << " " << e.actual;
    }
    // A node with neither count gets no estimate text.
    EXPECT_EQ(PlanCellText::estimate(PlanNode{}), "");

    BufferUsage buffers;
    EXPECT_EQ(PlanCellText::buffers(buffers), "");
    buffers.sharedHit = 0;
    // Absent counters, or only a zero, give no text.
    EXPECT_EQ(PlanCellText::buffers(buffers), "");
    buffers.sharedHit = 100;
    buffers.localHit = 20;
    buffers.sharedRead = 4;
    buffers.tempWritten = 8;
    // Hits add shared and local: 100 + 20 = 120.
    EXPECT_EQ(PlanCellText::buffers(buffers), "120 hit · 4 read · 8 temp");
}

TEST(PlanViewText, NodeDetailGroups) {
    const ExplainPlan plan = parsePlan(executedPlanJSON());
    const QList<PlanNodeDetail::Group> groups = PlanNodeDetail::groups(plan.root);
    // Only the groups with content appear, so the IO and worker groups are left out for the root
    // Sort.
    ASSERT_EQ(groups.size(), 2); // no IO and no workers: left out
    EXPECT_EQ(groups[0].title, "General");
    EXPECT_EQ(groups[1].title, "Misc");
    const auto value = [&](const QString& label) {
        for (const auto& group : groups)
            for (const auto& field : group.fields)
                if (field.label == label)
                    return field.value;
        return QStringLiteral("<absent>");
    };
    EXPECT_EQ(value("Node Type"), "Sort");
    EXPECT_EQ(value("Cost"), "1.00..2.00");
    // Actual times use three decimals, costs two.
    EXPECT_EQ(value("Actual Time"), "0.012..5.500 ms");
    EXPECT_EQ(value("Estimate"), "10 planned, 1000 actual (100.0× under)");
    EXPECT_EQ(value("Sort Space"), "4096 kB (Disk)");
    EXPECT_EQ(value("Relation"), "<absent>");

    PlanNode exact;
    exact.planRows = 5;
    exact.actualRows = 5;
    exact.actualLoops = 1;
    exact.buffers = BufferUsage{};
    // Being present makes this counter count even at 0, which is what brings in the IO group.
    exact.buffers->sharedHit = 0; // a present 0 is shown
    const auto exactGroups = PlanNodeDetail::groups(exact);
    ASSERT_EQ(exactGroups.size(), 2);
    EXPECT_EQ(exactGroups[1].title, "IO & Buffers");
    EXPECT_EQ(exactGroups[1].fields, (QList<PlanNodeDetail::Field>{{"Shared Hit", "0"}}));
    for (const auto& field : exactGroups[0].fields)
        EXPECT_NE(field.label, "Estimate"); // an exact estimate gives no field
}

// A sort in three processes under a Gather Merge: the leader's figures on the node, each
// worker's in its list, the estimate one process's share.
TEST(PlanViewText, ParallelNodesShowEveryProcessAndThePlannersTotal) {
    const ExplainPlan plan = parsePlan(R"([{"Plan": {"Node Type": "Gather Merge",
        "Workers Planned": 2, "Workers Launched": 2, "Plan Rows": 416666, "Actual Rows": 500000,
        "Actual Loops": 1, "Actual Total Time": 900,
        "Plans": [{"Node Type": "Sort", "Parent Relationship": "Outer", "Parallel Aware": false,
          "Plan Rows": 208333, "Actual Rows": 166667, "Actual Loops": 3, "Actual Total Time": 275,
          "Sort Method": "external merge", "Sort Space Used": 16536, "Sort Space Type": "Disk",
          "Workers": [
            {"Worker Number": 0, "Actual Rows": 87312, "Actual Loops": 1,
             "Sort Method": "external merge", "Sort Space Used": 4432, "Sort Space Type": "Disk"},
            {"Worker Number": 1, "Actual Rows": 83021, "Actual Loops": 1,
             "Sort Method": "quicksort", "Sort Space Used": 9000, "Sort Space Type": "Memory"}],
          "Plans": [{"Node Type": "Seq Scan", "Parent Relationship": "Outer",
            "Parallel Aware": true, "Relation Name": "big", "Plan Rows": 208333,
            "Actual Rows": 166667, "Actual Loops": 3, "Actual Total Time": 60}]}]},
        "Execution Time": 920}])");
    const PlanNode& sort = plan.root.children.at(0);
    const PlanNode& scan = sort.children.at(0);
    EXPECT_EQ(PlanCellText::rows(sort, true), "500000"); // as the Gather Merge received them
    EXPECT_EQ(PlanCellText::rows(scan, true), "500001"); // three rounded averages
    EXPECT_EQ(PlanCellText::estimate(sort), "=");
    EXPECT_EQ(PlanCellText::estimate(scan), "=");
    // At the root, 416666 planned against 500000 actual gives up 1.2×.
    EXPECT_EQ(PlanCellText::estimate(plan.root), "↑ 1.2×");

    const auto fields = [](const PlanNode& node) {
        QList<PlanNodeDetail::Field> all;
        for (const auto& group : PlanNodeDetail::groups(node))
            all += group.fields;
        return all;
    };
    const QList<PlanNodeDetail::Field> sortFields = fields(sort);
    // Besides the node's own sort space, each worker adds a field labelled with its worker number.
    for (const PlanNodeDetail::Field& expected :
         QList<PlanNodeDetail::Field>{{"Sort Space", "16536 kB (Disk)"},
                                      {"Sort Space, worker 0", "4432 kB (Disk)"},
                                      {"Sort Space, worker 1", "9000 kB (Memory)"}})
        EXPECT_TRUE(sortFields.contains(expected)) << expected.label.toStdString();
    // "Parallel Aware": true turns the Seq Scan's node type into "Parallel Seq Scan".
    EXPECT_TRUE(fields(scan).contains(PlanNodeDetail::Field{"Node Type", "Parallel Seq Scan"}));
}

TEST(PlanViewText, NodeDetailGroupsLeaveOutCountsOfANodeThatDidNotRun) {
    // What a plain EXPLAIN (BUFFERS, FORMAT JSON) reports for a node: costs, estimates and every
    // buffer counter as 0.
    const QByteArray estimatedZeros =
        R"({"Node Type": "Seq Scan", "Relation Name": "t", "Startup Cost": 0, "Total Cost": 35.5,
            "Plan Rows": 2550, "Plan Width": 4, "Shared Hit Blocks": 0, "Shared Read Blocks": 0,
            "Shared Dirtied Blocks": 0, "Shared Written Blocks": 0, "Local Hit Blocks": 0,
            "Local Read Blocks": 0, "Local Dirtied Blocks": 0, "Local Written Blocks": 0,
            "Temp Read Blocks": 0, "Temp Written Blocks": 0})";
    const QByteArray ran = R"("Actual Rows": 1, "Actual Loops": 1)";
    const struct {
        const char* name;
        QByteArray node;
        QStringList titles;
        QList<PlanNodeDetail::Field> io;
    } cases[] = {
        {"estimated, zero counters", estimatedZeros, {"General"}, {}},
        {"estimated, WAL counts",
         R"({"Node Type": "Result", "WAL Records": 0, "WAL FPI": 0, "WAL Bytes": 0})",
         {"General"},
         {}},
        {"executed, no counters", R"({"Node Type": "Result", )" + ran + "}", {"General"}, {}},
        {"executed, a present 0",
         R"({"Node Type": "Result", "Shared Hit Blocks": 0, )" + ran + "}",
         {"General", "IO & Buffers"},
         {{"Shared Hit", "0"}}},
        {"executed, WAL only",
         R"({"Node Type": "Insert", "WAL Records": 2, "WAL Bytes": 130, )" + ran + "}",
         {"General", "IO & Buffers"},
         {{"WAL Records", "2"}, {"WAL Bytes", "130"}}},
        {"never executed under ANALYZE",
         R"({"Node Type": "Result", "Shared Hit Blocks": 0, "Actual Loops": 0})",
         {"General", "IO & Buffers"},
         {{"Shared Hit", "0"}}},
    };
    for (const auto& c : cases) {
        // Each node is wrapped as the single plan of a one-element array.
        const ExplainPlan plan = parsePlan("[{\"Plan\": " + c.node + "}]");
        const QList<PlanNodeDetail::Group> groups = PlanNodeDetail::groups(plan.root);
        QStringList titles;
        QList<PlanNodeDetail::Field> io;
        for (const auto& group : groups) {
            titles << group.title;
            if (group.title == "IO & Buffers")
                io = group.fields;
        }
        EXPECT_EQ(titles, c.titles) << c.name;
        EXPECT_EQ(io, c.io) << c.name;
    }
}

TEST(PlanViewWidget, NodeDetailWrapsALongValueWithoutBlanks) {
    PlanNode node;
    node.nodeType = "Seq Scan";
    node.schemaName = "public";
    node.relationName = "explain_" + QString(60, u'r'); // so is the title's relation
    // A value with no blank must still break, so the panel never scrolls sideways.
    node.filter = QString(400, u'x');                   // one long name, no blank to wrap at
    node.indexCond = "(id = 1)";
    PlanNodeDetail detail;
    detail.resize(320, 400);
    detail.setNode(node);
    detail.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&detail));
    QWidget* content = detail.widget();
    EXPECT_LE(content->width(), detail.viewport()->width()); // nothing to scroll sideways
    QWidget* longValue = nullptr;
    QWidget* shortValue = nullptr;
    for (QWidget* value : content->findChildren<QWidget*>("plan-node-detail-value")) {
        const auto* text = qobject_cast<QTextEdit*>(value);
        ASSERT_TRUE(text);
        EXPECT_LE(value->geometry().right(), detail.viewport()->width()); // wholly in view
        if (text->toPlainText() == node.filter)
            longValue = value;
        if (text->toPlainText() == node.indexCond)
            shortValue = value;
    }
    ASSERT_TRUE(longValue && shortValue);
    // The long value is more than three times the one-line value's height, so it wrapped onto
    // several lines.
    EXPECT_GT(longValue->height(), 3 * shortValue->height()); // wrapped onto several lines
    const auto* title = content->findChild<QTextEdit*>("plan-node-detail-title");
    ASSERT_TRUE(title);
    // The title also carries the long relation name and must stay within the viewport.
    EXPECT_EQ(title->toPlainText(), node.displayLabel());
    EXPECT_LE(title->geometry().right(), detail.viewport()->width());
}

TEST(PlanViewWidget, ColumnSetsFollowAnalyzeAndKeepUserWidths) {
    PlanView view;
    view.resize(900, 500);
    view.setContent(content(parsePlan(executedPlanJSON())));
    EXPECT_EQ(view.findChild<PlanNodeTable*>("plan-grid"), view.table());
    EXPECT_EQ(view.table()->columnTitles(),
              (QStringList{"Node", "Time", "Rows", "Est", "Loops", "Buffers"}));
    view.table()->setColumnWidth(1, 222);
    view.setContent(content(parsePlan(executedPlanJSON(2))));
    // Content of the same kind keeps a width the user set.
    EXPECT_EQ(view.table()->columnWidth(1), 222); // same kind: the user's width stays

    const ExplainPlan estimated = parsePlan(
        R"([{"Plan": {"Node Type": "Seq Scan", "Total Cost": 35.5, "Plan Rows": 2550}}])");
    view.setContent(content(estimated));
    EXPECT_EQ(view.table()->columnTitles(), (QStringList{"Node", "Cost", "Plan Rows"}));
    // Switching to an estimated plan gives Cost the default width of 110, not the user's 222.
    EXPECT_EQ(view.table()->columnWidth(1), 110);
    const auto* model = view.table()->planModel();
    EXPECT_EQ(model->data(model->index(0, 1), Qt::DisplayRole).toString(), "35.50");
    EXPECT_EQ(model->data(model->index(0, 2), Qt::DisplayRole).toString(), "2550");
    // Without a verdict: no panel above the grid.
    EXPECT_FALSE(view.findChild<QWidget*>("plan-verdict"));
}

TEST(PlanViewWidget, FindingsSelectTheirNodeAndTheGridDrivesTheDetail) {
    // 300 Index Scans push row 290 below the first screen, so selecting it must scroll.
    const ExplainPlan plan = parsePlan(executedPlanJSON(300));
    Verdict verdict;
    verdict.headline = "Sort spilled to disk.";
    verdict.findings = {finding(Finding::Severity::high, 0, "Sort spilled"),
                        finding(Finding::Severity::medium, std::nullopt, "Triggers took long"),
                        finding(Finding::Severity::low, 290, "Late scan")};
    PlanView view;
    view.resize(900, 400);
    view.setContent(content(plan, verdict));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.findChild<QWidget*>("plan-verdict"));
    // The detail stays hidden until a node is selected.
    EXPECT_FALSE(view.detail()->isVisible());

    // Finding buttons are named by their position in the list, so plan-finding-2 is the third
    // finding, the one on node 290.
    auto* late = view.findChild<QAbstractButton*>("plan-finding-2");
    ASSERT_TRUE(late);
    QTest::mouseClick(late, Qt::LeftButton);
    EXPECT_EQ(view.selectedNodeID(), 290);
    const QModelIndexList rows = view.table()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    // Node ids and table rows line up here: id 290 is row 290.
    EXPECT_EQ(rows.first().row(), 290);
    EXPECT_TRUE(view.table()->viewport()->rect().intersects(
        view.table()->visualRect(rows.first()))); // scrolled into sight
    EXPECT_TRUE(view.detail()->isVisible());
    EXPECT_GT(view.table()->verticalScrollBar()->value(), 0);

    // A plan-wide finding changes nothing.
    QTest::mouseClick(view.findChild<QAbstractButton*>("plan-finding-1"), Qt::LeftButton);
    EXPECT_EQ(view.selectedNodeID(), 290);

    // The user's click in the grid moves the selection; clearing it hides the detail.
    view.table()->selectRow(1);
    EXPECT_EQ(view.selectedNodeID(), 1);
    EXPECT_TRUE(view.detail()->isVisible());
    view.table()->clearSelection();
    EXPECT_EQ(view.selectedNodeID(), std::nullopt);
    EXPECT_FALSE(view.detail()->isVisible());
}

TEST(PlanViewWidget, CopiesTextAndJSON) {
    const QByteArray json = executedPlanJSON();
    const ExplainPlan plan = parsePlan(json);
    PlanView view;
    view.setContent(content(plan, std::nullopt, QString::fromUtf8(json)));
    auto* copyText = view.findChild<QPushButton*>("plan-copy-text");
    auto* copyJSON = view.findChild<QPushButton*>("plan-copy-json");
    copyText->click();
    // The text copy is exactly the plain-text rendering of the plan.
    EXPECT_EQ(QApplication::clipboard()->text(), ExplainTextRendering::render(plan));
    copyJSON->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(json));

    // Without the raw output the JSON copy is off and leaves the clipboard alone.
    view.setContent(content(plan));
    // Setting new content without raw JSON disables the JSON button.
    EXPECT_FALSE(copyJSON->isEnabled());
    QApplication::clipboard()->setText("kept");
    // Calling copyJSON() directly with no raw JSON must not touch the clipboard.
    view.copyJSON();
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

} // namespace
} // namespace vorn
