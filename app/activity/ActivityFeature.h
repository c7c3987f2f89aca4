#pragma once

#include "app/workspace/WorkspaceScreenID.h"

namespace vorn {

class WorkspaceExtensions;

// The Activity screen: the server activity monitor.
void registerActivityFeature(WorkspaceExtensions& extensions);

WorkspaceScreenID activityScreen();

} // namespace vorn
