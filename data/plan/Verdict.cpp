/*
 * Turns an executed plan into a verdict. Without a positive execution time the verdict is
 * estimate-only, and below the fast threshold it is a one-line fast verdict. Otherwise RulePass
 * flattens the node tree once, parents first, and runs a fixed series of rules over it; each rule
 * adds findings whose impact is in milliseconds and whose severity is that impact's share of
 * execution time. The findings return sorted by impact under a headline that counts them. rawValue
 * and findingRule map rules to and from their text names through one table indexed by the rule's
 * enum value.
 */
#include "data/plan/Verdict.h"

#include "data/plan/PlanNumberFormat.h"
#include "data/plan/SortMemory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;
using PlanNumberFormat::fixed;
using PlanNumberFormat::integer;
using PlanNumberFormat::saturatingAdd;
using Rule = Finding::Rule;
using Severity = Finding::Severity;

// Entry i is the name of the rule whose enum value is i, so the entries must keep the rule enum's
// declaration order.
constexpr QLatin1StringView rawValues[] = {
    "sort-spill"_L1,   "trigger-time"_L1, "jit-overhead"_L1,
    "hot-node"_L1,     "filter-waste"_L1, "nested-loop-inner"_L1,
    "row-estimate"_L1, "lossy-bitmap"_L1, "seq-scan-fine"_L1};

struct WalkEntry {
    const PlanNode* node;
    int depth;
};

// Preorder: a node goes in before its children, so walk_ starts with the root at depth 0 and every
// rule meets parents before their children. The pointers refer into the plan, which RulePass holds
// by reference.
void flatten(const PlanNode& node, int depth, std::vector<WalkEntry>& walk) {
    walk.push_back({&node, depth});
    for (const PlanNode& child : node.children)
        flatten(child, depth + 1, walk);
}

// A node that took at least a tenth of the execution time.
bool isSignificant(const PlanNode& node) {
    return node.share && *node.share >= 0.1;
}

// A node without an exclusive time counts as 0 ms, which gives its finding the lowest impact and
// low severity.
double exclusive(const PlanNode& node) {
    return node.exclusiveTime.value_or(0);
}

QString ms(double value) {
    return fixed(value, 1) + " ms"_L1;
}

// Below 1024 kB the size is written as whole kilobytes, otherwise as megabytes with one decimal:
// 512 gives "512 kB" and 1536 gives "1.5 MB".
QString sizeText(qint64 kilobytes) {
    if (kilobytes >= 1024)
        return fixed(double(kilobytes) / 1024, 1) + " MB"_L1;
    return integer(kilobytes) + " kB"_L1;
}

QString percentage(double ratio) {
    return fixed(100 * ratio, 0) + u'%';
}

// One decimal below 10 and none from 10 on: 4.56 gives "4.6×" and 12.4 gives "12×".
QString factorText(double x) {
    return fixed(x, x >= 10 ? 0 : 1) + u'\u00D7';
}

class RulePass {
public:
    // The walk is flattened once here and reused by every rule. e_ is the divisor for severity and
    // shares, and it is positive because assess returns earlier otherwise.
    RulePass(const ExplainPlan& plan, double executionTime) : plan_(plan), e_(executionTime) {
        flatten(plan.root, 0, walk_);
    }

    // filterWaste must run before hottestNode, which reads filterWasteNodes_ so it does not call a
    // scan already flagged for its filter fine. The order of findings_ is also the last tiebreak
    // in assess's stable sort.
    std::vector<Finding> run() {
        sortSpill();
        triggerTime();
        jitOverhead();
        filterWaste();
        hottestNode();
        nestedLoopInner();
        rowEstimate();
        lossyBitmap();
        return std::move(findings_);
    }

private:
    Severity severity(double impact) const {
        // For example, a 30 ms impact against 100 ms of execution gives 0.3, which is medium; 60
        // ms would be high.
        const double r = impact / e_;
        if (r >= 0.5)
            return Severity::high;
        if (r >= 0.25)
            return Severity::medium;
        return Severity::low;
    }

    void add(Rule rule, QString sentence, std::optional<int> nodeID,
             std::map<QString, double> quantities, double impact) {
        findings_.push_back(Finding{rule, severity(impact), std::move(sentence), nodeID,
                                    std::move(quantities), impact});
    }

    void sortSpill() {
        for (const auto& [node, depth] : walk_) {
            if (isSignificant(*node))
                sortSpill(*node);
        }
    }

    // A sort run by several processes under a Gather reports the leader's figures on the node
    // and each worker's in its worker list: each sorted its share of the rows with its own
    // work_mem.
    void sortSpill(const PlanNode& node) {
        struct Share {
            qint64 kilobytes;
            bool onDisk;
        };
        std::vector<Share> shares;
        const auto addShare = [&](const std::optional<qint64>& used,
                                  const std::optional<QString>& type) {
            // A process that reports no space used or no type is left out of both the shares and
            // the process count.
            if (used && type)
                shares.push_back({*used, *type == "Disk"_L1});
        };
        addShare(node.sortSpaceUsed, node.sortSpaceType);
        for (const PlanWorker& worker : node.workers)
            addShare(worker.sortSpaceUsed, worker.sortSpaceType);

        qint64 spilled = 0;
        qint64 inMemory = 0;
        qint64 spilledProcesses = 0;
        for (const Share& share : shares) {
            if (share.onDisk) {
                spilled = saturatingAdd(spilled, share.kilobytes);
                ++spilledProcesses;
            } else {
                inMemory = saturatingAdd(inMemory, share.kilobytes);
            }
        }
        // Only a sort in which at least one process went to disk produces a finding; a sort held
        // wholly in memory returns here.
        if (spilledProcesses == 0)
            return;
        const qint64 processes = qint64(shares.size());
        std::map<QString, double> quantities = {{u"spilledKB"_s, double(spilled)}};
        if (processes > 1) {
            quantities[u"processes"_s] = double(processes);
            quantities[u"spilledProcesses"_s] = double(spilledProcesses);
        }
        // The rows split differently among the processes on every run, and one process may end
        // up sorting nearly all of them (all of them when no worker starts): the advice holds
        // the whole sort in any one process.
        const auto rows = sortedRows(node, processes);
        std::optional<qint64> advised;
        if (rows && node.planWidth) {
            // Without an output list, one column is assumed, which gives the smallest null bitmap
            // in SortMemory's row size.
            const int columns = node.output ? int(node.output->size()) : 1;
            advised = advisedWorkMemKB(*rows, double(*node.planWidth), columns);
            // rows and width enter quantities only when SortMemory's figure is used, so their
            // presence marks an advice worked out from the rows.
            if (advised) {
                quantities[u"rows"_s] = *rows;
                quantities[u"width"_s] = double(*node.planWidth);
            }
        }
        // Without the rows and their width, a multiple of what went to disk: in memory a sort
        // takes about twice what it writes, more for narrow rows.
        const bool estimated = advised.has_value();
        // The fallback doubles what one process spilled; for several processes it takes three
        // times the spilled total plus what the in-memory processes used. For example, 2 processes
        // with 10,000 kB spilled and 4,000 kB in memory give 34,000 kB.
        if (!advised)
            advised = processes > 1
                          ? saturatingAdd(saturatingAdd(spilled, saturatingAdd(spilled, spilled)),
                                          inMemory)
                          : saturatingAdd(spilled, spilled);
        quantities[u"workMemKB"_s] = double(*advised);
        // The advice is an estimate either way: it says "about".
        const QString size = sizeText(*advised);
        QString sentence = "This sort spilled "_L1 + sizeText(spilled) + " to disk"_L1;
        if (processes > 1) {
            // For example, 3 processes with 2 spilling read "in 2 of its 3 processes", and all 3
            // spilling read "across its 3 processes".
            sentence += spilledProcesses == processes
                            ? " across its "_L1 + integer(processes) + " processes"_L1
                            : " in "_L1 + integer(spilledProcesses) + " of its "_L1 +
                                  integer(processes) + " processes"_L1;
            sentence += "; work_mem applies to each process, and one process may sort all the "
                        "rows"_L1;
            sentence += estimated ? ", which take about "_L1 + size +
                                        " in memory: work_mem of about "_L1 + size
                                  : ": work_mem of about "_L1 + size;
            sentence += " should hold the sort however its rows are shared out."_L1;
        } else {
            sentence += estimated
                            ? "; its rows take about "_L1 + size +
                                  " in memory, so work_mem of about "_L1 + size +
                                  " should hold them."_L1
                            : "; work_mem of about "_L1 + size + " should keep it in memory."_L1;
        }
        // The impact is the sort node's own exclusive time, so severity follows the time spent in
        // the sort rather than the size spilled.
        add(Rule::sortSpill, sentence, node.id, std::move(quantities), exclusive(node));
    }

    // The rows one process may have to hold at once: what comes into the sort, over all the
    // processes of a parallel sort, in one loop of a sort run again and again.
    static std::optional<double> sortedRows(const PlanNode& node, qint64 processes) {
        std::optional<double> rows;
        if (!node.children.empty())
            rows = node.children.front().actualRowsTotal();
        if (!rows)
            rows = node.actualRowsTotal();
        if (!rows)
            return std::nullopt;
        const double loops = double(node.actualLoops.value_or(1));
        // The input is the first child's total rows, falling back to the node's own. With more
        // loops than processes only one round's worth is kept: 4,000 rows over 8 loops with 2
        // processes give 1,000 rows, while 4 loops with 4 processes keep all 4,000.
        if (loops > double(processes))
            return *rows * double(processes) / loops;
        return rows;
    }

    // The least work_mem that holds the rows, with a margin for the planner's width being an
    // average; whole megabytes from one megabyte on.
    static std::optional<qint64> advisedWorkMemKB(double rows, double width, int columns) {
        const auto least = SortMemory::leastWorkMemKB(rows, width, columns);
        if (!least)
            return std::nullopt;
        // For example, a least of 2,000 kB becomes 2,100 kB with the 5% margin and then rounds up
        // to 3,072 kB (3 MB); 900 kB becomes 945 kB and stays in kilobytes.
        qint64 advised = qint64(std::ceil(double(*least) * 1.05));
        if (advised >= 1024)
            advised = (advised + 1023) / 1024 * 1024;
        // Never past the largest work_mem the server accepts.
        return std::min<qint64>(advised, std::numeric_limits<int>::max());
    }

    void triggerTime() {
        const auto& triggers = plan_.triggers;
        if (triggers.empty())
            return;
        // A trigger without a time counts as 0 ms. The triggers together must reach 30% of
        // execution time, and the negated comparison also turns away a NaN ratio.
        double total = 0;
        for (const PlanTrigger& trigger : triggers)
            total += trigger.time.value_or(0);
        const double r = total / e_;
        if (!(r >= 0.3))
            return;
        // Ties keep the earlier trigger, since only a strictly larger time replaces the slowest.
        const PlanTrigger* slowest = &triggers.front();
        for (const PlanTrigger& trigger : triggers)
            if (trigger.time.value_or(0) > slowest->time.value_or(0))
                slowest = &trigger;
        // A missing call count shows as 0 in the sentence.
        const double calls = double(slowest->calls.value_or(0));
        QString sentence;
        if (triggers.size() == 1) {
            sentence = "The trigger "_L1 + slowest->name + " ran "_L1 + fixed(calls, 0) +
                       " times for "_L1 + ms(total) + ", "_L1 + percentage(r) +
                       " of execution time."_L1;
        } else {
            sentence = "Triggers took "_L1 + ms(total) + ", "_L1 + percentage(r) +
                       " of execution time; the slowest, "_L1 + slowest->name + ", took "_L1 +
                       ms(slowest->time.value_or(0)) + " over "_L1 + fixed(calls, 0) + " calls."_L1;
        }
        add(Rule::triggerTime, sentence, std::nullopt,
            {{u"triggerMs"_s, total}, {u"share"_s, r}, {u"calls"_s, calls}}, total);
    }

    void jitOverhead() {
        // Only a JIT section with a total time is considered; like the triggers, it must reach 30%
        // of execution time, and the JIT time itself is the impact.
        if (!plan_.jit || !plan_.jit->totalTime)
            return;
        const double jit = *plan_.jit->totalTime;
        const double r = jit / e_;
        if (!(r >= 0.3))
            return;
        add(Rule::jitOverhead,
            "JIT compilation took "_L1 + ms(jit) + ", "_L1 + percentage(r) +
                " of execution time; jit = off or a higher jit_above_cost skips it."_L1,
            std::nullopt, {{u"jitMs"_s, jit}, {u"share"_s, r}}, jit);
    }

    void filterWaste() {
        for (const auto& [node, depth] : walk_) {
            // A node counts only when it is significant, removed a positive number of rows by
            // filter, and reports actual rows and loops. The removed count is multiplied by the
            // loop count, while returned comes from actualRowsTotal.
            if (!isSignificant(*node) || !node->rowsRemovedByFilter ||
                !(*node->rowsRemovedByFilter > 0) || !node->actualRows || !node->actualLoops)
                continue;
            const double loops = double(*node->actualLoops);
            const double removed = *node->rowsRemovedByFilter * loops;
            const double returned = *node->actualRowsTotal();
            // For example, 500 returned rows need at least 5,000 removed; with none returned, the
            // floor of 1 still needs 10 removed.
            if (!(removed >= 10 * std::max(returned, 1.0)))
                continue;
            // Recorded so that hottestNode does not call this same scan fine.
            filterWasteNodes_.insert(node->id);
            const QString prefix =
                node->relationName ? "The filter on "_L1 + *node->relationName : u"This filter"_s;
            add(Rule::filterWaste,
                prefix + " discarded "_L1 + fixed(removed, 0) + " rows to return "_L1 +
                    fixed(returned, 0) + "; no index served this filter."_L1,
                node->id, {{u"removedRows"_s, removed}, {u"returnedRows"_s, returned}},
                exclusive(*node));
        }
    }

    void hottestNode() {
        // walk_ always holds at least the root, so front() is valid. Absent shares count as 0, and
        // on a tie the node met first stays.
        const PlanNode* hottest = walk_.front().node;
        for (const auto& [node, depth] : walk_)
            if (node->share.value_or(0) > hottest->share.value_or(0))
                hottest = node;
        // Only a node with half or more of the execution time gets either finding.
        if (!hottest->share || !(*hottest->share >= 0.5))
            return;
        const PlanNode& node = *hottest;
        // A hottest Seq Scan that filterWaste did not flag gets a positive note. The note goes
        // straight into findings_, past severity, with impact 0, so the sort in assess puts it
        // after any finding with a larger impact.
        if (node.nodeType == "Seq Scan"_L1 && !filterWasteNodes_.contains(node.id)) {
            const double loops = double(node.actualLoops.value_or(1));
            const double returned = node.actualRowsTotal().value_or(0);
            const double removed = node.rowsRemovedByFilter.value_or(0) * loops;
            const QString prefix = node.relationName ? "This seq scan on "_L1 + *node.relationName
                                                     : u"This seq scan"_s;
            const QString sentence =
                node.filter ? prefix + " is the hottest node, but its filter keeps "_L1 +
                                  fixed(returned, 0) + " of "_L1 + fixed(returned + removed, 0) +
                                  " rows; a sequential read is fine here."_L1
                            : prefix + " is the hottest node and returns every row it reads; a "
                                       "sequential read is fine here."_L1;
            findings_.push_back(
                Finding{Rule::seqScanFine,
                        Severity::positive,
                        sentence,
                        node.id,
                        {{u"returnedRows"_s, returned}, {u"removedRows"_s, removed}},
                        0});
            return;
        }
        // Any other hottest node gets a hot-node finding labelled with its display name and
        // relation; this includes a seq scan already reported as filter waste.
        QString label = node.displayName();
        if (node.relationName)
            label += " on "_L1 + *node.relationName;
        add(Rule::hotNode,
            label + " took "_L1 + ms(exclusive(node)) + ", "_L1 + percentage(*node.share) +
                " of execution time."_L1,
            node.id, {{u"exclusiveMs"_s, exclusive(node)}, {u"share"_s, *node.share}},
            exclusive(node));
    }

    void nestedLoopInner() {
        for (const auto& [node, depth] : walk_) {
            // Only a Nested Loop with exactly two children is looked at, and its second child is
            // taken as the inner side.
            if (node->nodeType != "Nested Loop"_L1 || node->children.size() != 2)
                continue;
            const PlanNode& inner = node->children[1];
            // The inner side must have run at least 1,000 times, be significant itself and report
            // a total time; that total time is the impact.
            if (!inner.actualLoops || *inner.actualLoops < 1000 || !isSignificant(inner) ||
                !inner.totalTime)
                continue;
            add(Rule::nestedLoopInner,
                "The inner side of this nested loop ran "_L1 + integer(*inner.actualLoops) +
                    " times, "_L1 + ms(*inner.totalTime) + " in total; worth a look."_L1,
                inner.id,
                {{u"loops"_s, double(*inner.actualLoops)}, {u"innerMs"_s, *inner.totalTime}},
                *inner.totalTime);
        }
    }

    // The deepest significant misestimate; at equal depth one that got more rows than planned.
    void rowEstimate() {
        const WalkEntry* chosen = nullptr;
        // The chosen estimate is kept in its own optional because estimate is a fresh local on
        // each pass through the loop.
        std::optional<RowEstimation> chosenEstimate;
        for (const WalkEntry& entry : walk_) {
            if (!isSignificant(*entry.node))
                continue;
            const auto estimate = entry.node->estimation();
            // A node without an estimation, or with a factor under 10 (NaN included), is skipped.
            if (!estimate || !(estimate->factor >= 10))
                continue;
            const bool under = estimate->direction == RowEstimation::Direction::under;
            // Walk order is parents first, so a later entry replaces the choice only by being
            // deeper, or at the same depth by being an under-estimate where the chosen one is not.
            // For example, two depth-3 nodes, first over and then under, end with the under one.
            const bool better = !chosen || entry.depth > chosen->depth ||
                                (entry.depth == chosen->depth && under &&
                                 chosenEstimate->direction != RowEstimation::Direction::under);
            if (better) {
                chosen = &entry;
                chosenEstimate = estimate;
            }
        }
        if (!chosen)
            return;
        const RowEstimation& e = *chosenEstimate;
        const bool under = e.direction == RowEstimation::Direction::under;
        add(Rule::rowEstimate,
            "The planner expected "_L1 + fixed(e.plannedRows, 0) + " rows here but "_L1 +
                fixed(e.actualRows, 0) + " arrived, "_L1 + factorText(e.factor) + u' ' +
                (under ? "more than planned"_L1 : "fewer than planned"_L1) +
                "; the plan chosen from this estimate might not be the best one."_L1,
            chosen->node->id,
            {{u"plannedRows"_s, e.plannedRows},
             {u"actualRows"_s, e.actualRows},
             {u"factor"_s, e.factor}},
            exclusive(*chosen->node));
    }

    void lossyBitmap() {
        for (const auto& [node, depth] : walk_) {
            if (!isSignificant(*node) || !node->heapBlocksLossy || *node->heapBlocksLossy <= 0)
                continue;
            const qint64 lossy = *node->heapBlocksLossy;
            const qint64 exact = node->heapBlocksExact.value_or(0);
            if (lossy < exact)
                continue;
            add(Rule::lossyBitmap,
                integer(lossy) + " of "_L1 + integer(saturatingAdd(lossy, exact)) +
                    " heap blocks went lossy and every row in them was rechecked; more work_mem "
                    "keeps the bitmap exact."_L1,
                node->id, {{u"lossyBlocks"_s, double(lossy)}, {u"exactBlocks"_s, double(exact)}},
                exclusive(*node));
        }
    }

    const ExplainPlan& plan_;
    double e_;
    std::vector<WalkEntry> walk_;
    std::set<int> filterWasteNodes_;
    std::vector<Finding> findings_;
};

} // namespace

QString rawValue(Finding::Rule rule) {
    // The rule's int value indexes rawValues directly.
    return rawValues[static_cast<int>(rule)];
}

std::optional<Finding::Rule> findingRule(const QString& raw) {
    // A linear search over Finding::allRules; a name that matches no rule gives nullopt.
    for (const Rule rule : Finding::allRules)
        if (raw == rawValues[static_cast<int>(rule)])
            return rule;
    return std::nullopt;
}

Verdict Verdict::assess(const ExplainPlan& plan) {
    const auto e = plan.executionTime;
    // An absent, zero, negative or NaN execution time leads to the estimate-only verdict; the
    // negated comparison is what sends NaN here.
    if (!e || !(*e > 0))
        return Verdict{State::estimateOnly,
                       u"Estimate only: the query was not executed, so row counts are planner "
                       "guesses. Run EXPLAIN ANALYZE for a grounded verdict."_s,
                       {}};
    // A run under the threshold gets no findings at all, not even positive ones.
    if (*e < fastThresholdMS)
        return Verdict{State::fast, "Fast: nothing worth fixing ("_L1 + ms(*e) + ")."_L1, {}};

    std::vector<Finding> findings = RulePass(plan, *e).run();
    // Largest impact first; equal impacts by rule declaration order, then in the order found.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        if (a.impact != b.impact)
            return a.impact > b.impact;
        return static_cast<int>(a.rule) < static_cast<int>(b.rule);
    });
    const auto n = findings.size();
    // For example, two findings give "Executed in 123.4 ms; 2 findings."
    const QString headline = n == 0 ? "Executed in "_L1 + ms(*e) + "; nothing stood out."_L1
                                    : "Executed in "_L1 + ms(*e) + "; "_L1 + integer(qint64(n)) +
                                          (n == 1 ? " finding."_L1 : " findings."_L1);
    return Verdict{State::findings, headline, std::move(findings)};
}

} // namespace vorn
