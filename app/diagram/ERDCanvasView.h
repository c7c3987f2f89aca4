#pragma once

#include "data/diagram/ERDTableKey.h"

#include <QPointer>
#include <QWidget>

namespace vorn {

class ERDCanvas;
class ERDViewModel;
class WorkspaceModel;

// Where the diagram model and the canvas meet: the canvas's gestures become model operations,
// and every change of the model's diagram state is copied into the canvas, which then redraws
// once. Neither side reads the other. Zoom and pan reported by the canvas are written into the
// model without a change signal, so viewport changes never come back as redraws.
class ERDCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit ERDCanvasView(ERDViewModel& model, QWidget* parent = nullptr);

    ERDCanvas* canvas() const { return canvas_; }

    // Copies the model's state into the canvas, redraws it, then carries out a zoom to fit the
    // canvas was asked for, so the fit measures the cards just drawn.
    void updateCanvas();
    // Asks for an update once control is back in the event loop; repeated asks make one.
    void scheduleUpdate();

    // How many times the canvas was fed since it was made (each feed redraws once).
    int updates() const { return updates_; }

    // Opens a diagram table on one of the workspace's screens: Data or Structure. Does nothing
    // when the workspace is gone or its catalog does not list the table.
    static void openTable(WorkspaceModel* workspace, const ERDTableKey& key, bool structure);

private:
    void connectCallbacks();

    QPointer<ERDViewModel> model_;
    ERDCanvas* canvas_;
    int updates_ = 0;
    bool updateScheduled_ = false;
};

} // namespace vorn
