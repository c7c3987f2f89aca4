/*
 * Derives a foreign key's crow's-foot cardinality from its catalog record, turns it into the marks
 * drawn at the edge ends, and hashes both from the same fields their defaulted equality compares.
 */
#include "data/diagram/ERDCardinality.h"

#include <QHash>

namespace vorn {

ERDCardinality ERDCardinality::derive(const ForeignKeyInfo& foreignKey) {
    // uniqueCovered selects one-to-one over many-to-one, and referencingNotNull becomes mandatory.
    return foreignKey.uniqueCovered ? oneToOne(foreignKey.referencingNotNull)
                                    : manyToOne(foreignKey.referencingNotNull);
}

// One-to-one draws a tick at the referencing end, otherwise a crow's foot. A circle marks a
// reference that is not mandatory.
ERDEdgeMarkers::ERDEdgeMarkers(const ERDCardinality& cardinality)
    : fromEnd(cardinality.kind == ERDCardinality::Kind::oneToOne ? FromEnd::tick : FromEnd::foot),
      toCircle(!cardinality.mandatory) {}

size_t qHash(const ERDCardinality& cardinality, size_t seed) noexcept {
    return qHashMulti(seed, int(cardinality.kind), cardinality.mandatory);
}

size_t qHash(const ERDEdgeMarkers& markers, size_t seed) noexcept {
    return qHashMulti(seed, int(markers.fromEnd), markers.toCircle);
}

} // namespace vorn
