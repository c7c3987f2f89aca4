/*
 * Shows a warning row with the model's last load error and a Retry button. The row follows the
 * model through its changed signal. Retry starts a load owned by tasks_, so the task belongs to
 * the banner, not to whoever clicked.
 */
#include "app/structure/StructureLoadBanner.h"

#include "app/structure/StructureModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/WorkspaceModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vorn {

StructureLoadBanner::StructureLoadBanner(StructureModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("structure-load-error"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        symbolPixmap(QStringLiteral("exclamationmark.triangle"), 16, MarkColor::orange));
    layout->addWidget(icon);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("structure-error-text"));
    text_->setTextFormat(Qt::PlainText); // server messages are not markup
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_, 1);
    retry_ = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), tr("Retry"), this);
    retry_->setObjectName(QStringLiteral("structure-retry"));
    layout->addWidget(retry_);
    connect(retry_, &QPushButton::clicked, this, &StructureLoadBanner::load);
    connect(&model, &StructureModel::changed, this, &StructureLoadBanner::refresh);
    refresh();
}

QString StructureLoadBanner::errorText() const {
    // While the banner is hidden, the label still holds the old message, so the text is returned
    // only while it is shown.
    return isHidden() ? QString() : text_->text();
}

void StructureLoadBanner::load() {
    // A click during a running load does nothing, so repeated clicks never start overlapping
    // loads.
    if (model_ && !model_->isLoading())
        tasks_.start(model_->load());
}

void StructureLoadBanner::refresh() {
    // During a retry the model keeps its old error until the load ends. The isLoading test hides
    // the banner meanwhile.
    const bool failed = model_ && model_->error() && !model_->isLoading();
    if (failed)
        text_->setText(tr("Could not read the structure: %1").arg(*model_->error()));
    setVisible(failed);
}

QString notLoadedText(const StructureModel& model) {
    // While a load runs the text is "loading…"; otherwise it is "not loaded".
    return model.isLoading() ? QObject::tr("loading…") : QObject::tr("not loaded");
}

} // namespace vorn
