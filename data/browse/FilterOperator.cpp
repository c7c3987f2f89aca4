/*
 * Maps each filter operator to the label the filter bar shows, and maps a label back to its
 * operator, through one table. The same table sets the order allFilterOperators returns.
 * operatorsFor picks the operators a column's kind offers from fixed lists that are built once, so
 * the references it returns stay valid for the rest of the program.
 */
#include "data/browse/FilterOperator.h"

#include <array>

namespace vorn {

namespace {

using enum FilterOperator;

// One table row: an operator and its label.
struct OperatorLabel {
    FilterOperator op;
    const char16_t* label;
};

// The rows follow the enum's declaration order, which allFilterOperators passes on.
// filterOperatorFromLabel returns the first row whose label matches, so a label repeated here
// would never map back to a later operator.
constexpr std::array<OperatorLabel, 22> kLabels{{
    {equals, u"="},
    {notEquals, u"≠"},
    {greaterThan, u">"},
    {greaterOrEqual, u"≥"},
    {lessThan, u"<"},
    {lessOrEqual, u"≤"},
    {contains, u"contains"},
    {notContains, u"does not contain"},
    {startsWith, u"starts with"},
    {endsWith, u"ends with"},
    {like, u"LIKE"},
    {ilike, u"ILIKE"},
    {regex, u"matches regex"},
    {isNull, u"is NULL"},
    {isNotNull, u"is not NULL"},
    {isTrue, u"is true"},
    {isFalse, u"is false"},
    {inList, u"in"},
    {notInList, u"not in"},
    {arrayContains, u"array contains"},
    {jsonContains, u"@> (JSON contains)"},
    {textSearch, u"full-text search"},
}};

} // namespace

const QList<FilterOperator>& allFilterOperators() {
    // Built on the first call, from the table, in table order.
    static const QList<FilterOperator> all = [] {
        QList<FilterOperator> list;
        for (const auto& entry : kLabels)
            list.append(entry.op);
        return list;
    }();
    return all;
}

QString label(FilterOperator op) {
    for (const auto& entry : kLabels) {
        if (entry.op == op)
            return QString::fromUtf16(entry.label);
    }
    // An operator with no row gets an empty label.
    return {};
}

std::optional<FilterOperator> filterOperatorFromLabel(const QString& text) {
    for (const auto& entry : kLabels) {
        // The comparison is exact, so "like" or "Is NULL" match nothing.
        if (text == QStringView(entry.label))
            return entry.op;
    }
    return std::nullopt;
}

bool needsValue(FilterOperator op) {
    // These four are exactly the operators whose clauses in whereClause bind no value.
    return op != isNull && op != isNotNull && op != isTrue && op != isFalse;
}

const QList<FilterOperator>& operatorsFor(PGTypeKind kind) {
    // Each list's first entry is what a new rule starts with: is true for booleans, @> for JSON,
    // array contains for arrays, full-text search for text search columns, and = for the rest.
    static const QList<FilterOperator> boolean{isTrue, isFalse, isNull, isNotNull};
    static const QList<FilterOperator> numeric{equals,   notEquals,   greaterThan, greaterOrEqual,
                                               lessThan, lessOrEqual, inList,      notInList,
                                               isNull,   isNotNull};
    static const QList<FilterOperator> textual{
        equals, notEquals, contains, notContains, startsWith, endsWith, like,
        ilike,  regex,     inList,   notInList,   isNull,     isNotNull};
    static const QList<FilterOperator> json{jsonContains, contains, notContains, isNull, isNotNull};
    static const QList<FilterOperator> temporal{equals,   notEquals,   greaterThan, greaterOrEqual,
                                                lessThan, lessOrEqual, isNull,      isNotNull};
    static const QList<FilterOperator> array{arrayContains, isNull, isNotNull};
    static const QList<FilterOperator> textSearchOps{textSearch, isNull, isNotNull};
    static const QList<FilterOperator> other{equals, notEquals, isNull, isNotNull};

    switch (kind) {
    case PGTypeKind::boolean:
        return boolean;
    case PGTypeKind::integer:
    case PGTypeKind::floating:
    case PGTypeKind::decimal:
        return numeric;
    case PGTypeKind::text:
    case PGTypeKind::uuid:
    case PGTypeKind::network:
    case PGTypeKind::xml:
    case PGTypeKind::enumerated:
        return textual;
    case PGTypeKind::json:
        return json;
    case PGTypeKind::date:
    case PGTypeKind::time:
    case PGTypeKind::timestamp:
    case PGTypeKind::interval:
        return temporal;
    case PGTypeKind::array:
        return array;
    case PGTypeKind::textsearch:
        return textSearchOps;
    // Kinds not named above, unknown among them, get only equality and the NULL tests.
    default:
        return other;
    }
}

} // namespace vorn
