#include "data/plan/ExplainPlan.h"

#include "data/plan/PlanJSON.h"
#include "data/plan/PlanNumberFormat.h"
#include "data/sql/SQLNameQuoting.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_map>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;
using PlanJSON::Reader;
using PlanJSON::Value;
using Kind = PlanJSON::Value::Kind;

// A number as the server wrote it, or a boolean as 1 or 0; anything else, and numbers that are
// not finite, read as absent.
std::optional<double> real(const Value& v) {
    if (v.kind == Kind::boolean)
        return v.boolean ? 1.0 : 0.0;
    if (v.kind != Kind::number || !std::isfinite(v.number))
        return std::nullopt;
    return v.number;
}

// A count: the number truncated toward zero; numbers outside the 64-bit range read as absent.
std::optional<qint64> count(const Value& v) {
    if (v.kind == Kind::boolean)
        return v.boolean ? 1 : 0;
    if (v.kind != Kind::number)
        return std::nullopt;
    if (v.integer)
        return v.integer;
    const double d = v.number;
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QString> text(const Value& v) {
    if (v.kind != Kind::string)
        return std::nullopt;
    return v.string;
}

std::optional<bool> flag(const Value& v) {
    if (v.kind != Kind::boolean)
        return std::nullopt;
    return v.boolean;
}

std::optional<QStringList> textList(const Value& v) {
    if (v.kind != Kind::array)
        return std::nullopt;
    QStringList list;
    list.reserve(qsizetype(v.items.size()));
    for (const Value& element : v.items) {
        if (element.kind != Kind::string)
            return std::nullopt;
        list.append(element.string);
    }
    return list;
}

const Value& memberOf(const Value& object, std::string_view key) {
    static const Value null;
    const Value* found = object.member(key);
    return found ? *found : null;
}

// The node keys read into typed fields.
enum class Field {
    nodeType,
    parentRelationship,
    subplanName,
    relationName,
    schemaName,
    alias,
    indexName,
    cteName,
    functionName,
    tableFunctionName,
    tuplestoreName,
    startupCost,
    totalCost,
    planRows,
    planWidth,
    actualStartupTime,
    actualTotalTime,
    actualRows,
    actualLoops,
    rowsRemovedByFilter,
    rowsRemovedByJoinFilter,
    output,
    filter,
    joinFilter,
    indexCond,
    recheckCond,
    hashCond,
    mergeCond,
    oneTimeFilter,
    workersPlanned,
    workersLaunched,
    singleCopy,
    sortMethod,
    sortSpaceUsed,
    sortSpaceType,
    heapBlocksExact,
    heapBlocksLossy,
    heapFetches,
    sharedHit,
    sharedRead,
    sharedDirtied,
    sharedWritten,
    localHit,
    localRead,
    localDirtied,
    localWritten,
    tempRead,
    tempWritten,
    walRecords,
    walFPI,
    walBytes,
    parallelAware,
    asyncCapable,
    strategy,
    command,
    partialMode,
    operation,
    joinType,
    scanDirection,
    customPlanProvider,
    workers,
    plans,
};

const std::unordered_map<std::string_view, Field>& fieldsByKey() {
    static const std::unordered_map<std::string_view, Field> fields = {
        {"Node Type", Field::nodeType},
        {"Parent Relationship", Field::parentRelationship},
        {"Subplan Name", Field::subplanName},
        {"Relation Name", Field::relationName},
        {"Schema", Field::schemaName},
        {"Alias", Field::alias},
        {"Index Name", Field::indexName},
        {"CTE Name", Field::cteName},
        {"Function Name", Field::functionName},
        {"Table Function Name", Field::tableFunctionName},
        {"Tuplestore Name", Field::tuplestoreName},
        {"Startup Cost", Field::startupCost},
        {"Total Cost", Field::totalCost},
        {"Plan Rows", Field::planRows},
        {"Plan Width", Field::planWidth},
        {"Actual Startup Time", Field::actualStartupTime},
        {"Actual Total Time", Field::actualTotalTime},
        {"Actual Rows", Field::actualRows},
        {"Actual Loops", Field::actualLoops},
        {"Rows Removed by Filter", Field::rowsRemovedByFilter},
        {"Rows Removed by Join Filter", Field::rowsRemovedByJoinFilter},
        {"Output", Field::output},
        {"Filter", Field::filter},
        {"Join Filter", Field::joinFilter},
        {"Index Cond", Field::indexCond},
        {"Recheck Cond", Field::recheckCond},
        {"Hash Cond", Field::hashCond},
        {"Merge Cond", Field::mergeCond},
        {"One-Time Filter", Field::oneTimeFilter},
        {"Workers Planned", Field::workersPlanned},
        {"Workers Launched", Field::workersLaunched},
        {"Single Copy", Field::singleCopy},
        {"Sort Method", Field::sortMethod},
        {"Sort Space Used", Field::sortSpaceUsed},
        {"Sort Space Type", Field::sortSpaceType},
        {"Exact Heap Blocks", Field::heapBlocksExact},
        {"Lossy Heap Blocks", Field::heapBlocksLossy},
        {"Heap Fetches", Field::heapFetches},
        {"Shared Hit Blocks", Field::sharedHit},
        {"Shared Read Blocks", Field::sharedRead},
        {"Shared Dirtied Blocks", Field::sharedDirtied},
        {"Shared Written Blocks", Field::sharedWritten},
        {"Local Hit Blocks", Field::localHit},
        {"Local Read Blocks", Field::localRead},
        {"Local Dirtied Blocks", Field::localDirtied},
        {"Local Written Blocks", Field::localWritten},
        {"Temp Read Blocks", Field::tempRead},
        {"Temp Written Blocks", Field::tempWritten},
        {"WAL Records", Field::walRecords},
        {"WAL FPI", Field::walFPI},
        {"WAL Bytes", Field::walBytes},
        {"Parallel Aware", Field::parallelAware},
        {"Async Capable", Field::asyncCapable},
        {"Strategy", Field::strategy},
        {"Command", Field::command},
        {"Partial Mode", Field::partialMode},
        {"Operation", Field::operation},
        {"Join Type", Field::joinType},
        {"Scan Direction", Field::scanDirection},
        {"Custom Plan Provider", Field::customPlanProvider},
        {"Workers", Field::workers},
        {"Plans", Field::plans},
    };
    return fields;
}

// The "Workers" list of a node: one entry per object, other elements skipped.
std::vector<PlanWorker> parseWorkers(const Value& v) {
    std::vector<PlanWorker> workers;
    if (v.kind != Kind::array)
        return workers;
    for (const Value& o : v.items) {
        if (o.kind != Kind::object)
            continue;
        workers.push_back(PlanWorker{
            count(memberOf(o, "Worker Number")), real(memberOf(o, "Actual Startup Time")),
            real(memberOf(o, "Actual Total Time")), real(memberOf(o, "Actual Rows")),
            count(memberOf(o, "Actual Loops")), text(memberOf(o, "Sort Method")),
            count(memberOf(o, "Sort Space Used")), text(memberOf(o, "Sort Space Type"))});
    }
    return workers;
}

// Reads one node object, numbering it and then its descendants in pre-order. The children come
// from "Plans" only when it is an array of objects; otherwise the node has none and the ids they
// took are given back. Returns false on a JSON syntax error.
bool parseNode(Reader& reader, PlanNode& node, int& nextID) {
    node.id = nextID++;
    const int firstChildID = nextID;
    if (!reader.enter('{'))
        return false;
    if (reader.peek() == '}')
        return reader.leave('}');
    const auto& fields = fieldsByKey();
    Value v;
    BufferUsage buffers;
    bool hasBuffers = false;
    WALUsage wal;
    bool hasWAL = false;
    do {
        const auto key = reader.key();
        if (!key)
            return false;
        const auto found = fields.find(*key);
        if (found == fields.end()) {
            if (!reader.skipValue())
                return false;
            continue;
        }
        const Field field = found->second;
        if (field == Field::plans) {
            node.children.clear();
            nextID = firstChildID;
            bool allObjects = reader.peek() == '[';
            if (!allObjects) {
                if (!reader.skipValue())
                    return false;
                continue;
            }
            reader.enter('[');
            if (reader.peek() == ']') {
                reader.leave(']');
                continue;
            }
            do {
                if (allObjects && reader.peek() == '{') {
                    if (!parseNode(reader, node.children.emplace_back(), nextID))
                        return false;
                } else {
                    allObjects = false;
                    if (!reader.skipValue())
                        return false;
                }
            } while (reader.consume(','));
            if (!reader.leave(']'))
                return false;
            if (!allObjects) {
                node.children.clear();
                nextID = firstChildID;
            }
            continue;
        }
        if (!reader.value(v))
            return false;
        switch (field) {
        case Field::nodeType:
            node.nodeType = text(v).value_or(u"Unknown"_s);
            break;
        case Field::parentRelationship:
            node.parentRelationship = text(v);
            break;
        case Field::subplanName:
            node.subplanName = text(v);
            break;
        case Field::relationName:
            node.relationName = text(v);
            break;
        case Field::schemaName:
            node.schemaName = text(v);
            break;
        case Field::alias:
            node.alias = text(v);
            break;
        case Field::indexName:
            node.indexName = text(v);
            break;
        case Field::cteName:
            node.cteName = text(v);
            break;
        case Field::functionName:
        case Field::tableFunctionName:
        case Field::tuplestoreName:
            node.objectName = text(v);
            break;
        case Field::startupCost:
            node.startupCost = real(v);
            break;
        case Field::totalCost:
            node.totalCost = real(v);
            break;
        case Field::planRows:
            node.planRows = real(v);
            break;
        case Field::planWidth:
            node.planWidth = count(v);
            break;
        case Field::actualStartupTime:
            node.actualStartupTime = real(v);
            break;
        case Field::actualTotalTime:
            node.actualTotalTime = real(v);
            break;
        case Field::actualRows:
            node.actualRows = real(v);
            break;
        case Field::actualLoops:
            node.actualLoops = count(v);
            break;
        case Field::rowsRemovedByFilter:
            node.rowsRemovedByFilter = real(v);
            break;
        case Field::rowsRemovedByJoinFilter:
            node.rowsRemovedByJoinFilter = real(v);
            break;
        case Field::output:
            node.output = textList(v);
            break;
        case Field::filter:
            node.filter = text(v);
            break;
        case Field::joinFilter:
            node.joinFilter = text(v);
            break;
        case Field::indexCond:
            node.indexCond = text(v);
            break;
        case Field::recheckCond:
            node.recheckCond = text(v);
            break;
        case Field::hashCond:
            node.hashCond = text(v);
            break;
        case Field::mergeCond:
            node.mergeCond = text(v);
            break;
        case Field::oneTimeFilter:
            node.oneTimeFilter = text(v);
            break;
        case Field::workersPlanned:
            node.workersPlanned = count(v);
            break;
        case Field::workersLaunched:
            node.workersLaunched = count(v);
            break;
        case Field::singleCopy:
            node.singleCopy = flag(v);
            break;
        case Field::sortMethod:
            node.sortMethod = text(v);
            break;
        case Field::sortSpaceUsed:
            node.sortSpaceUsed = count(v);
            break;
        case Field::sortSpaceType:
            node.sortSpaceType = text(v);
            break;
        case Field::heapBlocksExact:
            node.heapBlocksExact = count(v);
            break;
        case Field::heapBlocksLossy:
            node.heapBlocksLossy = count(v);
            break;
        case Field::heapFetches:
            node.heapFetches = count(v);
            break;
        case Field::sharedHit:
            hasBuffers = true;
            buffers.sharedHit = count(v);
            break;
        case Field::sharedRead:
            hasBuffers = true;
            buffers.sharedRead = count(v);
            break;
        case Field::sharedDirtied:
            hasBuffers = true;
            buffers.sharedDirtied = count(v);
            break;
        case Field::sharedWritten:
            hasBuffers = true;
            buffers.sharedWritten = count(v);
            break;
        case Field::localHit:
            hasBuffers = true;
            buffers.localHit = count(v);
            break;
        case Field::localRead:
            hasBuffers = true;
            buffers.localRead = count(v);
            break;
        case Field::localDirtied:
            hasBuffers = true;
            buffers.localDirtied = count(v);
            break;
        case Field::localWritten:
            hasBuffers = true;
            buffers.localWritten = count(v);
            break;
        case Field::tempRead:
            hasBuffers = true;
            buffers.tempRead = count(v);
            break;
        case Field::tempWritten:
            hasBuffers = true;
            buffers.tempWritten = count(v);
            break;
        case Field::walRecords:
            hasWAL = true;
            wal.records = count(v);
            break;
        case Field::walFPI:
            wal.fpi = count(v);
            break;
        case Field::walBytes:
            wal.bytes = count(v);
            break;
        case Field::parallelAware:
            node.parallelAware = flag(v);
            break;
        case Field::asyncCapable:
            node.asyncCapable = flag(v);
            break;
        case Field::strategy:
            node.strategy = text(v);
            break;
        case Field::command:
            node.command = text(v);
            break;
        case Field::partialMode:
            node.partialMode = text(v);
            break;
        case Field::operation:
            node.operation = text(v);
            break;
        case Field::joinType:
            node.joinType = text(v);
            break;
        case Field::scanDirection:
            node.scanDirection = text(v);
            break;
        case Field::customPlanProvider:
            node.customPlanProvider = text(v);
            break;
        case Field::workers:
            node.workers = parseWorkers(v);
            break;
        case Field::plans:
            break;
        }
    } while (reader.consume(','));
    if (hasBuffers)
        node.buffers = buffers;
    if (hasWAL)
        node.wal = wal;
    return reader.leave('}');
}

bool isGather(const QString& nodeType) {
    return nodeType == "Gather"_L1 || nodeType == "Gather Merge"_L1;
}

// Inclusive times, once the tree is read. `parallelProcesses` is the number of processes that ran
// the plan under a Gather. A node's loops there are summed over the processes that ran it, and
// not every process runs every node (a member of a Parallel Append may be run by one process while
// the others run the rest): the node's time is its summed time divided by all the processes, its
// part of their common time, so that the times of the nodes below a Gather add up as they do in
// one process.
void computeTotalTimes(PlanNode& node, std::optional<qint64> parallelProcesses,
                       bool leaderParticipates) {
    if (node.actualTotalTime && node.actualLoops) {
        const double divisor =
            parallelProcesses ? double(std::max<qint64>(1, *parallelProcesses)) : 1.0;
        const double total = double(*node.actualLoops) * *node.actualTotalTime / divisor;
        if (std::isfinite(total))
            node.totalTime = total;
    }
    std::optional<qint64> childProcesses = parallelProcesses;
    if (isGather(node.nodeType)) {
        // Without a launched worker the leader runs the plan whether it takes part or not.
        const qint64 workers = std::clamp<qint64>(node.workersLaunched.value_or(0), 0,
                                                  std::numeric_limits<qint64>::max() - 1);
        childProcesses = node.singleCopy.value_or(false)      ? 1
                         : leaderParticipates || workers == 0 ? workers + 1
                                                              : workers;
    }
    for (PlanNode& child : node.children)
        computeTotalTimes(child, childProcesses, leaderParticipates);
}

// PostgreSQL's parallel divisor: the planner's estimate for the work a Gather's processes share is
// this fraction of the whole. The workers count in full; the leader adds what coordinating them
// leaves of its time (nothing from four workers on), when it takes part at all.
double parallelDivisor(qint64 workers, bool leaderParticipates) {
    double divisor = double(workers);
    if (leaderParticipates) {
        const double leader = 1.0 - 0.3 * double(workers);
        if (leader > 0)
            divisor += leader;
    }
    return divisor;
}

bool isJoin(const QString& nodeType) {
    return nodeType == "Nested Loop"_L1 || nodeType == "Hash Join"_L1 ||
           nodeType == "Merge Join"_L1;
}

// Nodes that estimate groups: under a Gather each process reports the groups of its own rows, so
// the estimate is one process's count, never divided.
bool countsGroups(const QString& nodeType) {
    return nodeType == "Aggregate"_L1 || nodeType == "Group"_L1 || nodeType == "Unique"_L1 ||
           nodeType == "SetOp"_L1 || nodeType == "WindowAgg"_L1;
}

// Whether a child of a node whose work the processes share takes its part of that work: the
// outer side, the members of an Append and a subquery do; an inner side only when it is parallel
// itself (a Parallel Hash), since every process runs an ordinary inner side whole; init plans and
// subplans never.
bool sharesWork(const PlanNode& child) {
    if (!child.parentRelationship)
        return true;
    const QString& relationship = *child.parentRelationship;
    if (relationship == "Outer"_L1 || relationship == "Member"_L1 || relationship == "Subquery"_L1)
        return true;
    return relationship == "Inner"_L1 && child.parallelAware.value_or(false);
}

// The work a Gather's processes share, as the planner divided it for the part of the plan a node
// belongs to.
struct SharedWork {
    double divisor = 1;               // the planner's parallel divisor of that part
    qint64 workers = 0;               // the workers it was planned for
    std::optional<double> gatherRows; // the Gather's own estimate, for its direct child
};

bool hasParallelNode(const PlanNode& node) {
    if (node.parallelAware.value_or(false))
        return true;
    return std::any_of(node.children.begin(), node.children.end(), hasParallelNode);
}

// Chooses each partial member's divisor for a sum of their planned totals: the candidates are
// those of one worker up to the Append's own, and the assignment is the one whose sum comes
// nearest. The planner gives a member fewer workers the smaller its relation, so the search first
// keeps the members in the order of their costs (the dearest has the most workers), and only when
// no such assignment comes near enough tries every one.
class MemberDivisorSearch {
public:
    struct Member {
        double rows;
        double cost;
        std::size_t child;
    };

    MemberDivisorSearch(std::vector<Member> members, std::vector<double> candidates, double target)
        : members_(std::move(members)), candidates_(std::move(candidates)), target_(target) {
        std::stable_sort(members_.begin(), members_.end(),
                         [](const Member& a, const Member& b) { return a.cost > b.cost; });
        rest_.assign(members_.size() + 1, 0.0);
        for (std::size_t i = members_.size(); i-- > 0;)
            rest_[i] = rest_[i + 1] + members_[i].rows;
        chosen_.assign(members_.size(), 0);
    }

    // The divisor per child index of the nearest assignment within `tolerance`, or nothing.
    std::optional<std::map<std::size_t, double>> run(double tolerance) {
        for (const bool ordered : {true, false}) {
            steps_ = 0;
            bestError_ = tolerance;
            found_ = false;
            visit(0, candidates_.size() - 1, 0.0, ordered);
            if (found_) {
                std::map<std::size_t, double> divisors;
                for (std::size_t i = 0; i < members_.size(); ++i)
                    divisors[members_[i].child] = candidates_[best_[i]];
                return divisors;
            }
        }
        return std::nullopt;
    }

private:
    // Enough for the partitions of real plans; a plan beyond it keeps the Append's divisor.
    static constexpr int maxSteps = 50000;

    void visit(std::size_t member, std::size_t highest, double sum, bool ordered) {
        if (member == members_.size()) {
            const double error = std::abs(sum - target_);
            if (error < bestError_ || (!found_ && error <= bestError_)) {
                bestError_ = error;
                best_ = chosen_;
                found_ = true;
            }
            return;
        }
        for (std::size_t k = highest + 1; k-- > 0;) {
            if (++steps_ > maxSteps)
                return;
            const double next = sum + members_[member].rows * candidates_[k];
            const std::size_t top = ordered ? k : candidates_.size() - 1;
            // The rest can add between all of them at the least divisor and all at the most.
            const double low = next + rest_[member + 1] * candidates_.front();
            const double high = next + rest_[member + 1] * candidates_[top];
            if (low > target_ + bestError_ || high < target_ - bestError_)
                continue;
            chosen_[member] = k;
            visit(member + 1, top, next, ordered);
        }
    }

    std::vector<Member> members_;
    std::vector<double> candidates_; // ascending
    double target_;
    std::vector<double> rest_; // the rows of the members from each on
    std::vector<std::size_t> chosen_;
    std::vector<std::size_t> best_;
    double bestError_ = 0;
    bool found_ = false;
    int steps_ = 0;
};

// The planner's divisor of each member of an Append whose work the processes share, by child
// index; a member absent from the map is not divided. A member without a parallel node runs whole
// in one process. A partial member is divided by the divisor of its own workers, which the planner
// chose from its relation's size and the output does not show: they are read back from the sum of
// the members' planned totals, which the Gather right above states (its estimate is all the rows
// of the relations appended) and a Parallel Append holds divided by its own divisor. Where neither
// tells, every partial member takes the divisor of the Append.
std::map<std::size_t, double> memberDivisors(const PlanNode& append, const SharedWork& shared,
                                             bool leaderParticipates) {
    std::vector<MemberDivisorSearch::Member> partial;
    double wholeRows = 0; // of the members run whole
    std::map<std::size_t, double> divisors;
    for (std::size_t i = 0; i < append.children.size(); ++i) {
        const PlanNode& child = append.children[i];
        if (!sharesWork(child))
            continue;
        if (!hasParallelNode(child)) {
            wholeRows += child.planRows.value_or(0);
            continue;
        }
        divisors[i] = shared.divisor;
        partial.push_back({child.planRows.value_or(0), child.totalCost.value_or(0), i});
    }
    if (partial.empty() || shared.workers < 1)
        return divisors;
    std::optional<double> target;
    // The Gather's estimate is an integer sum of integer totals; a Parallel Append's is rounded to
    // whole rows after each member.
    const double n = double(partial.size()) + 1;
    double tolerance = 0.5 * n * shared.divisor;
    if (shared.gatherRows)
        target = *shared.gatherRows - wholeRows;
    else if (append.parallelAware.value_or(false) && append.planRows)
        target = *append.planRows * shared.divisor - wholeRows;
    if (!target)
        return divisors;
    std::vector<double> candidates;
    for (qint64 workers = 1; workers <= std::min<qint64>(shared.workers, 64); ++workers)
        candidates.push_back(parallelDivisor(workers, leaderParticipates));
    MemberDivisorSearch search(std::move(partial), std::move(candidates), *target);
    if (const auto found = search.run(tolerance))
        for (const auto& [child, divisor] : *found)
            divisors[child] = divisor;
    return divisors;
}

// The workers whose divisor `divisor` is.
qint64 workersOf(double divisor, qint64 most, bool leaderParticipates) {
    for (qint64 workers = 1; workers < most; ++workers)
        if (parallelDivisor(workers, leaderParticipates) >= divisor)
            return workers;
    return most;
}

std::optional<double> markDividedEstimates(PlanNode& node, const SharedWork* shared,
                                           bool leaderParticipates);

// An Append whose work a Gather's processes share: each member is divided as the planner divided
// it. A Parallel Append's own estimate is divided by its divisor; a plain one adds up its members'
// shares, so its planner's total is theirs.
std::optional<double> markAppend(PlanNode& node, const SharedWork& shared,
                                 bool leaderParticipates) {
    const auto divisors = memberDivisors(node, shared, leaderParticipates);
    double plannedTotal = 0;
    bool anyDivided = false;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        PlanNode& child = node.children[i];
        const auto divisor = divisors.find(i);
        if (divisor == divisors.end()) {
            markDividedEstimates(child, nullptr, leaderParticipates);
            if (sharesWork(child))
                plannedTotal += child.planRows.value_or(0);
            continue;
        }
        const SharedWork member{divisor->second,
                                workersOf(divisor->second, shared.workers, leaderParticipates),
                                std::nullopt};
        markDividedEstimates(child, &member, leaderParticipates);
        plannedTotal += child.planRows.value_or(0) * divisor->second;
        anyDivided = true;
    }
    if (node.parallelAware.value_or(false)) {
        node.parallelDivisor = shared.divisor;
    } else {
        if (!anyDivided || !node.planRows || !(*node.planRows > 0))
            return std::nullopt;
        node.parallelDivisor = plannedTotal / *node.planRows;
    }
    return node.parallelDivisor;
}

// Sets parallelDivisor on the nodes whose estimate the planner divided among a Gather's processes.
// `shared` is set while `node` belongs to the work they share. Returns the divisor of the node's
// estimate when it is such a share: a parallel node's, a join's, or one passed on from a share
// below.
std::optional<double> markDividedEstimates(PlanNode& node, const SharedWork* shared,
                                           bool leaderParticipates) {
    if (isGather(node.nodeType)) {
        std::optional<SharedWork> work;
        if (!node.singleCopy.value_or(false) && node.workersPlanned && *node.workersPlanned > 0)
            work = SharedWork{parallelDivisor(*node.workersPlanned, leaderParticipates),
                              *node.workersPlanned, node.planRows};
        for (PlanNode& child : node.children)
            markDividedEstimates(child, work && sharesWork(child) ? &*work : nullptr,
                                 leaderParticipates);
        return std::nullopt;
    }
    if (shared && node.nodeType == "Append"_L1)
        return markAppend(node, *shared, leaderParticipates);
    std::optional<SharedWork> below;
    if (shared) {
        below = *shared;
        below->gatherRows.reset();
    }
    std::optional<double> dividedInput;
    for (PlanNode& child : node.children) {
        const bool shares = shared && sharesWork(child);
        const auto divided =
            markDividedEstimates(child, shares ? &*below : nullptr, leaderParticipates);
        if (shares && divided && !dividedInput)
            dividedInput = divided;
    }
    if (!shared || countsGroups(node.nodeType))
        return std::nullopt;
    if (node.parallelAware.value_or(false))
        node.parallelDivisor = shared->divisor;
    else if (dividedInput)
        node.parallelDivisor = dividedInput;
    else if (isJoin(node.nodeType))
        node.parallelDivisor = shared->divisor;
    return node.parallelDivisor;
}

// Sets exactActualRows where the output tells the rows over all loops exactly: the workers' own
// rows add up to the node's when the leader did not run it, and a Gather receives every row its
// child makes. The Gather's count is taken only when it agrees with the child's rounded average,
// so a Gather stopped early (under a Limit) never lends a count its child went past.
void findExactRows(PlanNode& node) {
    if (node.actualLoops && !node.workers.empty()) {
        qint64 loops = 0;
        double rows = 0;
        bool complete = true;
        for (const PlanWorker& worker : node.workers) {
            if (!worker.actualRows || !worker.actualLoops) {
                complete = false;
                break;
            }
            loops = PlanNumberFormat::saturatingAdd(loops, *worker.actualLoops);
            rows += *worker.actualRows * double(*worker.actualLoops);
        }
        if (complete && loops == *node.actualLoops && std::isfinite(rows))
            node.exactActualRows = rows;
    }
    for (PlanNode& child : node.children)
        findExactRows(child);
    if (!isGather(node.nodeType) || node.singleCopy.value_or(false) || node.actualLoops != 1 ||
        !node.actualRows)
        return;
    for (PlanNode& child : node.children) {
        if (child.parentRelationship != u"Outer"_s || child.exactActualRows || !child.actualRows ||
            !child.actualLoops)
            continue;
        const double loops = double(*child.actualLoops);
        if (std::abs(*node.actualRows - *child.actualRows * loops) <= loops / 2)
            child.exactActualRows = *node.actualRows;
    }
}

std::vector<PlanTrigger> parseTriggers(const Value& v) {
    std::vector<PlanTrigger> triggers;
    if (v.kind != Kind::array || !std::all_of(v.items.begin(), v.items.end(), [](const Value& e) {
            return e.kind == Kind::object;
        }))
        return triggers;
    for (const Value& o : v.items) {
        auto name = text(memberOf(o, "Trigger Name"));
        if (!name)
            continue;
        triggers.push_back(PlanTrigger{std::move(*name), text(memberOf(o, "Relation")),
                                       text(memberOf(o, "Constraint Name")),
                                       real(memberOf(o, "Time")), count(memberOf(o, "Calls"))});
    }
    return triggers;
}

std::optional<JITStats> parseJIT(const Value& v) {
    if (v.kind != Kind::object)
        return std::nullopt;
    static const Value emptyObject = [] {
        Value empty;
        empty.kind = Kind::object;
        return empty;
    }();
    const Value& timingValue = memberOf(v, "Timing");
    const Value& timing = timingValue.kind == Kind::object ? timingValue : emptyObject;
    JITStats jit;
    jit.functions = count(memberOf(v, "Functions"));
    const Value& generation = memberOf(timing, "Generation");
    if (generation.kind == Kind::number)
        jit.generationTime = real(generation);
    else if (generation.kind == Kind::object)
        jit.generationTime = real(memberOf(generation, "Total"));
    jit.inliningTime = real(memberOf(timing, "Inlining"));
    jit.optimizationTime = real(memberOf(timing, "Optimization"));
    jit.emissionTime = real(memberOf(timing, "Emission"));
    jit.totalTime = real(memberOf(timing, "Total"));
    return jit;
}

std::map<QString, QString> parseSettings(const Value& v) {
    std::map<QString, QString> settings;
    if (v.kind != Kind::object)
        return settings;
    for (const auto& [key, value] : v.members)
        if (value.kind == Kind::string)
            settings.insert_or_assign(key, value.string);
    return settings;
}

// One element of the output array. Returns false on a syntax error or without a "Plan" object.
bool parsePlan(Reader& reader, ExplainPlan& plan) {
    if (!reader.enter('{'))
        return false;
    if (reader.peek() == '}') {
        reader.leave('}');
        return false;
    }
    bool hasRoot = false;
    Value v;
    do {
        const auto key = reader.key();
        if (!key)
            return false;
        if (*key == "Plan") {
            hasRoot = reader.peek() == '{';
            if (!hasRoot) {
                if (!reader.skipValue())
                    return false;
                continue;
            }
            plan.root = PlanNode();
            int nextID = 0;
            if (!parseNode(reader, plan.root, nextID))
                return false;
            continue;
        }
        const bool wanted = *key == "Execution Time" || *key == "Planning Time" ||
                            *key == "Triggers" || *key == "JIT" || *key == "Settings";
        if (!wanted) {
            if (!reader.skipValue())
                return false;
            continue;
        }
        // The key stays readable: reading a value never reuses the key buffer.
        const std::string_view name = *key;
        if (!reader.value(v))
            return false;
        if (name == "Execution Time")
            plan.executionTime = real(v);
        else if (name == "Planning Time")
            plan.planningTime = real(v);
        else if (name == "Triggers")
            plan.triggers = parseTriggers(v);
        else if (name == "JIT")
            plan.jit = parseJIT(v);
        else
            plan.settings = parseSettings(v);
    } while (reader.consume(','));
    return reader.leave('}') && hasRoot;
}

// ---- Timing annotation: exclusive times and shares ----

// Calls `visit` with each condition text and output expression of a node.
template <class Visit> void forEachText(const PlanNode& node, Visit&& visit) {
    for (const auto* field : {&node.filter, &node.joinFilter, &node.indexCond, &node.recheckCond,
                              &node.hashCond, &node.mergeCond, &node.oneTimeFilter})
        if (*field)
            visit(QStringView(**field));
    if (node.output)
        for (const QString& expression : *node.output)
            visit(QStringView(expression));
}

// The nodes, in pre-order, whose texts name each InitPlan: as "(InitPlan 1)" (how newer servers
// write the value) or as the parameter it returns, "$0" (older servers), which must not run on
// into more digits ($10 is another parameter). Every text is read once, so a plan of thousands
// of InitPlans takes time in proportion to its size.
class InitPlanReferences {
public:
    // Registers a name to look for; returns its key.
    int addExpression(const QString& expression) {
        if (const auto found = expressionKeys_.constFind(expression);
            found != expressionKeys_.cend())
            return *found;
        expressionKeys_.insert(expression, int(users_.size()));
        lengths_.insert(expression.size());
        users_.emplace_back();
        return int(users_.size()) - 1;
    }
    int addParameter(const QString& parameter) {
        if (const auto found = parameterKeys_.constFind(parameter); found != parameterKeys_.cend())
            return *found;
        parameterKeys_.insert(parameter, int(users_.size()));
        users_.emplace_back();
        return int(users_.size()) - 1;
    }

    void scan(const std::vector<PlanNode*>& nodes) {
        for (const PlanNode* node : nodes)
            forEachText(*node, [&](QStringView text) { scanText(text, node->id); });
    }

    // The first node naming `key` outside the ids [skipFrom, skipTo), or -1.
    int firstUser(int key, int skipFrom, int skipTo) const {
        const std::vector<int>& ids = users_[std::size_t(key)];
        if (!ids.empty() && ids.front() < skipFrom)
            return ids.front();
        const auto after = std::lower_bound(ids.begin(), ids.end(), skipTo);
        return after == ids.end() ? -1 : *after;
    }

private:
    void use(int key, int nodeID) {
        std::vector<int>& ids = users_[std::size_t(key)];
        if (ids.empty() || ids.back() != nodeID)
            ids.push_back(nodeID);
    }

    void scanText(QStringView text, int nodeID) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'(' && !expressionKeys_.isEmpty()) {
                for (const qsizetype length : lengths_) {
                    if (i + length > text.size())
                        break;
                    if (text[i + length - 1] != u')')
                        continue;
                    const auto found = expressionKeys_.constFind(text.sliced(i, length).toString());
                    if (found != expressionKeys_.cend())
                        use(*found, nodeID);
                }
            } else if (text[i] == u'$' && !parameterKeys_.isEmpty()) {
                qsizetype end = i + 1;
                while (end < text.size() && text[end].isDigit())
                    ++end;
                if (end == i + 1)
                    continue;
                const auto found = parameterKeys_.constFind(text.sliced(i, end - i).toString());
                if (found != parameterKeys_.cend())
                    use(*found, nodeID);
            }
        }
    }

    QHash<QString, int> expressionKeys_;
    QHash<QString, int> parameterKeys_;
    std::set<qsizetype> lengths_;         // of the expressions, ascending
    std::vector<std::vector<int>> users_; // by key: ids of the nodes naming it, ascending
};

void flatten(PlanNode& node, std::vector<PlanNode*>& list) {
    list.push_back(&node);
    for (PlanNode& child : node.children)
        flatten(child, list);
}

// One more than the largest id in each node's subtree.
int measure(const PlanNode& node, std::vector<int>& subtreeEnd) {
    int end = node.id + 1;
    for (const PlanNode& child : node.children)
        end = measure(child, subtreeEnd);
    subtreeEnd[node.id] = end;
    return end;
}

void annotate(PlanNode& root, std::optional<double> executionTime) {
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
    std::vector<double> credit(n, 0.0);
    std::vector<bool> consumed(n, false);

    const auto isInitPlan = [](const PlanNode* node) {
        return node->parentRelationship == u"InitPlan"_s && node->subplanName && node->totalTime;
    };
    // Where each InitPlan's value is used, found in one pass over the plan's texts.
    static const QRegularExpression returnsParameter(QStringLiteral("returns (\\$\\d+)"));
    InitPlanReferences references;
    std::unordered_map<int, std::pair<int, int>> keysByInitPlan; // expression, parameter (or -1)
    QHash<QString, std::vector<const PlanNode*>> cteScans;
    for (const PlanNode* node : nodes) {
        if (node->nodeType == "CTE Scan"_L1 && node->cteName)
            cteScans[*node->cteName].push_back(node);
        if (!isInitPlan(node) || node->subplanName->startsWith("CTE "_L1))
            continue;
        const QString& name = *node->subplanName;
        const int expression = references.addExpression('(' + name + ')');
        int parameter = -1;
        if (const auto match = returnsParameter.match(name); match.hasMatch())
            parameter = references.addParameter(match.captured(1));
        keysByInitPlan.emplace(node->id, std::pair{expression, parameter});
    }
    if (!keysByInitPlan.empty())
        references.scan(nodes);

    for (const PlanNode* initPlan : nodes) {
        if (!isInitPlan(initPlan))
            continue;
        const double time = *initPlan->totalTime;
        const QString& name = *initPlan->subplanName;
        if (name.startsWith("CTE "_L1)) {
            consumed[initPlan->id] = true;
            const auto scans = cteScans.find(name.mid(4));
            if (scans == cteScans.end())
                continue;
            double remaining = time;
            for (const PlanNode* scan : *scans) {
                if (remaining <= 0)
                    break;
                const double available = scan->totalTime.value_or(0) - credit[scan->id];
                const double given = available <= 0 ? 0 : std::min(available, remaining);
                remaining -= given;
                credit[scan->id] += given;
            }
            continue;
        }
        // The first node outside the InitPlan's own subtree that uses its value.
        const auto [expression, parameter] = keysByInitPlan.at(initPlan->id);
        const int from = initPlan->id;
        const int to = subtreeEnd[initPlan->id];
        int user = references.firstUser(expression, from, to);
        if (parameter >= 0) {
            const int byParameter = references.firstUser(parameter, from, to);
            if (byParameter >= 0 && (user < 0 || byParameter < user))
                user = byParameter;
        }
        if (user >= 0) {
            consumed[initPlan->id] = true;
            credit[std::size_t(user)] += time;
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
    // A share of the planner's total counts its total; a node that never ran planned nothing.
    const bool share = parallelDivisor && *actualLoops > 0;
    const double planned = share ? *planRows * *parallelDivisor : *planRows * loops;
    const double actual = exactActualRows ? *exactActualRows : *actualRows * loops;
    if (planned == actual)
        return RowEstimation{planned, actual, 1, RowEstimation::Direction::exact};
    // The server rounds a share to whole rows, and the actual rows to a whole average per loop:
    // totals closer than that rounding are the same figure.
    if (share) {
        const double rounding = 0.5 * *parallelDivisor + (exactActualRows ? 0 : 0.5 * loops);
        if (std::abs(planned - actual) <= rounding)
            return RowEstimation{planned, actual, 1, RowEstimation::Direction::exact};
    }
    const double p = std::max(1.0, planned);
    const double a = std::max(1.0, actual);
    const double ratio = a / p;
    return RowEstimation{planned, actual, ratio >= 1 ? ratio : p / a,
                         actual > planned ? RowEstimation::Direction::under
                                          : RowEstimation::Direction::over};
}

std::optional<double> PlanNode::actualRowsTotal() const {
    if (exactActualRows)
        return exactActualRows;
    if (!actualRows)
        return std::nullopt;
    return *actualRows * double(actualLoops.value_or(1));
}

QString PlanNode::displayName() const {
    QString name = nodeType;
    if (nodeType == "Aggregate"_L1) {
        if (strategy == u"Sorted"_s)
            name = u"GroupAggregate"_s;
        else if (strategy == u"Hashed"_s)
            name = u"HashAggregate"_s;
        else if (strategy == u"Mixed"_s)
            name = u"MixedAggregate"_s;
        if (partialMode == u"Partial"_s || partialMode == u"Finalize"_s)
            name = *partialMode + u' ' + name;
    } else if (nodeType == "SetOp"_L1) {
        if (strategy == u"Hashed"_s)
            name = u"HashSetOp"_s;
        if (command)
            name += u' ' + *command;
    } else if (nodeType == "ModifyTable"_L1) {
        if (operation)
            name = *operation;
    } else if (nodeType == "Foreign Scan"_L1) {
        if (operation && *operation != "Select"_L1)
            name = "Foreign "_L1 + *operation;
    } else if (nodeType == "Custom Scan"_L1) {
        if (customPlanProvider)
            name = "Custom Scan ("_L1 + *customPlanProvider + u')';
    } else if (isJoin(nodeType) && joinType && *joinType != "Inner"_L1) {
        // The join type goes into the name: "Hash Left Join", "Nested Loop Semi Join".
        const QString base = nodeType == "Nested Loop"_L1 ? nodeType : nodeType.chopped(5);
        name = base + u' ' + *joinType + " Join"_L1;
    }
    if (asyncCapable.value_or(false))
        name = "Async "_L1 + name;
    if (parallelAware.value_or(false))
        name = "Parallel "_L1 + name;
    return name;
}

QString PlanNode::displayLabel() const {
    QString label = displayName();
    if (nodeType == "Bitmap Index Scan"_L1) {
        // The bitmap index scan names its index as the scan target and no relation.
        if (indexName)
            label += " on "_L1 + SQLNameQuoting::serverQuoted(*indexName);
    } else {
        if (scanDirection == u"Backward"_s)
            label += " Backward"_L1;
        if (indexName)
            label += " using "_L1 + SQLNameQuoting::serverQuoted(*indexName);
        // The scanned or modified object: qualified by its schema where the server gave one,
        // followed by the alias the query gave it when that differs from its name (a subquery
        // or a VALUES list has only the alias).
        const std::optional<QString>& object = relationName ? relationName
                                               : objectName ? objectName
                                                            : cteName;
        if (object || alias) {
            label += " on"_L1;
            if (object) {
                label += u' ';
                if (schemaName)
                    label += SQLNameQuoting::serverQuoted(*schemaName) + u'.';
                label += SQLNameQuoting::serverQuoted(*object);
            }
            if (alias && (!object || *alias != *object))
                label += u' ' + SQLNameQuoting::serverQuoted(*alias);
        }
    }
    if (subplanName)
        return *subplanName + ": "_L1 + label;
    return label;
}

Result<std::vector<ExplainPlan>, ExplainParseError> ExplainPlan::parse(const QByteArray& json) {
    Reader reader(json);
    std::vector<ExplainPlan> plans;
    if (!reader.enter('['))
        return ExplainParseError::invalidTopLevel;
    if (reader.peek() == ']') {
        reader.leave(']');
    } else {
        do {
            if (reader.peek() != '{' || !parsePlan(reader, plans.emplace_back()))
                return ExplainParseError::invalidTopLevel;
        } while (reader.consume(','));
        if (!reader.leave(']'))
            return ExplainParseError::invalidTopLevel;
    }
    if (!reader.atEnd())
        return ExplainParseError::invalidTopLevel;
    for (ExplainPlan& plan : plans) {
        const auto leader = plan.settings.find(u"parallel_leader_participation"_s);
        const bool leaderParticipates = leader == plan.settings.end() || leader->second != "off"_L1;
        computeTotalTimes(plan.root, std::nullopt, leaderParticipates);
        markDividedEstimates(plan.root, nullptr, leaderParticipates);
        findExactRows(plan.root);
        annotate(plan.root, plan.executionTime);
    }
    return plans;
}

} // namespace vorn
