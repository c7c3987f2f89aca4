#pragma once

#include "data/plan/ExplainPlan.h"

#include <QString>

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace vorn {

// One sentence about a plan node or about the whole plan, with the numbers behind it.
struct Finding {
    // Declaration order breaks ties between findings of equal impact.
    enum class Rule {
        sortSpill,
        triggerTime,
        jitOverhead,
        hotNode,
        filterWaste,
        nestedLoopInner,
        rowEstimate,
        lossyBitmap,
        seqScanFine,
    };
    static constexpr std::array<Rule, 9> allRules = {
        Rule::sortSpill,   Rule::triggerTime, Rule::jitOverhead,
        Rule::hotNode,     Rule::filterWaste, Rule::nestedLoopInner,
        Rule::rowEstimate, Rule::lossyBitmap, Rule::seqScanFine};

    enum class Severity { high, medium, low, positive };

    Rule rule = Rule::sortSpill;
    Severity severity = Severity::low;
    QString sentence;
    std::optional<int> nodeID;            // absent for plan-wide findings (triggers, JIT)
    std::map<QString, double> quantities; // the named numbers behind the sentence
    double impact = 0;                    // milliseconds of execution time it accounts for

    bool operator==(const Finding&) const = default;
};

// "sort-spill", "trigger-time", "jit-overhead", "hot-node", "filter-waste", "nested-loop-inner",
// "row-estimate", "lossy-bitmap", "seq-scan-fine"; findingRule knows exactly these nine texts.
QString rawValue(Finding::Rule rule);
std::optional<Finding::Rule> findingRule(const QString& rawValue);

// The judgement of one explained plan.
struct Verdict {
    enum class State { fast, findings, estimateOnly };

    // An analysed plan that ran in less time is judged fast without running the rules.
    static constexpr double fastThresholdMS = 10;

    State state = State::estimateOnly;
    QString headline;
    std::vector<Finding> findings; // by impact, largest first; empty unless state is findings

    bool operator==(const Verdict&) const = default;

    static Verdict assess(const ExplainPlan& plan);
};

} // namespace vorn
