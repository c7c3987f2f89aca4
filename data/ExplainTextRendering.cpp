/*
 * Renders a parsed EXPLAIN plan as indented text. render walks the node tree depth first and gives
 * each node one line built by line. It then adds planning time, triggers, JIT, settings and
 * execution time, in that order, and joins everything with newlines. Each number goes through
 * PlanNumberFormat, so the text does not depend on the locale.
 */
#include "data/ExplainTextRendering.h"

#include "data/PlanNumberFormat.h"

#include <QStringList>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;
using PlanNumberFormat::fixed;
using PlanNumberFormat::integer;

// Formats a time with three decimals, so 1.5 becomes "1.500 ms".
QString milliseconds(double value) {
    return fixed(value, 3) + " ms"_L1;
}

// Pre-order walk: a parent's line comes before its children's lines, indented two spaces per
// level, so a grandchild of the root gets four leading spaces.
void renderNode(const PlanNode& node, int depth, QStringList& lines) {
    lines.append(QString(2 * depth, u' ') + ExplainTextRendering::line(node));
    for (const PlanNode& child : node.children)
        renderNode(child, depth + 1, lines);
}

} // namespace

QString ExplainTextRendering::line(const PlanNode& node) {
    QString text = node.displayLabel();
    // The cost group appears only when both costs are present, and rows and width are optional
    // inside it, giving for example "  (cost=0.00..35.50 rows=2550 width=4)".
    if (node.startupCost && node.totalCost) {
        text += "  (cost="_L1 + fixed(*node.startupCost, 2) + ".."_L1 + fixed(*node.totalCost, 2);
        if (node.planRows)
            text += " rows="_L1 + fixed(*node.planRows, 0);
        if (node.planWidth)
            text += " width="_L1 + integer(*node.planWidth);
        text += u')';
    }
    // The actual-run group needs all four values; if any one is missing, the whole group is left
    // out rather than printed partially.
    if (node.actualStartupTime && node.actualTotalTime && node.actualRows && node.actualLoops) {
        text += "  (actual time="_L1 + fixed(*node.actualStartupTime, 3) + ".."_L1 +
                fixed(*node.actualTotalTime, 3) + " rows="_L1 + fixed(*node.actualRows, 0) +
                " loops="_L1 + integer(*node.actualLoops) + u')';
    }
    if (node.exclusiveTime) {
        text += "  ["_L1 + milliseconds(*node.exclusiveTime) + " exclusive"_L1;
        // share is a fraction: 0.256 is multiplied to 25.6 and printed with no decimals as "26%".
        if (node.share)
            text += ", "_L1 + fixed(*node.share * 100, 0) + u'%';
        text += u']';
    }
    return text;
}

QString ExplainTextRendering::render(const ExplainPlan& plan) {
    QStringList lines;
    renderNode(plan.root, 0, lines);
    if (plan.planningTime)
        lines.append("Planning Time: "_L1 + milliseconds(*plan.planningTime));
    for (const PlanTrigger& trigger : plan.triggers) {
        QString text = "Trigger "_L1 + trigger.name;
        if (trigger.relation)
            text += " on "_L1 + *trigger.relation;
        if (trigger.time)
            text += ": "_L1 + milliseconds(*trigger.time);
        if (trigger.calls)
            text += " over "_L1 + integer(*trigger.calls) + " calls"_L1;
        lines.append(text);
    }
    if (plan.jit && plan.jit->totalTime) {
        QString text = "JIT: "_L1 + milliseconds(*plan.jit->totalTime);
        if (plan.jit->functions)
            text += " ("_L1 + integer(*plan.jit->functions) + " functions)"_L1;
        lines.append(text);
    }
    // Each setting is written as "key = value" in the container's own iteration order, all on one
    // line.
    if (!plan.settings.empty()) {
        QStringList entries;
        for (const auto& [key, value] : plan.settings)
            entries.append(key + " = "_L1 + value);
        lines.append("Settings: "_L1 + entries.join(", "_L1));
    }
    if (plan.executionTime)
        lines.append("Execution Time: "_L1 + milliseconds(*plan.executionTime));
    return lines.join(u'\n');
}

} // namespace vorn
