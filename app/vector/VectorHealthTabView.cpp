/*
 * Builds the Vector tab of the Structure screen: a scroll area whose content column holds one
 * VectorHealthSection per vector column, with a stretch kept at the end. A show event that the
 * window system did not send calls start, which discards the old sections, makes a fresh section
 * and model for each column, and passes guarded pointers to loadInTurn. loadInTurn awaits each
 * model's load in column order. Hiding the tab or destroying the view calls stop, which raises
 * generation_ so the running loop ends before its next column, and cancels every live model.
 */
#include "app/vector/VectorHealthTabView.h"

#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorn {

VectorHealthTabView::VectorHealthTabView(RelationStructure structure,
                                         QList<ColumnInfo> vectorColumns, QWidget* parent)
    : QScrollArea(parent), structure_(std::move(structure)),
      vectorColumns_(std::move(vectorColumns)) {
    setObjectName(QStringLiteral("vector-health"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    content_ = new QWidget(this);
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(16);
    // The stretch always stays last; start inserts sections in front of it so they pack at the
    // top.
    layout_->addStretch(1);
    setWidget(content_);
}

VectorHealthTabView::~VectorHealthTabView() {
    stop();
}

QList<VectorHealthModel*> VectorHealthTabView::models() const {
    QList<VectorHealthModel*> list;
    for (VectorHealthSection* section : sections_)
        if (section->model())
            list << section->model();
    return list;
}

void VectorHealthTabView::start() {
    stop();
    WorkspaceModel* workspace = structure_.workspace;
    if (!workspace)
        return; // the sections stay as they are
    for (VectorHealthSection* section : std::as_const(sections_)) {
        layout_->removeWidget(section);
        section->deleteLater(); // its model goes with it; a suspended load sees it gone
    }
    sections_.clear();
    // Guarded pointers let the loop see a null pointer, not a dangling one, once a section and its
    // model are deleted.
    QList<QPointer<VectorHealthModel>> models;
    for (const ColumnInfo& column : vectorColumns_) {
        auto* section = new VectorHealthSection(
            *new VectorHealthModel(workspace, structure_.relation, column, structure_.indexes),
            content_);
        // Parenting the model to its section ties the model's lifetime to the section's, which the
        // deleteLater above relies on.
        section->model()->setParent(section);
        // count() - 1 is the stretch's index, so sections keep column order: with only the
        // stretch, count() is 1 and the first section goes to index 0.
        layout_->insertWidget(layout_->count() - 1, section);
        sections_ << section;
        models << section->model();
    }
    // stop has just raised generation_, so this loop carries the current value, and any later stop
    // or start ends it.
    tasks_.start(loadInTurn(generation_, std::move(models)));
}

void VectorHealthTabView::stop() {
    ++generation_; // the loop stops before the next column
    for (VectorHealthSection* section : std::as_const(sections_))
        if (section->model())
            section->model()->cancel();
}

QCoro::Task<void> VectorHealthTabView::loadInTurn(quint64 generation,
                                                  QList<QPointer<VectorHealthModel>> models) {
    // Guards the view itself: after an await the view may be destroyed, and generation_ must not
    // be read then.
    QPointer<VectorHealthTabView> self(this);
    for (const QPointer<VectorHealthModel>& model : models) {
        // Checked before each column: a deleted view, a newer generation or a model that is
        // already gone ends the loop.
        if (!self || generation != generation_ || !model)
            co_return;
        // Loads are serial: the next column starts only once this one's load has finished.
        co_await model->load();
    }
}

void VectorHealthTabView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Spontaneous show events come from the window system, such as a minimised window being
    // restored; only an explicit show restarts the load.
    if (!event->spontaneous())
        start();
}

void VectorHealthTabView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // As with showing, a spontaneous hide, such as minimising, leaves the loads running.
    if (!event->spontaneous())
        stop();
}

} // namespace vorn
