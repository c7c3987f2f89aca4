/*
 * Checks the vector-index badge from end to end: the texts a badge shows, the gates that decide
 * whether a finished run gets an EXPLAIN check, how the explain result's cells become plan text,
 * the verdict read from that plan, and the slot that holds the badge. The path is runQualifies and
 * sessionAllows first, then explainStatement, then planText, then verdict. VectorIndexBadgeSlot
 * hands out a token per run and takes a delivery only for the newest token.
 */
#include "data/plan/VectorIndexBadge.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::VectorIndexBadgeCheck;

namespace {

// A Limit over a Sort keyed on a distance expression over a Seq Scan; the verdict test expects a
// sequential badge from this shape.
const char* const sortPlan = R"J([{"Plan": {"Node Type": "Limit", "Plans": [
    {"Node Type": "Sort", "Sort Key": ["((embedding <-> '[1,2]'::vector))"],
     "Plans": [{"Node Type": "Seq Scan", "Relation Name": "items"}]}]}}])J";

// An Index Scan whose Order By is the distance; the verdict test expects lookUpIndex carrying this
// index name.
const char* const indexPlan = R"J([{"Plan": {"Node Type": "Limit", "Plans": [
    {"Node Type": "Index Scan", "Index Name": "items_embedding_idx",
     "Order By": "(embedding <-> '[1,2]'::vector)"}]}}])J";

} // namespace

TEST(VectorIndexBadge, TextsOfBothKinds) {
    // The method string is shown upper-cased: "hnsw" gives "HNSW" in both method() and text().
    const VectorIndexBadge hnsw = VectorIndexBadge::indexed(QString("hnsw"), "items_embedding_idx");
    EXPECT_EQ(hnsw.method(), "HNSW");
    EXPECT_EQ(hnsw.text(), "HNSW index");
    EXPECT_EQ(hnsw.helpText(), "Vector ORDER BY served by items_embedding_idx");
    EXPECT_EQ(hnsw.accessibilityIdentifier(), "vector-badge-indexed");

    // With no known method the text falls back to "INDEX index".
    const VectorIndexBadge unknown = VectorIndexBadge::indexed(std::nullopt, "hidden_idx");
    EXPECT_EQ(unknown.text(), "INDEX index");

    const VectorIndexBadge sequential = VectorIndexBadge::sequential("Some hint.");
    EXPECT_EQ(sequential.text(), "sequential scan");
    EXPECT_EQ(sequential.helpText(), "Some hint.");
    EXPECT_EQ(sequential.accessibilityIdentifier(), "vector-badge-seqscan");
}

TEST(VectorIndexBadge, OnlyASingleSucceededNearestNeighbourQueryIsChecked) {
    const QString query = "SELECT id FROM items ORDER BY embedding <-> '[1,2]' LIMIT 5";
    // A run qualifies only with exactly one query, a successful run, and a distance operator in
    // its ORDER BY; two copies of the same query or an empty list fail.
    EXPECT_TRUE(runQualifies({query}, true));
    EXPECT_FALSE(runQualifies({query}, false));
    EXPECT_FALSE(runQualifies({query, query}, true));
    EXPECT_FALSE(runQualifies({}, true));
    EXPECT_FALSE(runQualifies({"SELECT id FROM items ORDER BY id LIMIT 5"}, true));
    // An operator inside a comment does not count.
    EXPECT_FALSE(runQualifies({"SELECT id FROM items /* <-> */ ORDER BY id"}, true));

    // Of the three states shown, only an idle session allows the check.
    EXPECT_TRUE(sessionAllows(TransactionState::idle));
    EXPECT_FALSE(sessionAllows(TransactionState::inTransaction));
    EXPECT_FALSE(sessionAllows(TransactionState::failed));
    EXPECT_EQ(explainStatement(query), "EXPLAIN (FORMAT JSON) " + query);
}

TEST(VectorIndexBadge, PlanTextJoinsEveryCellWithoutSeparators) {
    QueryResult result;
    // The first row's two cells join into the JSON with nothing between them, and the null cell of
    // the second row adds the text NULL.
    result.rows = {ResultRow{{PGValue::string("[{\"Plan\":"), PGValue::string("{}}]")}},
                   ResultRow{{PGValue::null()}}};
    EXPECT_EQ(planText(result), "[{\"Plan\":{}}]NULL");
}

TEST(VectorIndexBadge, VerdictFollowsThePlan) {
    const QString sql = "SELECT id FROM items ORDER BY embedding <-> '[1,2]' LIMIT 5";
    // The index-scan plan gives a lookUpIndex verdict with no method and the index name.
    EXPECT_EQ(verdict(sql, indexPlan),
              (Verdict{Verdict::Kind::lookUpIndex, std::nullopt, "items_embedding_idx"}));

    const Verdict sorted = verdict(sql, sortPlan);
    ASSERT_EQ(sorted.kind, Verdict::Kind::badge);
    EXPECT_EQ(sorted.badge->kind(), VectorIndexBadge::Kind::sequential);
    EXPECT_TRUE(sorted.badge->hint().startsWith("No index with a matching operator class"));

    // Text that is not JSON, and a plan with no distance ordering, both give no badge.
    EXPECT_EQ(verdict(sql, "not json").kind, Verdict::Kind::noBadge);
    EXPECT_EQ(verdict(sql, R"J([{"Plan": {"Node Type": "Seq Scan"}}])J").kind,
              Verdict::Kind::noBadge);
}

TEST(VectorIndexBadge, SlotKeepsOnlyTheNewestRunsVerdict) {
    VectorIndexBadgeSlot slot;
    const VectorIndexBadge first = VectorIndexBadge::sequential("first");
    const VectorIndexBadge second = VectorIndexBadge::indexed(QString("hnsw"), "i");

    // Each begin returns a new token, so run1 goes stale as soon as run2 begins, and its late
    // delivery is refused and leaves the slot empty.
    const quint64 run1 = slot.begin();
    slot.clear();
    const quint64 run2 = slot.begin(); // a second run starts while the first one's check waits
    EXPECT_FALSE(slot.deliver(run1, first));
    EXPECT_EQ(slot.badge(), std::nullopt);
    slot.clear();
    EXPECT_TRUE(slot.deliver(run2, second));
    EXPECT_EQ(slot.badge(), second);

    // A run keeps the old badge until it ends; an explain then clears it and owns the slot.
    const quint64 explain = slot.begin();
    // Beginning a run does not clear the slot; the old badge stays until clear. After that the
    // stale run2 token is refused, and the current token may deliver an empty verdict.
    EXPECT_EQ(slot.badge(), second);
    slot.clear();
    EXPECT_FALSE(slot.deliver(run2, first));
    EXPECT_EQ(slot.badge(), std::nullopt);
    EXPECT_TRUE(slot.deliver(explain, std::nullopt));
}
