#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace vorn {

// Buffer counts of one plan node, in blocks; present fields only for the keys the server sent.
struct BufferUsage {
    std::optional<qint64> sharedHit;
    std::optional<qint64> sharedRead;
    std::optional<qint64> sharedDirtied;
    std::optional<qint64> sharedWritten;
    std::optional<qint64> localHit;
    std::optional<qint64> localRead;
    std::optional<qint64> localDirtied;
    std::optional<qint64> localWritten;
    std::optional<qint64> tempRead;
    std::optional<qint64> tempWritten;

    bool operator==(const BufferUsage&) const = default;
};

struct WALUsage {
    std::optional<qint64> records;
    std::optional<qint64> fpi;
    std::optional<qint64> bytes;

    bool operator==(const WALUsage&) const = default;
};

struct PlanTrigger {
    QString name;
    std::optional<QString> relation;
    std::optional<QString> constraintName;
    std::optional<double> time; // milliseconds
    std::optional<qint64> calls;

    bool operator==(const PlanTrigger&) const = default;
};

struct JITStats {
    std::optional<qint64> functions;
    std::optional<double> generationTime; // milliseconds, like the four below
    std::optional<double> inliningTime;
    std::optional<double> optimizationTime;
    std::optional<double> emissionTime;
    std::optional<double> totalTime;

    bool operator==(const JITStats&) const = default;
};

// What one parallel worker reported for a node (VERBOSE output): its own rows and times, and the
// figures of its own sort.
struct PlanWorker {
    std::optional<qint64> number;
    std::optional<double> actualStartupTime;
    std::optional<double> actualTotalTime; // average per loop
    std::optional<double> actualRows;      // average per loop
    std::optional<qint64> actualLoops;
    std::optional<QString> sortMethod;
    std::optional<qint64> sortSpaceUsed; // kB
    std::optional<QString> sortSpaceType;

    bool operator==(const PlanWorker&) const = default;
};

// The planner's row estimate of a node against what came, both totals over all loops.
struct RowEstimation {
    enum class Direction { over, under, exact };

    double plannedRows = 0;
    double actualRows = 0;
    double factor = 1; // at least 1, whichever way the estimate missed
    Direction direction = Direction::exact;

    bool operator==(const RowEstimation&) const = default;
};

enum class ExplainParseError {
    invalidTopLevel, // not JSON, not an array of objects, or an element without a "Plan" object
};

QString userDescription(ExplainParseError error);

// One node of a plan tree. Absent values are distinct from zero everywhere. Times are
// milliseconds; rows and costs are the server's numbers.
struct PlanNode {
    int id = 0; // pre-order number within its plan, root 0
    QString nodeType = QStringLiteral("Unknown");
    std::optional<QString> parentRelationship;
    std::optional<QString> subplanName;
    std::optional<QString> relationName;
    std::optional<QString> schemaName;
    std::optional<QString> alias;
    std::optional<QString> indexName;
    std::optional<QString> cteName;
    // The function, table function or tuplestore a scan reads ("Function Name", "Table Function
    // Name", "Tuplestore Name").
    std::optional<QString> objectName;
    std::optional<double> startupCost;
    std::optional<double> totalCost;
    std::optional<double> planRows;
    std::optional<qint64> planWidth;
    std::optional<double> actualStartupTime;
    std::optional<double> actualTotalTime; // average per loop
    std::optional<double> actualRows;      // average per loop
    std::optional<qint64> actualLoops;
    std::optional<double> rowsRemovedByFilter;     // per loop
    std::optional<double> rowsRemovedByJoinFilter; // per loop
    std::optional<QStringList> output;
    std::optional<QString> filter;
    std::optional<QString> joinFilter;
    std::optional<QString> indexCond;
    std::optional<QString> recheckCond;
    std::optional<QString> hashCond;
    std::optional<QString> mergeCond;
    std::optional<QString> oneTimeFilter;
    std::optional<BufferUsage> buffers;
    std::optional<WALUsage> wal;
    std::optional<qint64> workersPlanned;
    std::optional<qint64> workersLaunched;
    std::optional<bool> singleCopy;
    std::optional<QString> sortMethod;
    std::optional<qint64> sortSpaceUsed; // kB
    std::optional<QString> sortSpaceType;
    std::optional<qint64> heapBlocksExact;
    std::optional<qint64> heapBlocksLossy;
    std::optional<qint64> heapFetches;
    // How the server's text EXPLAIN names the node beyond its type.
    std::optional<bool> parallelAware;    // "Parallel Seq Scan": processes share its work
    std::optional<bool> asyncCapable;     // "Async Foreign Scan"
    std::optional<QString> strategy;      // Aggregate, SetOp: "Plain", "Sorted", "Hashed", "Mixed"
    std::optional<QString> command;       // SetOp: "Intersect", "Except All", ...
    std::optional<QString> partialMode;   // Aggregate: "Simple", "Partial", "Finalize"
    std::optional<QString> operation;     // ModifyTable, Foreign Scan: "Insert", "Select", ...
    std::optional<QString> joinType;      // "Inner", "Left", "Full", "Right", "Semi", "Anti", ...
    std::optional<QString> scanDirection; // index scans: "Forward", "Backward", "NoMovement"
    std::optional<QString> customPlanProvider;
    std::vector<PlanWorker> workers; // per-worker figures, as the server listed them
    // Set by the parser on a node under a Gather whose row estimate the planner divided among the
    // processes (a parallel scan, a join over one, what passes their rows on): `planRows` is a
    // share, and the planner's own total is `planRows` times this divisor.
    std::optional<double> parallelDivisor;
    // The node's rows over all loops, exactly, where the output tells more than the rounded
    // per-loop average: every worker's own rows when the leader did not run the node, or the rows
    // its Gather received.
    std::optional<double> exactActualRows;
    std::vector<PlanNode> children;
    std::optional<double> totalTime;     // inclusive, over all loops, per process under a Gather
    std::optional<double> exclusiveTime; // the node's own time
    std::optional<double> share;         // exclusiveTime as a fraction (0 to 1) of execution time

    // Planned against actual rows over all loops; absent without plan rows, actual rows or loops.
    std::optional<RowEstimation> estimation() const;

    // The rows over all loops: exactActualRows, else the per-loop average times the loops (the
    // average alone without loops); absent without actual rows.
    std::optional<double> actualRowsTotal() const;

    // The node's name as the server's text EXPLAIN writes it: "Parallel Seq Scan",
    // "Hash Left Join", "Partial HashAggregate", "Insert".
    QString displayName() const;

    // One-line name: "InitPlan 1: Index Scan using users_pkey on public.users u".
    QString displayLabel() const;
};

// One explained statement: an element of the server's EXPLAIN (FORMAT JSON) output.
struct ExplainPlan {
    PlanNode root;
    std::optional<double> planningTime;
    std::optional<double> executionTime;
    std::vector<PlanTrigger> triggers;
    std::optional<JITStats> jit;
    std::map<QString, QString> settings; // planner settings that differ from their defaults

    // One plan per element of the top-level array, nodes numbered and timed (inclusive and
    // exclusive times, shares of the execution time). Lenient below the top level: wrong-typed,
    // non-finite or out-of-range values read as absent.
    static Result<std::vector<ExplainPlan>, ExplainParseError> parse(const QByteArray& json);
};

} // namespace vorn
