#include "app/workspace/WorkspaceScreens.h"

#include "app/activity/ActivityView.h"
#include "app/browse/DataBrowseView.h"
#include "app/diagram/ERDDiagramView.h"
#include "app/structure/ExtensionsView.h"
#include "app/query/QueryView.h"
#include "app/structure/RelationsView.h"
#include "app/structure/StructureView.h"
#include "app/structure/TableInfoView.h"

namespace vorn {

namespace {

// A screen over the selection's structure model; an empty area while there is none.
template <typename View> QWidget* structureScreen(WorkspaceModel& workspace) {
    if (StructureModel* structure = workspace.structure())
        return new View(*structure);
    return new QWidget;
}

bool extensionsSelected(const WorkspaceModel& workspace) {
    const std::optional<SidebarItem>& selected = workspace.selectedSidebarItem();
    return selected && selected->isExtensions();
}

} // namespace

// A new screen registers here: one entry with its tab, icon, selection rule and a factory that
// makes its view (a view of its own files). WorkspaceView and the View menu build from this list.
const QList<WorkspaceScreen>& workspaceScreens() {
    using Selection = WorkspaceScreen::Selection;
    static const QList<WorkspaceScreen> screens{
        {WorkspaceTab::structure, QStringLiteral("tablecells"), Selection::relationOrExtensions,
         [](WorkspaceModel& ws) -> QWidget* {
             if (extensionsSelected(ws))
                 return new ExtensionsView(ws);
             return structureScreen<StructureView>(ws);
         }},
        {WorkspaceTab::data, QStringLiteral("list.bullet.rectangle"),
         Selection::relationOrExtensions,
         [](WorkspaceModel& ws) -> QWidget* {
             if (extensionsSelected(ws))
                 return new ExtensionsView(ws);
             if (DataBrowseModel* data = ws.dataBrowse())
                 return new DataBrowseView(*data);
             return new QWidget; // no model: an empty area, not an error
         }},
        {WorkspaceTab::relations, QStringLiteral("arrow.triangle.branch"), Selection::relation,
         [](WorkspaceModel& ws) { return structureScreen<RelationsView>(ws); }},
        {WorkspaceTab::info, QStringLiteral("info.circle"), Selection::relation,
         [](WorkspaceModel& ws) { return structureScreen<TableInfoView>(ws); }},
        {WorkspaceTab::query, QStringLiteral("terminal"), Selection::none,
         [](WorkspaceModel& ws) -> QWidget* { return new QueryView(ws); }},
        {WorkspaceTab::activity, QStringLiteral("waveform.path.ecg"), Selection::none,
         [](WorkspaceModel& ws) -> QWidget* { return new ActivityView(ws); }},
        {WorkspaceTab::diagram, QStringLiteral("point.3.connected.trianglepath.dotted"),
         Selection::none, [](WorkspaceModel& ws) -> QWidget* { return new ERDDiagramView(ws); }},
    };
    return screens;
}

const WorkspaceScreen& workspaceScreen(WorkspaceTab tab) {
    const QList<WorkspaceScreen>& screens = workspaceScreens();
    for (const WorkspaceScreen& screen : screens)
        if (screen.tab == tab)
            return screen;
    Q_UNREACHABLE(); // every tab is registered: checked by the window's tests
}

} // namespace vorn
