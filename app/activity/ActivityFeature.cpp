/*
 * Registers the Activity screen with the workspace extensions under a fixed id, title, symbol,
 * sort order 60 and selection mode none. Its factory builds an ActivityView over the given
 * workspace.
 */
#include "app/activity/ActivityFeature.h"

#include "app/activity/ActivityView.h"
#include "app/workspace/WorkspaceExtensions.h"

namespace vorn {

WorkspaceScreenID activityScreen() {
    return WorkspaceScreenID(QStringLiteral("Activity"));
}

void registerActivityFeature(WorkspaceExtensions& extensions) {
    extensions.screens << WorkspaceScreen{
        .id = activityScreen(),
        .title = QStringLiteral("Activity"),
        .symbol = QStringLiteral("waveform.path.ecg"),
        .order = 60,
        .selection = WorkspaceScreen::Selection::none,
        .make = [](WorkspaceModel& workspace) -> QWidget* { return new ActivityView(workspace); },
    };
}

} // namespace vorn
