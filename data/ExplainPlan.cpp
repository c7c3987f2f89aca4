/*
 * Reads PostgreSQL's JSON EXPLAIN output into one ExplainPlan per top-level element and derives
 * per-node total, exclusive and share-of-execution times. parseNode walks each tree recursively,
 * numbering nodes in pre-order from zero and passing the nearest Gather's process count down; the
 * field readers turn a missing or wrongly typed field into an absent value. Only a malformed top
 * level fails. annotate relies on the pre-order ids to index per-node arrays.
 */
#include "data/ExplainPlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;

// A number as the server wrote it, or a boolean as 1 or 0; anything else, and numbers that are
// not finite, read as absent.
std::optional<double> number(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    // Only a JSON number passes: a numeric string such as "12" reads as absent.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// A count: the number truncated toward zero; numbers outside the 64-bit range read as absent.
std::optional<qint64> count(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    const auto d = number(v);
    // The range is [-2^63, 2^63): 2^63 itself does not fit in qint64, so it reads as absent.
    if (!d || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0)
        return std::nullopt;
    // When the number is whole, toInteger returns it; otherwise the default, the double truncated
    // toward zero, applies, so 3.7 gives 3 and -3.7 gives -3.
    return v.toInteger(static_cast<qint64>(*d));
}

std::optional<double> real(const QJsonObject& o, QLatin1StringView key) {
    return number(o.value(key));
}
std::optional<qint64> integer(const QJsonObject& o, QLatin1StringView key) {
    return count(o.value(key));
}
std::optional<QString> text(const QJsonObject& o, QLatin1StringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}
std::optional<bool> flag(const QJsonObject& o, QLatin1StringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}
std::optional<QStringList> textList(const QJsonObject& o, QLatin1StringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    const QJsonArray array = v.toArray();
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One non-string element makes the whole list absent, not a shorter list.
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

bool isArrayOfObjects(const QJsonValue& v) {
    if (!v.isArray())
        return false;
    const QJsonArray array = v.toArray();
    // An empty array counts as an array of objects.
    return std::all_of(array.begin(), array.end(),
                       [](const QJsonValue& e) { return e.isObject(); });
}

constexpr QLatin1StringView bufferKeys[] = {"Shared Hit Blocks"_L1,     "Shared Read Blocks"_L1,
                                            "Shared Dirtied Blocks"_L1, "Shared Written Blocks"_L1,
                                            "Local Hit Blocks"_L1,      "Local Read Blocks"_L1,
                                            "Local Dirtied Blocks"_L1,  "Local Written Blocks"_L1,
                                            "Temp Read Blocks"_L1,      "Temp Written Blocks"_L1};

std::optional<BufferUsage> parseBuffers(const QJsonObject& o) {
    // Buffer usage is absent only when none of the ten keys appear; once any does, each missing
    // one is absent on its own.
    if (std::none_of(std::begin(bufferKeys), std::end(bufferKeys),
                     [&](QLatin1StringView key) { return o.contains(key); }))
        return std::nullopt;
    BufferUsage b;
    b.sharedHit = integer(o, bufferKeys[0]);
    b.sharedRead = integer(o, bufferKeys[1]);
    b.sharedDirtied = integer(o, bufferKeys[2]);
    b.sharedWritten = integer(o, bufferKeys[3]);
    b.localHit = integer(o, bufferKeys[4]);
    b.localRead = integer(o, bufferKeys[5]);
    b.localDirtied = integer(o, bufferKeys[6]);
    b.localWritten = integer(o, bufferKeys[7]);
    b.tempRead = integer(o, bufferKeys[8]);
    b.tempWritten = integer(o, bufferKeys[9]);
    return b;
}

std::optional<WALUsage> parseWAL(const QJsonObject& o) {
    // Detected by the record count alone; the other two fields may still be absent.
    if (!o.contains("WAL Records"_L1))
        return std::nullopt;
    return WALUsage{integer(o, "WAL Records"_L1), integer(o, "WAL FPI"_L1),
                    integer(o, "WAL Bytes"_L1)};
}

bool isGather(const QString& nodeType) {
    return nodeType == "Gather"_L1 || nodeType == "Gather Merge"_L1;
}

// `parallelProcesses` is the number of processes that ran this node when it sits under a Gather:
// its loops are summed over them, so its wall-clock time is the sum divided by that number.
PlanNode parseNode(const QJsonObject& o, std::optional<qint64> parallelProcesses, int& nextID) {
    PlanNode node;
    // The id is taken before any child is parsed, so ids are pre-order positions: a node precedes
    // its descendants, which take the ids up to its next sibling's.
    node.id = nextID++;
    if (auto type = text(o, "Node Type"_L1))
        node.nodeType = std::move(*type);
    node.workersLaunched = integer(o, "Workers Launched"_L1);
    node.singleCopy = flag(o, "Single Copy"_L1);

    std::optional<qint64> childProcesses = parallelProcesses;
    // Below a Gather each node runs in the workers plus the leader, or in one process under Single
    // Copy; e.g. Workers Launched 2 gives 3, and a missing or negative count gives 1. A nested
    // Gather sets its own count; other nodes pass their parent's on.
    if (isGather(node.nodeType)) {
        childProcesses = node.singleCopy.value_or(false)
                             ? 1
                             : std::max<qint64>(node.workersLaunched.value_or(0), 0) + 1;
    }
    const QJsonValue plans = o.value("Plans"_L1);
    if (isArrayOfObjects(plans)) {
        const QJsonArray array = plans.toArray();
        node.children.reserve(array.size());
        for (const QJsonValue& child : array)
            node.children.push_back(parseNode(child.toObject(), childProcesses, nextID));
    }

    node.actualTotalTime = real(o, "Actual Total Time"_L1);
    node.actualLoops = integer(o, "Actual Loops"_L1);
    if (node.actualTotalTime && node.actualLoops) {
        const double loops = double(*node.actualLoops);
        // Actual Total Time is per loop, so the total is loops times it, divided under a Gather by
        // the processes that shared the loops, at most the loops and at least 1: 3 processes and 3
        // loops of 10 ms give 10 ms, 1 loop gives 10 ms, and outside a Gather 5 loops of 2 ms give
        // 10 ms.
        const double divisor =
            parallelProcesses
                ? double(std::max<qint64>(1, std::min(*parallelProcesses, *node.actualLoops)))
                : 1.0;
        const double total = loops * *node.actualTotalTime / divisor;
        // A product that overflows to infinity leaves totalTime absent.
        if (std::isfinite(total))
            node.totalTime = total;
    }
    node.buffers = parseBuffers(o);
    node.wal = parseWAL(o);

    node.parentRelationship = text(o, "Parent Relationship"_L1);
    node.subplanName = text(o, "Subplan Name"_L1);
    node.relationName = text(o, "Relation Name"_L1);
    node.schemaName = text(o, "Schema"_L1);
    node.alias = text(o, "Alias"_L1);
    node.indexName = text(o, "Index Name"_L1);
    node.cteName = text(o, "CTE Name"_L1);
    node.startupCost = real(o, "Startup Cost"_L1);
    node.totalCost = real(o, "Total Cost"_L1);
    node.planRows = real(o, "Plan Rows"_L1);
    node.planWidth = integer(o, "Plan Width"_L1);
    node.actualStartupTime = real(o, "Actual Startup Time"_L1);
    node.actualRows = real(o, "Actual Rows"_L1);
    node.rowsRemovedByFilter = real(o, "Rows Removed by Filter"_L1);
    node.rowsRemovedByJoinFilter = real(o, "Rows Removed by Join Filter"_L1);
    node.output = textList(o, "Output"_L1);
    node.filter = text(o, "Filter"_L1);
    node.joinFilter = text(o, "Join Filter"_L1);
    node.indexCond = text(o, "Index Cond"_L1);
    node.recheckCond = text(o, "Recheck Cond"_L1);
    node.hashCond = text(o, "Hash Cond"_L1);
    node.mergeCond = text(o, "Merge Cond"_L1);
    node.oneTimeFilter = text(o, "One-Time Filter"_L1);
    node.workersPlanned = integer(o, "Workers Planned"_L1);
    node.sortMethod = text(o, "Sort Method"_L1);
    node.sortSpaceUsed = integer(o, "Sort Space Used"_L1);
    node.sortSpaceType = text(o, "Sort Space Type"_L1);
    node.heapBlocksExact = integer(o, "Exact Heap Blocks"_L1);
    node.heapBlocksLossy = integer(o, "Lossy Heap Blocks"_L1);
    node.heapFetches = integer(o, "Heap Fetches"_L1);
    return node;
}

std::vector<PlanTrigger> parseTriggers(const QJsonValue& v) {
    std::vector<PlanTrigger> triggers;
    if (!isArrayOfObjects(v))
        return triggers;
    for (const QJsonValue& element : v.toArray()) {
        const QJsonObject o = element.toObject();
        auto name = text(o, "Trigger Name"_L1);
        // Triggers without a name are skipped; each of their other fields may be absent.
        if (!name)
            continue;
        triggers.push_back(PlanTrigger{std::move(*name), text(o, "Relation"_L1),
                                       text(o, "Constraint Name"_L1), real(o, "Time"_L1),
                                       integer(o, "Calls"_L1)});
    }
    return triggers;
}

std::optional<JITStats> parseJIT(const QJsonValue& v) {
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue timingValue = o.value("Timing"_L1);
    // A missing or non-object Timing reads as an empty object, leaving every timing absent while
    // the function count may still be read.
    const QJsonObject timing = timingValue.isObject() ? timingValue.toObject() : QJsonObject();
    JITStats jit;
    jit.functions = integer(o, "Functions"_L1);
    const QJsonValue generation = timing.value("Generation"_L1);
    // Generation appears either as a plain number or as an object whose Total holds it.
    if (generation.isDouble())
        jit.generationTime = number(generation);
    else if (generation.isObject())
        jit.generationTime = real(generation.toObject(), "Total"_L1);
    jit.inliningTime = real(timing, "Inlining"_L1);
    jit.optimizationTime = real(timing, "Optimization"_L1);
    jit.emissionTime = real(timing, "Emission"_L1);
    jit.totalTime = real(timing, "Total"_L1);
    return jit;
}

std::map<QString, QString> parseSettings(const QJsonValue& v) {
    std::map<QString, QString> settings;
    if (!v.isObject())
        return settings;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.value().isString())
            settings.emplace(it.key(), it.value().toString());
    return settings;
}

// ---- Timing annotation: exclusive times and shares ----

// True when `expression` occurs in one of the node's condition texts or output expressions.
// A parameter symbol such as $1 must not run on into more digits ($10 is another parameter).
bool referencesExpression(const PlanNode& node, const QString& expression, bool isParameter) {
    const auto occursIn = [&](const QString& haystack) {
        for (qsizetype from = 0;;) {
            // A plain substring search with no check before the match: for "$1" in "$10 = $1", the
            // hit at 0 is passed over because a digit follows, and the search resumes one unit
            // later, finding it at 6.
            const qsizetype at = haystack.indexOf(expression, from);
            if (at < 0)
                return false;
            const qsizetype after = at + expression.size();
            if (!isParameter || after >= haystack.size() || !haystack[after].isDigit())
                return true;
            from = at + 1;
        }
    };
    // Condition fields are tried in this fixed order, then the output list; the first hit ends the
    // search.
    for (const auto* field : {&node.filter, &node.joinFilter, &node.indexCond, &node.recheckCond,
                              &node.hashCond, &node.mergeCond, &node.oneTimeFilter})
        if (*field && occursIn(**field))
            return true;
    if (node.output)
        for (const QString& expression : *node.output)
            if (occursIn(expression))
                return true;
    return false;
}

void flatten(PlanNode& node, std::vector<PlanNode*>& list) {
    list.push_back(&node);
    for (PlanNode& child : node.children)
        flatten(child, list);
}

// One more than the largest id in each node's subtree.
int measure(const PlanNode& node, std::vector<int>& subtreeEnd) {
    int end = node.id + 1;
    // Each child's call returns its own subtree end, so after the loop end is the last child's;
    // e.g. root 0 with children 1 (holding 2) and 3 gives ends 4, 3, 3 and 4.
    for (const PlanNode& child : node.children)
        end = measure(child, subtreeEnd);
    subtreeEnd[node.id] = end;
    return end;
}

void annotate(PlanNode& root, std::optional<double> executionTime) {
    // Without a root total no node gets exclusive times or shares, even nodes with totals of their
    // own.
    if (!root.totalTime)
        return;
    std::vector<PlanNode*> nodes;
    flatten(root, nodes);
    const auto n = nodes.size();
    // Ids are pre-order positions as long as the parser numbered this tree; anything else is
    // left unannotated rather than indexed out of range.
    for (std::size_t i = 0; i < n; ++i)
        if (nodes[i]->id != int(i))
            return;
    std::vector<int> subtreeEnd(n, 0);
    measure(root, subtreeEnd);
    // credit holds time a node is charged for InitPlans it uses; consumed marks InitPlans whose
    // time moves that way instead of counting as their parent's child time.
    std::vector<double> credit(n, 0.0);
    std::vector<bool> consumed(n, false);

    static const QRegularExpression returnsParameter(QStringLiteral("returns (\\$\\d+)"));
    for (const PlanNode* initPlan : nodes) {
        if (initPlan->parentRelationship != u"InitPlan"_s || !initPlan->subplanName ||
            !initPlan->totalTime)
            continue;
        const double time = *initPlan->totalTime;
        const QString& name = *initPlan->subplanName;
        // A CTE's InitPlan time is spread over the CTE Scans of that name in pre-order, each
        // taking up to its own total less credit already given: 8 ms over scans of 5 and 6 ms
        // credits 5 and 3. It is marked consumed even when no scan matches.
        if (name.startsWith("CTE "_L1)) {
            consumed[initPlan->id] = true;
            const QString cteName = name.mid(4);
            double remaining = time;
            for (const PlanNode* scan : nodes) {
                if (scan->nodeType != "CTE Scan"_L1 || scan->cteName != cteName)
                    continue;
                if (remaining <= 0)
                    break;
                const double available = scan->totalTime.value_or(0) - credit[scan->id];
                const double given = available <= 0 ? 0 : std::min(available, remaining);
                remaining -= given;
                credit[scan->id] += given;
            }
            continue;
        }
        // Other InitPlans are found by their name in parentheses, e.g. "InitPlan 1" as "(InitPlan
        // 1)", or by the "$N" following "returns" in the name.
        const QString valueExpression = '(' + name + ')';
        QString parameter;
        if (const auto match = returnsParameter.match(name); match.hasMatch())
            parameter = match.captured(1);
        for (const PlanNode* node : nodes) {
            // Ids from the InitPlan's id up to its subtree end are the InitPlan and its
            // descendants, which cannot consume it.
            if (node->id >= initPlan->id && node->id < subtreeEnd[initPlan->id])
                continue;
            if (referencesExpression(*node, valueExpression, false) ||
                (!parameter.isEmpty() && referencesExpression(*node, parameter, true))) {
                // The first node in pre-order that references it takes the whole time; with no
                // reference the InitPlan stays an ordinary child.
                consumed[initPlan->id] = true;
                credit[node->id] += time;
                break;
            }
        }
    }

    const bool withShare = executionTime && *executionTime > 0;
    for (PlanNode* node : nodes) {
        if (!node->totalTime)
            continue;
        double childTime = 0;
        for (const PlanNode& child : node->children)
            if (!consumed[child.id] && child.totalTime)
                childTime += *child.totalTime;
        // Total less unconsumed children's totals and less credit: total 10 with an ordinary child
        // of 4 and a consumed InitPlan child of 3 gives 6.
        double exclusive = *node->totalTime - childTime - credit[node->id];
        if (!(exclusive > 0))
            exclusive = 0;
        node->exclusiveTime = exclusive;
        if (withShare)
            node->share = std::min(1.0, exclusive / *executionTime);
    }
}

} // namespace

QString userDescription(ExplainParseError) {
    return QStringLiteral("The server's EXPLAIN output could not be read as a JSON plan.");
}

std::optional<RowEstimation> PlanNode::estimation() const {
    if (!planRows || !actualRows || !actualLoops)
        return std::nullopt;
    const double loops = double(*actualLoops);
    // Rows are per loop, so both sides are multiplied by the loop count before comparing.
    const double planned = *planRows * loops;
    const double actual = *actualRows * loops;
    if (planned == actual)
        return RowEstimation{planned, actual, 1, RowEstimation::Direction::exact};
    // Both are floored at 1 so a zero cannot divide; the ratio is the larger over the smaller: 10
    // planned and 1000 actual give 100, under; 100 planned and 0 actual give 100, over.
    const double p = std::max(1.0, planned);
    const double a = std::max(1.0, actual);
    const double ratio = a / p;
    return RowEstimation{planned, actual, ratio >= 1 ? ratio : p / a,
                         actual > planned ? RowEstimation::Direction::under
                                          : RowEstimation::Direction::over};
}

QString PlanNode::displayLabel() const {
    // E.g. "Index Scan using users_pkey on public.users u"; the alias appears only when it differs
    // from the relation name, and a CTE name only without a relation.
    QString label = nodeType;
    if (indexName)
        label += " using "_L1 + *indexName;
    if (relationName) {
        label += " on "_L1;
        if (schemaName)
            label += *schemaName + '.';
        label += *relationName;
        if (alias && *alias != *relationName)
            label += ' ' + *alias;
    } else if (cteName) {
        label += " on "_L1 + *cteName;
    }
    if (subplanName)
        return *subplanName + ": "_L1 + label;
    return label;
}

Result<std::vector<ExplainPlan>, ExplainParseError> ExplainPlan::parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Invalid JSON, a non-array top, any non-object element or an element without an object Plan
    // fails the whole parse; no partial list is returned.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return ExplainParseError::invalidTopLevel;
    const QJsonArray top = document.array();
    if (!isArrayOfObjects(top))
        return ExplainParseError::invalidTopLevel;
    std::vector<ExplainPlan> plans;
    plans.reserve(top.size());
    for (const QJsonValue& element : top) {
        const QJsonObject o = element.toObject();
        const QJsonValue planValue = o.value("Plan"_L1);
        if (!planValue.isObject())
            return ExplainParseError::invalidTopLevel;
        ExplainPlan plan;
        // Ids restart at 0 for every plan, matching the pre-order positions annotate checks.
        int nextID = 0;
        plan.root = parseNode(planValue.toObject(), std::nullopt, nextID);
        plan.executionTime = real(o, "Execution Time"_L1);
        // Execution Time is read first because annotate needs it for shares.
        annotate(plan.root, plan.executionTime);
        plan.planningTime = real(o, "Planning Time"_L1);
        plan.triggers = parseTriggers(o.value("Triggers"_L1));
        plan.jit = parseJIT(o.value("JIT"_L1));
        plan.settings = parseSettings(o.value("Settings"_L1));
        plans.push_back(std::move(plan));
    }
    return plans;
}

} // namespace vorn
