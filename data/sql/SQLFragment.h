#pragma once

#include "core/SQLParameters.h"

#include <QString>

namespace vorn {

// SQL text holding placeholders $1, $2, ... and the values bound to them.
struct SQLFragment {
    QString sql;
    SQLParameters parameters;

    bool operator==(const SQLFragment&) const = default;
};

} // namespace vorn
