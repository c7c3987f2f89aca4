/*
 * Registers the Data screen, a per-relation selection model and a status bar label. The screen's
 * widget, the model's factory and its load hooks all look up or receive the model when called.
 * loadsOn and needsLoad together put off the first page until the Data screen shows. reload reads
 * again through load(), and both load hooks hold the model in a QPointer across the await.
 */
#include "app/browse/BrowseFeature.h"

#include "app/browse/DataBrowseModel.h"
#include "app/browse/DataBrowseView.h"
#include "app/browse/DataStatusLabel.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"

#include <QPointer>

namespace vorn {

void registerBrowseFeature(WorkspaceExtensions& extensions) {
    extensions.screens << WorkspaceScreen{
        .id = WorkspaceScreenID::data(),
        .title = QStringLiteral("Data"),
        .symbol = QStringLiteral("list.bullet.rectangle"),
        .order = 20,
        .selection = WorkspaceScreen::Selection::relationOrExtensions,
        .make = [](WorkspaceModel& workspace) -> QWidget* {
            // With no data model the screen is a blank widget.
            if (DataBrowseModel* data = DataBrowseModel::of(workspace))
                return new DataBrowseView(*data);
            return new QWidget; // no model: an empty area, not an error
        },
    };

    // The first page is read when the Data screen first shows, not before.
    WorkspaceSelectionModel data;
    data.name = DataBrowseModel::selectionName();
    data.make = [](WorkspaceModel& workspace, const RelationInfo& relation) -> QObject* {
        // The workspace is the QObject parent, so the model lives no longer than its workspace.
        return new DataBrowseModel(&workspace, relation, &workspace);
    };
    data.loadsOn = {WorkspaceScreenID::data()};
    data.needsLoad = [](QObject* model) {
        const auto* browse = qobject_cast<const DataBrowseModel*>(model);
        // Another kind of object, a model that already has rows, or one already loading needs no
        // load.
        return browse && browse->rows().isEmpty() && !browse->isLoading();
    };
    data.load = [](QObject* model) -> QCoro::Task<void> {
        if (QPointer<DataBrowseModel> browse = qobject_cast<DataBrowseModel*>(model))
            co_await browse->loadFirstPage();
    };
    // The data keeps its page.
    data.reload = [](QObject* model) -> QCoro::Task<void> {
        if (QPointer<DataBrowseModel> browse = qobject_cast<DataBrowseModel*>(model))
            co_await browse->load();
    };
    extensions.selectionModels << data;

    extensions.statusBarItems << StatusBarItem{[](WorkspaceModel& workspace, QWidget* parent) {
        // The cast makes the lambda return QWidget*, not DataStatusLabel*.
        return static_cast<QWidget*>(new DataStatusLabel(workspace, parent));
    }};
}

} // namespace vorn
