#pragma once

namespace vorn {

class WorkspaceExtensions;

// The assistant's model of each workspace and its entry point: its side panel in the query tab,
// with the run bar's AI toggle.
void registerAssistantFeature(WorkspaceExtensions& extensions);

} // namespace vorn
