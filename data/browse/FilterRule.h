#pragma once

#include "core/PGTypeKind.h"
#include "data/browse/FilterOperator.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

namespace vorn {

// One filter rule row of the Data screen.
struct FilterRule {
    QUuid id;
    QString column;     // unquoted, as the catalog names it
    QString columnType; // the catalog's type name, modifiers included, e.g. numeric(10,2)
    PGTypeKind columnKind = PGTypeKind::unknown;
    FilterOperator op = FilterOperator::equals;
    QString value; // as typed; ignored by operators that need none

    bool operator==(const FilterRule&) const = default;
};

inline size_t qHash(const FilterRule& rule, size_t seed = 0) {
    return qHashMulti(seed, rule.id, rule.column, rule.columnType, rule.columnKind, rule.op,
                      rule.value);
}

} // namespace vorn
