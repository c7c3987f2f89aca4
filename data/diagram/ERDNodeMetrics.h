#pragma once

#include "data/diagram/ERDGeometry.h"

namespace vorn {

// The fixed metrics of a diagram card and the size they give it.
namespace ERDNodeMetrics {

inline constexpr double headerHeight = 26; // the title band
inline constexpr double rowHeight = 18;    // one column row, or one footer line
inline constexpr double horizontalPadding = 10;
inline constexpr double bottomPadding = 6;
inline constexpr double minWidth = 160;
inline constexpr double maxWidth = 340;

// maxContentWidth is the widest text line of the card without padding.
ERDSize size(int columnCount, int footerCount, double maxContentWidth);

} // namespace ERDNodeMetrics
} // namespace vorn
