/*
 * Turns a parsed plan into plain text. render walks the node tree depth first through appendNode,
 * which indents each node and writes its line with appendLine, and then adds footer lines for
 * planning time, triggers, JIT, settings and execution time, in that order. line reuses appendLine
 * for one node without indentation. Every number goes through the PlanNumberFormat helpers at a
 * fixed number of decimals.
 */
#include "data/plan/ExplainTextRendering.h"

#include "data/plan/PlanNumberFormat.h"

namespace vorn {
namespace {

using namespace Qt::StringLiterals;
using PlanNumberFormat::appendFixed;
using PlanNumberFormat::appendInteger;

void appendMilliseconds(QString& out, double value) {
    appendFixed(out, value, 3);
    out += " ms"_L1;
}

void appendLine(QString& out, const PlanNode& node) {
    out += node.displayLabel();
    // The cost part needs both costs; rows and width are each optional after that, so a node with
    // costs and a width but no plan rows prints "(cost=0.00..35.50 width=4)".
    if (node.startupCost && node.totalCost) {
        out += "  (cost="_L1;
        appendFixed(out, *node.startupCost, 2);
        out += ".."_L1;
        appendFixed(out, *node.totalCost, 2);
        if (node.planRows) {
            out += " rows="_L1;
            appendFixed(out, *node.planRows, 0);
        }
        if (node.planWidth) {
            out += " width="_L1;
            appendInteger(out, *node.planWidth);
        }
        out += u')';
    }
    // If any one of the four actual values is missing, the whole actual part is left out.
    if (node.actualStartupTime && node.actualTotalTime && node.actualRows && node.actualLoops) {
        out += "  (actual time="_L1;
        appendFixed(out, *node.actualStartupTime, 3);
        out += ".."_L1;
        appendFixed(out, *node.actualTotalTime, 3);
        out += " rows="_L1;
        appendFixed(out, *node.actualRows, 0);
        out += " loops="_L1;
        appendInteger(out, *node.actualLoops);
        out += u')';
    }
    if (node.exclusiveTime) {
        out += "  ["_L1;
        appendMilliseconds(out, *node.exclusiveTime);
        out += " exclusive"_L1;
        if (node.share) {
            out += ", "_L1;
            // share is a fraction from 0 to 1, so 0.253 prints as "25%", with no decimals.
            appendFixed(out, *node.share * 100, 0);
            out += u'%';
        }
        out += u']';
    }
}

void appendNode(QString& out, const PlanNode& node, int depth) {
    // The line feed goes before each node except the root, and every footer line also starts with
    // one, so the text never ends in a line feed.
    if (depth > 0)
        out += u'\n';
    // Two blanks per level: a child of the root is indented 2, a grandchild 4.
    out += QString(2 * depth, u' ');
    appendLine(out, node);
    for (const PlanNode& child : node.children)
        appendNode(out, child, depth + 1);
}

} // namespace

QString ExplainTextRendering::line(const PlanNode& node) {
    QString text;
    appendLine(text, node);
    return text;
}

QString ExplainTextRendering::render(const ExplainPlan& plan) {
    QString out;
    appendNode(out, plan.root, 0);
    if (plan.planningTime) {
        out += "\nPlanning Time: "_L1;
        appendMilliseconds(out, *plan.planningTime);
    }
    for (const PlanTrigger& trigger : plan.triggers) {
        out += "\nTrigger "_L1 + trigger.name;
        if (trigger.relation)
            out += " on "_L1 + *trigger.relation;
        if (trigger.time) {
            out += ": "_L1;
            appendMilliseconds(out, *trigger.time);
        }
        if (trigger.calls) {
            out += " over "_L1;
            appendInteger(out, *trigger.calls);
            out += " calls"_L1;
        }
    }
    // The JIT line needs the total time; a function count without a total time prints nothing.
    if (plan.jit && plan.jit->totalTime) {
        out += "\nJIT: "_L1;
        appendMilliseconds(out, *plan.jit->totalTime);
        if (plan.jit->functions) {
            out += " ("_L1;
            appendInteger(out, *plan.jit->functions);
            out += " functions)"_L1;
        }
    }
    if (!plan.settings.empty()) {
        out += "\nSettings: "_L1;
        bool first = true;
        // settings is a std::map, so the keys come out sorted, e.g. "Settings: enable_seqscan =
        // off, work_mem = 64MB".
        for (const auto& [key, value] : plan.settings) {
            if (!first)
                out += ", "_L1;
            first = false;
            out += key + " = "_L1 + value;
        }
    }
    if (plan.executionTime) {
        out += "\nExecution Time: "_L1;
        appendMilliseconds(out, *plan.executionTime);
    }
    return out;
}

} // namespace vorn
