#pragma once

namespace vorn {

class WorkspaceExtensions;

// The program's composition root: every feature registers its entry points into the places the
// host screens offer, once at start.
void registerFeatures(WorkspaceExtensions& extensions);

} // namespace vorn
