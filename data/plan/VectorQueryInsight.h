#pragma once

#include <QString>
#include <QStringList>

namespace vorn {

// Pure text functions that look at SQL statements and their plans for pgvector queries.
namespace VectorQueryInsight {

// The pgvector distance operators: L2, cosine, negative inner product, L1, Hamming, Jaccard.
inline const QStringList distanceOperators{
    QStringLiteral("<->"), QStringLiteral("<=>"), QStringLiteral("<#>"),
    QStringLiteral("<+>"), QStringLiteral("<~>"), QStringLiteral("<%>"),
};

// What a plan says about a nearest-neighbour ORDER BY.
struct IndexUse {
    enum class Kind {
        indexScan,      // an index scan of indexName orders the rows by a distance
        sequentialScan, // a sort by a distance: no index served the ORDER BY
        notAVectorPlan, // neither, or the text is not a plan
    };
    Kind kind = Kind::notAVectorPlan;
    QString indexName; // indexScan only

    static IndexUse indexScan(QString name) { return {Kind::indexScan, std::move(name)}; }
    static IndexUse sequentialScan() { return {Kind::sequentialScan, {}}; }
    static IndexUse notAVectorPlan() { return {}; }
    bool operator==(const IndexUse&) const = default;
};

// Outside literals and comments the statement has "order by" (any case, one space) and a
// distance operator.
bool isVectorOrderedQuery(const QString& sql);
// A vector-ordered query that starts with SELECT or WITH: one whose plan can earn a badge.
bool isBadgeableVectorQuery(const QString& sql);

// "EXPLAIN (FORMAT JSON) " followed by the statement unchanged.
QString explainStatement(const QString& sql);

// Reads EXPLAIN (FORMAT JSON) output (an array of {"Plan": ...} or one such object) and walks
// every plan depth-first, parents first: the first Index Scan without an Index Cond whose Order By
// holds a distance operator, or the first Sort whose keys hold one, decides.
IndexUse indexUse(const QString& explainJSON);

// The likely reason no vector index served the statement's ORDER BY: a join, a WHERE filter, a
// missing LIMIT, else a missing index with a matching operator class.
QString sequentialScanHint(const QString& sql);

} // namespace VectorQueryInsight
} // namespace vorn
