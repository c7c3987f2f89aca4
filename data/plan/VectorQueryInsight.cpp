/*
 * Recognises pgvector nearest-neighbour queries and reads their plans. The statement checks work
 * on text with literals and comments stripped, so an operator or keyword inside a string or a
 * comment does not count. indexUse parses EXPLAIN JSON with QJsonDocument and passes each
 * top-level plan to a recursive scan that stops at the first node that decides. sequentialScanHint
 * picks one explanation from the statement's text.
 */
#include "data/plan/VectorQueryInsight.h"

#include "data/sql/SQLStripper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringView>

namespace vorn {
namespace {

bool containsDistanceOperator(const QString& text) {
    for (const QString& op : VectorQueryInsight::distanceOperators) {
        if (text.contains(op))
            return true;
    }
    return false;
}

// A JSON array whose every element is an object; absent for any other value.
std::optional<QList<QJsonObject>> objects(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> result;
    for (const QJsonValue& element : value.toArray()) {
        // One non-object element makes the whole result absent rather than a shorter list; scan
        // then treats it as no children, and indexUse treats it as no plan.
        if (!element.isObject())
            return std::nullopt;
        result.append(element.toObject());
    }
    return result;
}

std::optional<VectorQueryInsight::IndexUse> scan(const QJsonObject& plan) {
    using IndexUse = VectorQueryInsight::IndexUse;
    const QString nodeType = plan.value(QStringLiteral("Node Type")).toString();
    const QJsonValue orderBy = plan.value(QStringLiteral("Order By"));
    const QJsonValue indexName = plan.value(QStringLiteral("Index Name"));
    // An Index Cond means the index filters rows rather than walking them in distance order.
    if (nodeType == u"Index Scan" && orderBy.isString() &&
        !plan.contains(QStringLiteral("Index Cond")) &&
        containsDistanceOperator(orderBy.toString()) && indexName.isString())
        return IndexUse::indexScan(indexName.toString());

    const QJsonValue sortKey = plan.value(QStringLiteral("Sort Key"));
    if (nodeType == u"Sort" && sortKey.isArray()) {
        const QJsonArray keys = sortKey.toArray();
        // A Sort counts only when every key is a string and at least one key holds a distance
        // operator; a key of any other JSON type rules the node out.
        const bool allTexts = std::all_of(keys.begin(), keys.end(),
                                          [](const QJsonValue& key) { return key.isString(); });
        if (allTexts && std::any_of(keys.begin(), keys.end(), [](const QJsonValue& key) {
                return containsDistanceOperator(key.toString());
            }))
            return IndexUse::sequentialScan();
    }

    // An absent or malformed Plans list becomes an empty list, which ends the search on that
    // branch; the first child subtree that decides returns at once.
    for (const QJsonObject& child :
         objects(plan.value(QStringLiteral("Plans"))).value_or(QList<QJsonObject>{})) {
        if (auto found = scan(child))
            return found;
    }
    return std::nullopt;
}

bool hasWord(const QString& text, const QString& word) {
    // The word goes into the pattern as it is, so it must hold no regex metacharacters. Because of
    // the \b boundaries, "where" does not match inside "somewhere".
    const QRegularExpression pattern(QStringLiteral("\\b") + word + QStringLiteral("\\b"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

} // namespace

bool VectorQueryInsight::isVectorOrderedQuery(const QString& sql) {
    const QString stripped = SQLStripper::strippingLiteralsAndComments(sql);
    // Both tests are separate substring checks on the whole stripped text; for example,
    // "order\nby" does not count.
    return stripped.contains(QStringLiteral("order by"), Qt::CaseInsensitive) &&
           containsDistanceOperator(stripped);
}

bool VectorQueryInsight::isBadgeableVectorQuery(const QString& sql) {
    if (!isVectorOrderedQuery(sql))
        return false;
    // Trimming and lowering the stripped text lets a leading comment or white space sit before
    // SELECT or WITH.
    const QString start = SQLStripper::strippingLiteralsAndComments(sql).trimmed().toLower();
    return start.startsWith(u"select") || start.startsWith(u"with");
}

QString VectorQueryInsight::explainStatement(const QString& sql) {
    return QStringLiteral("EXPLAIN (FORMAT JSON) ") + sql;
}

VectorQueryInsight::IndexUse VectorQueryInsight::indexUse(const QString& explainJSON) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(explainJSON.toUtf8(), &error);
    // Text that is not valid JSON yields notAVectorPlan, not an error.
    if (error.error != QJsonParseError::NoError)
        return IndexUse::notAVectorPlan();

    QList<QJsonObject> plans;
    if (document.isArray()) {
        const std::optional<QList<QJsonObject>> elements = objects(document.array());
        // One non-object element rejects the whole array, while objects without an object "Plan"
        // are only skipped; a lone object without one leaves plans empty.
        if (!elements)
            return IndexUse::notAVectorPlan();
        for (const QJsonObject& element : *elements) {
            if (element.value(QStringLiteral("Plan")).isObject())
                plans.append(element.value(QStringLiteral("Plan")).toObject());
        }
    } else if (document.isObject() && document.object().value(QStringLiteral("Plan")).isObject()) {
        plans.append(document.object().value(QStringLiteral("Plan")).toObject());
    }
    for (const QJsonObject& plan : plans) {
        if (auto found = scan(plan))
            return *found;
    }
    return IndexUse::notAVectorPlan();
}

QString VectorQueryInsight::sequentialScanHint(const QString& sql) {
    const QString text = SQLStripper::strippingLiteralsAndComments(sql).toLower();
    // The first check that matches decides: a join outranks a WHERE, which outranks a missing
    // LIMIT. " join " needs a space on each side to be seen.
    if (text.contains(QStringLiteral(" join ")))
        return QStringLiteral("Joins prevent vector index scans \u2014 the index serves a single "
                              "relation's ORDER BY.");
    if (hasWord(text, QStringLiteral("where")))
        return QStringLiteral(
            "A WHERE filter can make the planner sort a filtered scan instead of walking the "
            "index. pgvector 0.8+ can push filters into the index with SET hnsw.iterative_scan = "
            "strict_order.");
    // For example, "select ... order by v <-> $1 limit 5" with no join or where passes every test
    // and gets the operator-class hint.
    if (!hasWord(text, QStringLiteral("limit")))
        return QStringLiteral(
            "Without a LIMIT the planner reads every row anyway, so the index cannot help.");
    return QStringLiteral("No index with a matching operator class serves this ORDER BY \u2014 "
                          "check that the index's operator class matches the distance operator.");
}

} // namespace vorn
