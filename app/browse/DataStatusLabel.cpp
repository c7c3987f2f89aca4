/*
 * Keeps the status bar's Data summary current: a new selection moves the one model connection to
 * that selection's data model, and any model or screen change re-reads the status text.
 */
#include "app/browse/DataStatusLabel.h"

#include "app/browse/DataBrowseModel.h"
#include "app/workspace/WorkspaceModel.h"

namespace vorn {

DataStatusLabel::DataStatusLabel(WorkspaceModel& workspace, QWidget* parent)
    : QLabel(parent), workspace_(&workspace) {
    setObjectName(QStringLiteral("data-status"));
    setTextFormat(Qt::PlainText);
    connect(&workspace, &WorkspaceModel::selectionChanged, this, &DataStatusLabel::watchModel);
    connect(&workspace, &WorkspaceModel::selectedScreenChanged, this, &DataStatusLabel::refresh);
    watchModel();
}

void DataStatusLabel::watchModel() {
    // The old connection goes first, so at most one model is watched; with no data model the label
    // still refreshes, which hides it.
    disconnect(modelWatch_);
    if (DataBrowseModel* data = workspace_ ? DataBrowseModel::of(*workspace_) : nullptr)
        modelWatch_ = connect(data, &DataBrowseModel::changed, this, &DataStatusLabel::refresh);
    refresh();
}

void DataStatusLabel::refresh() {
    const DataBrowseModel* data = workspace_ ? DataBrowseModel::of(*workspace_) : nullptr;
    const bool shown = data && workspace_->selectedScreen() == WorkspaceScreenID::data();
    setText(shown ? data->statusText() : QString());
    setVisible(shown);
}

} // namespace vorn
