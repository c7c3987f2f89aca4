#pragma once

#include "app/workspace/WorkspaceScreenID.h"

namespace vorn {

class WorkspaceExtensions;

// The Structure, Relations and Info screens over the structure model of the selected relation,
// and the Extensions item's content.
void registerStructureFeature(WorkspaceExtensions& extensions);

// The screens only this feature switches to.
WorkspaceScreenID relationsScreen();
WorkspaceScreenID infoScreen();

} // namespace vorn
