#pragma once

namespace vorn {

class WorkspaceExtensions;

// The agent endpoint's model of each workspace, torn down when the workspace disconnects, and the
// sidebar's "MCP Server…" entry that opens its sheet.
void registerMCPFeature(WorkspaceExtensions& extensions);

} // namespace vorn
