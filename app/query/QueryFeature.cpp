/*
 * Registers the Query screen with the workspace extensions: a screen entry with no selection kind
 * whose make callback builds a new QueryView for the given workspace model.
 */
#include "app/query/QueryFeature.h"

#include "app/query/QueryView.h"
#include "app/workspace/WorkspaceExtensions.h"

namespace vorn {

void registerQueryFeature(WorkspaceExtensions& extensions) {
    extensions.screens << WorkspaceScreen{
        .id = WorkspaceScreenID::query(),
        .title = QStringLiteral("Query"),
        .symbol = QStringLiteral("terminal"),
        .order = 50,
        .selection = WorkspaceScreen::Selection::none,
        .make = [](WorkspaceModel& workspace) -> QWidget* { return new QueryView(workspace); },
    };
}

} // namespace vorn
