/*
 * Registers the structure feature with the workspace's extension registry. It adds three screens
 * (Structure, Relations and Info), the Extensions item's content, and a selection model whose
 * make, load and reload create and fill a StructureModel for the selected relation. The screens
 * find that model through StructureModel::of under the same selection name, so they show an empty
 * area until it has been made.
 */
#include "app/structure/StructureFeature.h"

#include "app/structure/ExtensionsView.h"
#include "app/structure/RelationsView.h"
#include "app/structure/StructureModel.h"
#include "app/structure/StructureView.h"
#include "app/structure/TableInfoView.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"

#include <QPointer>

namespace vorn {

namespace {

// A screen over the selection's structure model; an empty area while there is none.
template <typename View> QWidget* structureScreen(WorkspaceModel& workspace) {
    // View must take a StructureModel& in its constructor. Without a model only a bare widget is
    // returned, and the view is not rebuilt from it.
    if (StructureModel* structure = StructureModel::of(workspace))
        return new View(*structure);
    return new QWidget;
}

// A null object or one that is not a StructureModel gives a task that finishes at once without
// loading.
QCoro::Task<void> loadStructure(QObject* model) {
    if (QPointer<StructureModel> structure = qobject_cast<StructureModel*>(model))
        co_await structure->load();
}

} // namespace

WorkspaceScreenID relationsScreen() {
    return WorkspaceScreenID(QStringLiteral("Relations"));
}

WorkspaceScreenID infoScreen() {
    return WorkspaceScreenID(QStringLiteral("Info"));
}

void registerStructureFeature(WorkspaceExtensions& extensions) {
    using Selection = WorkspaceScreen::Selection;
    // Structure is also offered for the extensions selection, while Relations and Info need a
    // relation.
    extensions.screens << WorkspaceScreen{
        .id = WorkspaceScreenID::structure(),
        .title = QStringLiteral("Structure"),
        .symbol = QStringLiteral("tablecells"),
        .order = 10,
        .selection = Selection::relationOrExtensions,
        .make = structureScreen<StructureView>,
    };
    extensions.screens << WorkspaceScreen{
        .id = relationsScreen(),
        .title = QStringLiteral("Relations"),
        .symbol = QStringLiteral("arrow.triangle.branch"),
        .order = 30,
        .selection = Selection::relation,
        .make = structureScreen<RelationsView>,
    };
    extensions.screens << WorkspaceScreen{
        .id = infoScreen(),
        .title = QStringLiteral("Info"),
        .symbol = QStringLiteral("info.circle"),
        .order = 40,
        .selection = Selection::relation,
        .make = structureScreen<TableInfoView>,
    };
    extensions.extensionsContent = [](WorkspaceModel& workspace) -> QWidget* {
        return new ExtensionsView(workspace);
    };

    // Read as soon as the relation is selected: every screen of a relation shows it. After a
    // reconnect it is read again in place.
    WorkspaceSelectionModel structure;
    structure.name = StructureModel::selectionName();
    structure.make = [](WorkspaceModel& workspace, const RelationInfo& relation) -> QObject* {
        // The workspace is both the model's workspace and its parent, so the model is destroyed
        // with the workspace.
        return new StructureModel(&workspace, relation, &workspace);
    };
    // Load and reload share one function, so after a reconnect every stage is read again into the
    // same model.
    structure.load = loadStructure;
    structure.reload = loadStructure;
    extensions.selectionModels << structure;
}

} // namespace vorn
