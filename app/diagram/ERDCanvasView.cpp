#include "app/diagram/ERDCanvasView.h"

#include "app/diagram/ERDCanvas.h"
#include "app/diagram/ERDViewModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QVBoxLayout>

namespace vorn {

ERDCanvasView::ERDCanvasView(ERDViewModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), canvas_(new ERDCanvas(this)) {
    setObjectName(QStringLiteral("erd-canvas-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas_);
    setFocusProxy(canvas_); // arrow keys and Delete reach the cards
    connectCallbacks();
    // The model signals diagramChanged for the state the canvas shows, never for zoom or pan.
    connect(&model, &ERDViewModel::diagramChanged, this, &ERDCanvasView::scheduleUpdate);
    updateCanvas();
}

void ERDCanvasView::connectCallbacks() {
    // Each callback holds the model weakly: a gesture after the model is gone does nothing.
    QPointer<ERDViewModel> model = model_;
    canvas_->onSelect = [model](const QSet<ERDTableKey>& keys) {
        if (model)
            model->setSelection(keys);
    };
    canvas_->onMoveNode = [model](const ERDTableKey& key, const ERDPoint& origin) {
        if (model)
            model->moveNode(key, origin);
    };
    canvas_->onNudge = [model](double dx, double dy) {
        if (model)
            model->nudgeSelection(dx, dy);
    };
    canvas_->onExpand = [model](const ForeignKeyInfo& foreignKey, const ERDTableKey& from) {
        if (model)
            model->expand(foreignKey, from);
    };
    canvas_->onFocusToggle = [model](const ERDTableKey& key) {
        if (model)
            model->toggleFocus(key);
    };
    canvas_->onBrowseData = [model](const ERDTableKey& key) {
        if (model)
            openTable(model->workspace(), key, false);
    };
    canvas_->onViewStructure = [model](const ERDTableKey& key) {
        if (model)
            openTable(model->workspace(), key, true);
    };
    canvas_->onRemove = [model](const QSet<ERDTableKey>& keys) {
        if (model)
            model->removeNodes(keys);
    };
    canvas_->onViewport = [model](double zoom, const ERDPoint& pan) {
        if (model)
            model->setViewport(zoom, pan);
    };
}

void ERDCanvasView::scheduleUpdate() {
    // One operation may signal several changes; the canvas is fed once, after all of them, when
    // control is back in the event loop. A zoom to fit asked for right after the operation is
    // thereby carried out on the new layout.
    if (updateScheduled_)
        return;
    updateScheduled_ = true;
    QMetaObject::invokeMethod(this, &ERDCanvasView::updateCanvas, Qt::QueuedConnection);
}

void ERDCanvasView::updateCanvas() {
    updateScheduled_ = false;
    if (!model_)
        return;
    const ERDViewModel& model = *model_;
    canvas_->setGraph(model.graph());
    canvas_->setLayout(model.layout());
    canvas_->setEdgeDetails(model.edgeDetails());
    canvas_->setSelection(model.selection());
    canvas_->setPending(model.pendingByKey());
    canvas_->setFocused(model.focus());
    canvas_->setCollapsed(model.collapsedKeys());
    canvas_->setVanished(model.vanishedKeys());
    canvas_->setZoomScale(model.zoom());
    canvas_->setPanOffset(model.pan());
    canvas_->render();
    ++updates_;
    if (canvas_->pendingZoomToFit()) {
        canvas_->setPendingZoomToFit(false);
        canvas_->zoomToFit();
    }
}

void ERDCanvasView::openTable(WorkspaceModel* workspace, const ERDTableKey& key, bool structure) {
    if (!workspace)
        return;
    const std::optional<RelationInfo> relation =
        workspace->relation(RelationID{key.schema(), key.name()});
    if (!relation)
        return; // dropped since the last catalog read: the diagram stays as it is
    // The screen first, then the selection, so the selection loads what that screen shows.
    workspace->setSelectedScreen(structure ? WorkspaceScreenID::structure()
                                           : WorkspaceScreenID::data());
    workspace->select(*relation);
}

} // namespace vorn
