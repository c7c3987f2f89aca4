#include "app/mcp/MCPFeature.h"

#include "app/mcp/MCPServerModel.h"
#include "app/mcp/MCPServerSheet.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"

#include <QPointer>

namespace vorn {

void registerMCPFeature(WorkspaceExtensions& extensions) {
    extensions.featureModels << WorkspaceFeatureModel{
        MCPServerModel::featureName(),
        [](WorkspaceModel& workspace) -> QObject* {
            return new MCPServerModel(&workspace, &workspace);
        },
        // Set at once, so an enable still under way releases what it builds; the endpoint ends
        // while the main session is still open.
        [](QObject* model) -> QCoro::Task<void> {
            QPointer<MCPServerModel> server = qobject_cast<MCPServerModel*>(model);
            if (!server)
                co_return;
            server->setTornDown(true);
            co_await server->teardown();
        }};
    extensions.sidebarMenuItems << SidebarMenuItem{
        QObject::tr("MCP Server…"), QStringLiteral("mcp-menu-item"),
        [](WorkspaceModel& workspace, QWidget* sidebar) {
            // One sheet per sidebar: a second choice brings the open one forward.
            if (auto* shown =
                    sidebar->findChild<MCPServerSheet*>(QString(), Qt::FindDirectChildrenOnly)) {
                shown->raise();
                return;
            }
            // Closing the sheet leaves the endpoint as it is.
            auto* sheet = new MCPServerSheet(*MCPServerModel::of(workspace), sidebar);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        }};
}

} // namespace vorn
