/*
 * Takes the displayed keys minus the present ones under ERDTableKey equality, so a key that
 * differs only in Unicode composition counts as present.
 */
#include "data/diagram/ERDRefreshDiff.h"

namespace vorn::ERDRefreshDiff {

QSet<ERDTableKey> vanished(const QSet<ERDTableKey>& displayed, const QSet<ERDTableKey>& present) {
    QSet<ERDTableKey> result;
    for (const ERDTableKey& key : displayed) {
        if (!present.contains(key))
            result.insert(key);
    }
    return result;
}

} // namespace vorn::ERDRefreshDiff
