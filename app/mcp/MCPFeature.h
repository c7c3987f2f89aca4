#pragma once

namespace vorn {

class WorkspaceExtensions;

// The agent endpoint's model of each workspace, torn down when the workspace disconnects.
void registerMCPFeature(WorkspaceExtensions& extensions);

} // namespace vorn
