#pragma once

namespace vorn {

class WorkspaceExtensions;

// The Data screen, the data model of the selected relation and the page summary in the status
// bar.
void registerBrowseFeature(WorkspaceExtensions& extensions);

} // namespace vorn
