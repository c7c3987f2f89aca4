/*
 * Builds a query tab's vector-index badge and the steps that decide it. A run is checked only when
 * it qualifies and the session is idle; the EXPLAIN result cells are joined into plan text and
 * classified by VectorQueryInsight, and an index scan still needs its access method looked up
 * before indexed() can build the badge. The slot holds one badge per tab and accepts a delivery
 * only for its newest generation.
 */
#include "data/plan/VectorIndexBadge.h"

#include "data/plan/VectorQueryInsight.h"

using namespace Qt::StringLiterals;

namespace vorn {

VectorIndexBadge VectorIndexBadge::indexed(const std::optional<QString>& method, QString index) {
    // A known method such as "hnsw" becomes "HNSW"; an absent one falls back to "INDEX", so text()
    // then reads "INDEX index".
    return {Kind::indexed, method ? method->toUpper() : u"INDEX"_s, std::move(index), {}};
}

VectorIndexBadge VectorIndexBadge::sequential(QString hint) {
    return {Kind::sequential, {}, {}, std::move(hint)};
}

QString VectorIndexBadge::text() const {
    return kind_ == Kind::indexed ? method_ + u" index"_s : u"sequential scan"_s;
}

QString VectorIndexBadge::helpText() const {
    return kind_ == Kind::indexed ? u"Vector ORDER BY served by "_s + index_ : hint_;
}

QString VectorIndexBadge::accessibilityIdentifier() const {
    return kind_ == Kind::indexed ? u"vector-badge-indexed"_s : u"vector-badge-seqscan"_s;
}

namespace VectorIndexBadgeCheck {

bool runQualifies(const QStringList& statements, bool allSucceeded) {
    return allSucceeded && statements.size() == 1 &&
           VectorQueryInsight::isBadgeableVectorQuery(statements.first());
}

bool sessionAllows(TransactionState state) {
    return state == TransactionState::idle;
}

QString explainStatement(const QString& sql) {
    return VectorQueryInsight::explainStatement(sql);
}

QString planText(const QueryResult& result) {
    QString text;
    for (const ResultRow& row : result.rows) {
        for (const PGValue& value : row.values)
            text += value.displayText();
    }
    return text;
}

Verdict verdict(const QString& sql, const QString& planText) {
    const VectorQueryInsight::IndexUse use = VectorQueryInsight::indexUse(planText);
    switch (use.kind) {
    case VectorQueryInsight::IndexUse::Kind::indexScan:
        return {Verdict::Kind::lookUpIndex, std::nullopt, use.indexName};
    case VectorQueryInsight::IndexUse::Kind::sequentialScan:
        return {Verdict::Kind::badge,
                VectorIndexBadge::sequential(VectorQueryInsight::sequentialScanHint(sql)),
                {}};
    case VectorQueryInsight::IndexUse::Kind::notAVectorPlan:
        // notAVectorPlan falls through to a default Verdict, whose kind is noBadge and whose badge
        // is empty.
        break;
    }
    return {};
}

} // namespace VectorIndexBadgeCheck

bool VectorIndexBadgeSlot::deliver(quint64 generation, std::optional<VectorIndexBadge> badge) {
    // For example, if begin() returned 3 for a run and then 4 for an explain, a delivery for 3 is
    // dropped and the stored badge stays as it was.
    if (generation != generation_)
        return false;
    badge_ = std::move(badge);
    return true;
}

} // namespace vorn
