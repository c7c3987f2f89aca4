#pragma once

#include "data/diagram/ERDTableKey.h"

#include <QSet>

namespace vorn {

namespace ERDRefreshDiff {

// The displayed keys whose tables are no longer present after a catalog reload.
QSet<ERDTableKey> vanished(const QSet<ERDTableKey>& displayed, const QSet<ERDTableKey>& present);

} // namespace ERDRefreshDiff
} // namespace vorn
