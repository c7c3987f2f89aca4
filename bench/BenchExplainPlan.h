/*
 * Generates the JSON text of a large EXPLAIN plan for benchmarks. partitionScan renders one
 * partition's Seq Scan node, and partitionedPlan joins 9,999 of them into the Plans array of a
 * single Append root.
 */
#pragma once
// The EXPLAIN ANALYZE output of a query over a table with 9,999 partitions: an Append over one
// sequential scan per partition, 10,000 nodes in all.

#include <QByteArray>

namespace vorn::bench {

constexpr int partitionCount = 9'999;

// One partition's scan, shaped like the server's VERBOSE, BUFFERS and WAL output.
inline QByteArray partitionScan(int i) {
    // The partition number names the relation, alias, output columns and filter, so the text of
    // each node differs.
    const QByteArray n = QByteArray::number(i);
    // Actual Total Time cycles with i % 97, from 0.5 up to 1.46 (0.5 + 96 × 0.01).
    return R"json({"Node Type": "Seq Scan", "Parent Relationship": "Member", "Parallel Aware": false,
"Async Capable": false, "Relation Name": "events_p)json" +
           n + R"json(", "Schema": "public", "Alias":
"events_p)json" +
           n + R"json(", "Startup Cost": 0.00, "Total Cost": 4562.00, "Plan Rows": 20,
"Plan Width": 49, "Actual Startup Time": 0.191, "Actual Total Time": )json" +
           QByteArray::number(0.5 + (i % 97) * 0.01) + R"json(, "Actual Rows": 42,
"Actual Loops": 1, "Output": ["events_p)json" +
           n + R"json(.id", "events_p)json" + n + R"json(.kind",
"events_p)json" +
           n + R"json(.payload"], "Filter": "(events_p)json" + n + R"json(.kind ~~ 'abc%'::text)",
"Rows Removed by Filter": 1958, "Shared Hit Blocks": 62, "Shared Read Blocks": 3,
"Shared Dirtied Blocks": 0, "Shared Written Blocks": 0, "Local Hit Blocks": 0,
"Local Read Blocks": 0, "Local Dirtied Blocks": 0, "Local Written Blocks": 0,
"Temp Read Blocks": 0, "Temp Written Blocks": 0, "WAL Records": 0, "WAL FPI": 0,
"WAL Bytes": 0})json";
}

inline QByteArray partitionedPlan() {
    QByteArray json = R"json([{"Plan": {"Node Type": "Append", "Parallel Aware": false,
"Async Capable": false, "Startup Cost": 0.00, "Total Cost": 45620000.00, "Plan Rows": 200000,
"Plan Width": 49, "Actual Startup Time": 0.2, "Actual Total Time": 7000.0, "Actual Rows": 419958,
"Actual Loops": 1, "Subplans Removed": 0, "Plans": [)json";
    for (int i = 0; i < partitionCount; ++i) {
        // A comma goes before every scan but the first, so the array stays valid JSON.
        if (i)
            json += ", ";
        json += partitionScan(i);
    }
    // Closes the Plans array and the Plan object, adds the top-level timings and settings, and
    // closes the outer array.
    json += R"json(]}, "Planning Time": 120.5, "Triggers": [], "Settings": {"work_mem": "64MB"},
"Execution Time": 7100.25}])json";
    return json;
}

} // namespace vorn::bench
