#include "app/shell/Features.h"

#include "app/assistant/AssistantFeature.h"
#include "app/diagram/DiagramFeature.h"
#include "app/mcp/MCPFeature.h"
#include "app/vector/VectorFeature.h"
#include "app/workspace/WorkspaceExtensions.h"

namespace vorn {

void registerFeatures(WorkspaceExtensions& extensions) {
    registerDiagramFeature(extensions);
    registerVectorFeature(extensions);
    registerAssistantFeature(extensions);
    registerMCPFeature(extensions);
}

} // namespace vorn
