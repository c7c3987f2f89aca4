#pragma once

#include "app/workspace/WorkspaceModel.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace vorn {

// One screen of the workspace window: its place in the screen switcher and how to build it.
struct WorkspaceScreen {
    // What the screen needs from the sidebar before it can show.
    enum class Selection {
        none,                 // shows whatever the sidebar holds
        relation,             // a relation; the Extensions item keeps the relation chosen before it
        relationOrExtensions, // a relation, or the Extensions item as content of its own
    };

    WorkspaceTab tab;
    QString symbol; // the switcher's icon
    Selection selection = Selection::none;
    // Makes the screen's view for the workspace. Called again whenever the tab, the kind of
    // selection or the selection's structure model changes; the old view is deleted then.
    std::function<QWidget*(WorkspaceModel&)> make;

    QString title() const { return rawValue(tab); }
    bool needsSelection() const { return selection != Selection::none; }
};

// Every workspace screen, in switcher order (the order of allWorkspaceTabs()).
const QList<WorkspaceScreen>& workspaceScreens();
// The registered screen of a tab.
const WorkspaceScreen& workspaceScreen(WorkspaceTab tab);

} // namespace vorn
