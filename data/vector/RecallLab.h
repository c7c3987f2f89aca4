#pragma once

#include "data/vector/VectorMetric.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorn {

// Statements and arithmetic of a recall measurement: sample query vectors, find each one's true
// top k with index scans switched off, find it again through the index at several search widths,
// and compare the row addresses. Callers run the SET LOCAL statements inside a transaction.
namespace RecallLab {

// "hnsw.ef_search" for hnsw, "ivfflat.probes" for ivfflat, absent for any other method.
std::optional<QString> gucName(const QString& method);

// The search widths to sweep: hnsw doubles from max(k, 10) up to 1000, ivfflat doubles from 1
// below the list count (100 when unknown) and ends at it; other methods get none.
QList<int> sweepValues(const QString& method, int k, std::optional<int> lists);

// "SET LOCAL hnsw.ef_search = 40"; guc must come from gucName.
QString setLocalStatement(const QString& guc, int value);

// Run before the exact queries so the planner scans the table instead of using an index.
inline const QStringList exactScanSetup{QStringLiteral("SET LOCAL enable_indexscan = off"),
                                        QStringLiteral("SET LOCAL enable_bitmapscan = off")};

// Up to limit non-NULL vectors as text, a random sample of the table.
QString sampleVectors(const QString& schema, const QString& table, const QString& vectorColumn,
                      qint64 estimatedRows, int limit);

// The row addresses (ctid as text) of the k nearest rows to $1.
QString topKQuery(const QString& schema, const QString& table, const QString& vectorColumn,
                  const QString& castType, VectorMetric metric, int k);

// The share of the exact top k that the approximate list found; 0 for an empty exact list.
double recall(const QStringList& exact, const QStringList& approximate);

// The "lists" option of an ivfflat index definition.
std::optional<int> lists(const QString& definition);

} // namespace RecallLab
} // namespace vorn
