/*
 * Computes a card's size from its row count and its widest text line.
 */
#include "data/diagram/ERDNodeMetrics.h"

#include <algorithm>

namespace vorn::ERDNodeMetrics {

ERDSize size(int columnCount, int footerCount, double maxContentWidth) {
    // Example: content 100 gives 120 after padding, clamped up to 160; content 200 gives 220.
    const double width =
        std::min(maxWidth, std::max(minWidth, maxContentWidth + 2 * horizontalPadding));
    // Example: 3 columns and 1 footer give 4 * 18 + 26 + 6 = 104.
    const double height =
        double(columnCount + footerCount) * rowHeight + headerHeight + bottomPadding;
    return {width, height};
}

} // namespace vorn::ERDNodeMetrics
