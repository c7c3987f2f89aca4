/*
 * Registers the diagram with a workspace's extension points: a Diagram screen that needs no
 * selection, a diagram model made for each workspace, and the hook that opens a relation's table
 * in the diagram. The screen and the model are created by the factories given here, one of each
 * for each workspace that asks for them.
 */
#include "app/diagram/DiagramFeature.h"

#include "app/diagram/ERDDiagramView.h"
#include "app/diagram/ERDViewModel.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/diagram/ERDTableKey.h"

namespace vorn {

void registerDiagramFeature(WorkspaceExtensions& extensions) {
    // The screen's order value of 70 places it among the other workspace screens by comparing
    // order values.
    extensions.screens << WorkspaceScreen{
        .id = WorkspaceScreenID::diagram(),
        .title = QStringLiteral("Diagram"),
        .symbol = QStringLiteral("point.3.connected.trianglepath.dotted"),
        .order = 70,
        .selection = WorkspaceScreen::Selection::none,
        .make = [](WorkspaceModel& workspace) -> QWidget* { return new ERDDiagramView(workspace); },
    };
    extensions.featureModels << WorkspaceFeatureModel{
        ERDViewModel::featureName(),
        [](WorkspaceModel& workspace) -> QObject* {
            return new ERDViewModel(&workspace, &workspace);
        },
        // The diagram stays; only its running foreign-key load is dropped.
        [](QObject* model) -> QCoro::Task<void> {
            // qobject_cast gives null for any object that is not an ERDViewModel, and that object
            // is left as it is.
            if (auto* diagram = qobject_cast<ERDViewModel*>(model))
                diagram->cancelForeignKeyLoad();
            co_return;
        }};
    extensions.showInDiagram = [](WorkspaceModel& workspace, const RelationInfo& relation) {
        // The table key is built from the relation's schema and name, so the view can find or add
        // that table in this workspace's diagram.
        ERDDiagramView::showTable(workspace, ERDTableKey(relation.schema, relation.name));
    };
}

} // namespace vorn
