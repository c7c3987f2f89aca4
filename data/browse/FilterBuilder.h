#pragma once

#include "core/Result.h"
#include "data/browse/FilterRule.h"
#include "data/sql/SQLFragment.h"

#include <QList>
#include <QString>

namespace vorn {

// Why a list of filter rules could not become a condition.
struct FilterError {
    enum class Kind {
        emptyValue, // a comparison without a value
        emptyList,  // an in / not in rule whose value holds no element
    };
    Kind kind;
    QString column; // unquoted

    bool operator==(const FilterError&) const = default;

    // The case and its column, e.g. emptyList(column: "tags").
    QString userDescription() const;
};

namespace FilterBuilder {

// The rules joined with AND as one condition without the WHERE keyword. Every value is bound as a
// text parameter; placeholders start at firstParameterIndex and run on across the rules.
Result<SQLFragment, FilterError> whereClause(const QList<FilterRule>& rules,
                                             int firstParameterIndex = 1);

} // namespace FilterBuilder

} // namespace vorn
