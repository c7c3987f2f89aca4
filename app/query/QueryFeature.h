#pragma once

namespace vorn {

class WorkspaceExtensions;

// The Query screen: the workspace's query tabs with their editors, results and plans.
void registerQueryFeature(WorkspaceExtensions& extensions);

} // namespace vorn
