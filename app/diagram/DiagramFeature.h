#pragma once

namespace vorn {

class WorkspaceExtensions;

// The Diagram screen, the diagram's model of each workspace and its entry points: "View in
// Diagram" on the Relations screen and "Explore in Diagram" in the sidebar.
void registerDiagramFeature(WorkspaceExtensions& extensions);

} // namespace vorn
