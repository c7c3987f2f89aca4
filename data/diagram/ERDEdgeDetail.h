#pragma once

#include "core/CatalogRecords.h"

#include <QString>

namespace vorn {

// What the canvas shows while the pointer rests on a foreign-key edge.
namespace ERDEdgeDetail {

// Three lines: the constraint name; "schema.table(cols) → schema.table(cols)";
// "ON DELETE <action> · ON UPDATE <action>". Names are written unquoted, as stored.
QString hoverText(const ForeignKeyInfo& foreignKey);

} // namespace ERDEdgeDetail
} // namespace vorn
