/*
 * Answers the registry's two screen lookups: a copy of the screens sorted by order, and a search
 * by id.
 */
#include "app/workspace/WorkspaceExtensions.h"

#include <algorithm>

namespace vorn {

QList<WorkspaceScreen> WorkspaceExtensions::orderedScreens() const {
    QList<WorkspaceScreen> ordered = screens;
    // A stable sort keeps screens with equal order in registration order.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const WorkspaceScreen& a, const WorkspaceScreen& b) { return a.order < b.order; });
    return ordered;
}

// Returns the first match; the pointer is into `screens`.
const WorkspaceScreen* WorkspaceExtensions::screen(const WorkspaceScreenID& id) const {
    for (const WorkspaceScreen& registered : screens)
        if (registered.id == id)
            return &registered;
    return nullptr;
}

} // namespace vorn
