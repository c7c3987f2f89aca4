#pragma once

#include "data/vector/VectorMetric.h"

#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// The rules of the vector health screen: the statement that measures a vector column, the index
// parameters read from an index definition, and the sentences that warn about badly sized ivfflat
// lists, too few probes or a too small hnsw search list.
namespace VectorIndexHealth {

// One parameter: the setting's name; NULL rather than an error for an unknown setting.
inline const QString currentSettingSQL = QStringLiteral("SELECT current_setting($1, true)");
// The server's defaults of hnsw.ef_search and ivfflat.probes.
inline constexpr int defaultEfSearch = 40;
inline constexpr int defaultProbes = 1;

struct Stats {
    qint64 totalRows = 0;
    qint64 nullCount = 0;
    qint64 zeroNormCount = 0;
    std::optional<int> minDims; // absent for sparse vectors and all-NULL columns
    std::optional<int> maxDims;

    // The one row of statsQuery, each column as text (NULL absent). Absent unless it has five
    // values and the first three are decimal integers.
    static std::optional<Stats> fromTextRow(const QList<std::optional<QString>>& row);

    double nullRate() const;     // of all rows; 0 for an empty table
    double zeroNormRate() const; // of the non-NULL rows; 0 when there are none

    bool operator==(const Stats&) const = default;
};

// A warning sentence; it has no severity of its own.
struct Finding {
    QString sentence;
    bool operator==(const Finding&) const = default;
};

struct HNSWParams {
    std::optional<int> m;
    std::optional<int> efConstruction;
    bool operator==(const HNSWParams&) const = default;
};

// One row of five texts: total rows, NULL rows, zero-norm rows, smallest and largest dimension
// count. castType is "vector", "halfvec" or "sparsevec".
QString statsQuery(const QString& schema, const QString& table, const QString& column,
                   const QString& castType);

// m and ef_construction of an index definition such as "... WITH (m='16', ef_construction='64')".
HNSWParams hnswParams(const QString& definition);

// The metric of the first operator class with a dense-metric suffix; absent for bit classes.
std::optional<VectorMetric> metric(const QStringList& operatorClasses);

// "Serves <-> (L2 distance); ORDER BY <#> or <=> cannot use this index."
QString metricNote(VectorMetric indexMetric, const QString& columnTypeName,
                   bool pgvectorSupportsExtended);

// An ivfflat list count far from both rows/1000 and sqrt(rows).
std::optional<Finding> listsFinding(int lists, qint64 estimatedRows);
// Fewer than half of sqrt(lists) probes.
std::optional<Finding> probesFinding(int probes, int lists);
// An hnsw search list shorter than the k being checked.
std::optional<Finding> efSearchFinding(int efSearch, int k);

std::optional<double> averageRecall(const QList<double>& values);
// "recall@10 = 0.95 vs an exact scan, averaged over 20 sampled query vectors."
QString recallSentence(double averageRecall, int k, int sampleCount);

} // namespace VectorIndexHealth
} // namespace vorn
