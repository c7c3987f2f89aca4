/*
 * Holds the diagram canvas's display state: the graph, layout, edge details, selection, pending
 * expansions, focus, collapsed and vanished tables, zoom and pan. The host pushes each piece in
 * through its own setter, and each setter only replaces the stored copy. No setter repaints, so a
 * host that changes several pieces should call render() once at the end. Key presses, generic
 * events and change events are handed on to QWidget so that its default handling still applies.
 */
#include "app/ERDCanvas.h"

#include <QMenu>

namespace vorn {

ERDCanvas::ERDCanvas(QWidget* parent) : QWidget(parent) {
    // The fixed object name lets tests and style sheets find the canvas by name.
    setObjectName(QStringLiteral("erd-canvas"));
}

ERDCanvas::~ERDCanvas() = default;

void ERDCanvas::setGraph(const ERDGraph& graph) {
    graph_ = graph;
}
void ERDCanvas::setLayout(const ERDLayout& layout) {
    layout_ = layout;
}
void ERDCanvas::setEdgeDetails(const QHash<QString, ForeignKeyInfo>& details) {
    edgeDetails_ = details;
}
void ERDCanvas::setSelection(const QSet<ERDTableKey>& selection) {
    selection_ = selection;
}
void ERDCanvas::setPending(const QHash<ERDTableKey, ERDPendingExpansion>& pending) {
    pending_ = pending;
}
void ERDCanvas::setFocused(const std::optional<ERDTableKey>& focused) {
    focused_ = focused;
}
void ERDCanvas::setCollapsed(const QSet<ERDTableKey>& collapsed) {
    collapsed_ = collapsed;
}
void ERDCanvas::setVanished(const QSet<ERDTableKey>& vanished) {
    vanished_ = vanished;
}
void ERDCanvas::setZoomScale(double zoom) {
    zoomScale_ = zoom;
}
void ERDCanvas::setPanOffset(const ERDPoint& pan) {
    panOffset_ = pan;
}
void ERDCanvas::render() {
    // update() only schedules a paint event, and Qt merges several pending requests into one, so
    // calling render() after each setter costs a single repaint.
    update();
}
void ERDCanvas::zoomToFit() {}
void ERDCanvas::setZoom(double, const QPointF&) {}
void ERDCanvas::zoomIn() {}
void ERDCanvas::zoomOut() {}
void ERDCanvas::zoomReset() {}
std::optional<ERDTableKey> ERDCanvas::nodeKey(const QPointF&) const {
    return std::nullopt;
}
QList<ERDCanvas::Affordance> ERDCanvas::affordanceRects(const ERDGraph::Node&) const {
    return {};
}
std::optional<std::pair<ForeignKeyInfo, ERDTableKey>>
ERDCanvas::affordanceHit(const QPointF&) const {
    return std::nullopt;
}
std::optional<QString> ERDCanvas::edgeID(const QPointF&) const {
    return std::nullopt;
}
std::unique_ptr<QMenu> ERDCanvas::contextMenu(const QPointF&) {
    return nullptr;
}
std::optional<QRectF> ERDCanvas::exportContentBox() const {
    return std::nullopt;
}
std::optional<QByteArray> ERDCanvas::pdfData() const {
    return std::nullopt;
}
std::optional<QByteArray> ERDCanvas::pngData(double, double*) const {
    return std::nullopt;
}
// The first argument is not used and the name comes from the extension alone: "png" gives
// "diagram.png" and "pdf" gives "diagram.pdf".
QString ERDCanvas::proposedFileName(const QVariant&, const QString& extension) {
    return QStringLiteral("diagram.") + extension;
}
std::optional<QString> ERDCanvas::writeExport(const QString&, const std::optional<QByteArray>&) {
    return std::nullopt;
}
void ERDCanvas::paintEvent(QPaintEvent*) {}
void ERDCanvas::mousePressEvent(QMouseEvent*) {}
void ERDCanvas::mouseMoveEvent(QMouseEvent*) {}
void ERDCanvas::mouseReleaseEvent(QMouseEvent*) {}
void ERDCanvas::wheelEvent(QWheelEvent*) {}
// Passing the event to QWidget keeps the default handling, which ignores the key so that the
// parent can see it.
void ERDCanvas::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
}
void ERDCanvas::contextMenuEvent(QContextMenuEvent*) {}
void ERDCanvas::leaveEvent(QEvent*) {}
bool ERDCanvas::event(QEvent* event) {
    // Returning QWidget's answer keeps the events this class does not override dispatched to their
    // usual handlers.
    return QWidget::event(event);
}
void ERDCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
}

} // namespace vorn
