#pragma once

#include "core/ConnectionConfig.h"
#include "core/QueryResult.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorn {

// A query tab's verdict on whether a vector index served its single nearest-neighbour query:
// the index's access method and name, or a sequential scan with the likely reason.
class VectorIndexBadge {
public:
    enum class Kind { indexed, sequential };

    // method is shown in upper case; "INDEX" when the access method is unknown.
    static VectorIndexBadge indexed(const std::optional<QString>& method, QString index);
    static VectorIndexBadge sequential(QString hint);

    Kind kind() const { return kind_; }
    const QString& method() const { return method_; } // indexed: "HNSW", "IVFFLAT", "INDEX"
    const QString& index() const { return index_; }   // indexed: the index name as planned
    const QString& hint() const { return hint_; }     // sequential: one sentence

    // "HNSW index" or "sequential scan".
    QString text() const;
    // "Vector ORDER BY served by items_embedding_idx", or the hint.
    QString helpText() const;
    // "vector-badge-indexed" or "vector-badge-seqscan".
    QString accessibilityIdentifier() const;

    bool operator==(const VectorIndexBadge&) const = default;

private:
    VectorIndexBadge(Kind kind, QString method, QString index, QString hint)
        : kind_(kind), method_(std::move(method)), index_(std::move(index)),
          hint_(std::move(hint)) {}

    Kind kind_;
    QString method_;
    QString index_;
    QString hint_;
};

// The decision behind the badge, step by step, for the query tab that runs it on its session.
namespace VectorIndexBadgeCheck {

// A finished run is checked only when it ran exactly one statement, that statement succeeded and
// it is a SELECT or WITH ordered by a vector distance.
bool runQualifies(const QStringList& statements, bool allSucceeded);

// Only an idle session is asked for the plan, so the check never adds a statement to the user's
// open (or failed) transaction.
bool sessionAllows(TransactionState state);

// The statement to run: EXPLAIN without ANALYZE, so the query is planned but not executed.
QString explainStatement(const QString& sql);

// The plan text of the EXPLAIN result: every cell's display text, rows in order, no separators.
QString planText(const QueryResult& result);

// What the plan decides. lookUpIndex means an index scan: the badge needs the access method of
// indexName, then indexed(method, indexName).
struct Verdict {
    enum class Kind { noBadge, badge, lookUpIndex };
    Kind kind = Kind::noBadge;
    std::optional<VectorIndexBadge> badge; // badge only
    QString indexName;                     // lookUpIndex only
    bool operator==(const Verdict&) const = default;
};
Verdict verdict(const QString& sql, const QString& planText);

} // namespace VectorIndexBadgeCheck

// The badge slot of one query tab. Every run and explain starts a new generation; a check's
// result is stored only while its generation is still the newest, so a late answer for an older
// run never overwrites what a newer run or explain owns.
class VectorIndexBadgeSlot {
public:
    // A run or explain starts; the old badge stays stored (the view hides it while running).
    quint64 begin() { return ++generation_; }
    // A run or explain ends: no verdict until a check delivers one.
    void clear() { badge_.reset(); }
    // Stores the check's result (absent included) when generation is still the newest; false
    // when it was dropped as stale.
    bool deliver(quint64 generation, std::optional<VectorIndexBadge> badge);

    quint64 generation() const { return generation_; }
    const std::optional<VectorIndexBadge>& badge() const { return badge_; }

private:
    quint64 generation_ = 0;
    std::optional<VectorIndexBadge> badge_;
};

} // namespace vorn
