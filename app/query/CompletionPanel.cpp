/*
 * Builds the completion popup as a tool-tip style, frameless window holding a single list view.
 * The window and the list both refuse focus, so keystrokes keep going to the editor while the list
 * shows the choices.
 */
#include "app/query/CompletionPanel.h"

#include <QListView>
#include <QVBoxLayout>

namespace vorn {

CompletionPanel::CompletionPanel(QWidget* parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      list_(new QListView(this)) {
    // Together with WindowDoesNotAcceptFocus, this keeps the editor's window active when the panel
    // appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setObjectName(QStringLiteral("completion-panel"));
    list_->setObjectName(QStringLiteral("completion-popup"));
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // At most one row is the current choice.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Uniform item sizes let the view skip measuring each row.
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette palette = list_->palette();
    // The selected row looks active although the panel never is.
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list_->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    // 2 and 5 points from the panel's edges, the frame's line included.
    layout->setContentsMargins(1, 4, 1, 4);
    layout->addWidget(list_);
}

} // namespace vorn
