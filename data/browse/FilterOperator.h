#pragma once

#include "core/PGTypeKind.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// The operators of one filter rule row, in the order the filter bar lists them.
enum class FilterOperator {
    equals,
    notEquals,
    greaterThan,
    greaterOrEqual,
    lessThan,
    lessOrEqual,
    contains,
    notContains,
    startsWith,
    endsWith,
    like,
    ilike,
    regex,
    isNull,
    isNotNull,
    isTrue,
    isFalse,
    inList,
    notInList,
    arrayContains,
    jsonContains,
    textSearch,
};

inline size_t qHash(FilterOperator op, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(op), seed);
}

// Every operator, in declaration order.
const QList<FilterOperator>& allFilterOperators();

// The operator's display label, which is also its identity ("=", "≠", "contains", ...).
QString label(FilterOperator op);

// The operator with exactly this label (case-sensitive), if any.
std::optional<FilterOperator> filterOperatorFromLabel(const QString& label);

// False for the operators that ignore the rule's value (is NULL, is not NULL, is true, is false).
bool needsValue(FilterOperator op);

// The operators offered for a column of this kind; the first is a new rule's operator.
const QList<FilterOperator>& operatorsFor(PGTypeKind kind);

} // namespace vorn
