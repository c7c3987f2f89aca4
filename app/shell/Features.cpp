/*
 * Calls each feature's register function once, in turn, on the one WorkspaceExtensions object
 * passed in. The calls run in the written order, which the note on the structure feature depends
 * on. The program's other registrations continue in the same sequence, so any new feature joins
 * this list.
 */
#include "app/shell/Features.h"

#include "app/activity/ActivityFeature.h"
#include "app/assistant/AssistantFeature.h"
#include "app/browse/BrowseFeature.h"
#include "app/diagram/DiagramFeature.h"
#include "app/mcp/MCPFeature.h"
#include "app/query/QueryFeature.h"
#include "app/structure/StructureFeature.h"
#include "app/vector/VectorFeature.h"
#include "app/workspace/WorkspaceExtensions.h"

namespace vorn {

void registerFeatures(WorkspaceExtensions& extensions) {
    // The structure model loads before the data model of the same selection.
    registerStructureFeature(extensions);
    registerBrowseFeature(extensions);
    registerQueryFeature(extensions);
    registerActivityFeature(extensions);
    registerDiagramFeature(extensions);
    registerVectorFeature(extensions);
    registerAssistantFeature(extensions);
    registerMCPFeature(extensions);
}

} // namespace vorn
