#pragma once

#include "core/CatalogRecords.h"

#include <QHashFunctions>

namespace vorn {

// The crow's-foot cardinality of a foreign key, from its catalog record alone.
struct ERDCardinality {
    enum class Kind {
        oneToOne,  // each referenced row is referenced by at most one row
        manyToOne, // any number of referencing rows may point to one referenced row
    };

    Kind kind = Kind::manyToOne;
    bool mandatory = false; // the referencing columns cannot be NULL

    static ERDCardinality oneToOne(bool mandatory) { return {Kind::oneToOne, mandatory}; }
    static ERDCardinality manyToOne(bool mandatory) { return {Kind::manyToOne, mandatory}; }

    // One-to-one when a unique index covers exactly the referencing columns; mandatory when
    // they are all NOT NULL.
    static ERDCardinality derive(const ForeignKeyInfo& foreignKey);

    bool operator==(const ERDCardinality&) const = default;
};

// The marks at the two ends of a foreign-key edge.
struct ERDEdgeMarkers {
    enum class FromEnd {
        foot, // crow's foot: many
        tick, // a single bar: one
    };

    FromEnd fromEnd = FromEnd::foot;
    bool toCircle = false; // the reference is optional

    ERDEdgeMarkers() = default;
    ERDEdgeMarkers(FromEnd fromEnd, bool toCircle) : fromEnd(fromEnd), toCircle(toCircle) {}
    explicit ERDEdgeMarkers(const ERDCardinality& cardinality);

    bool operator==(const ERDEdgeMarkers&) const = default;
};

size_t qHash(const ERDCardinality& cardinality, size_t seed = 0) noexcept;
size_t qHash(const ERDEdgeMarkers& markers, size_t seed = 0) noexcept;

} // namespace vorn
