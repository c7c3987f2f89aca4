/*
 * Shows a VectorHealthModel as a fixed set of widgets and redraws them on each changed() signal.
 * The constructor builds every widget once, and refresh() only sets visibility and text. It
 * recreates the index cards only when the model's reports differ from the copy it last drew. Stop
 * calls cancel(), and the check button hands runRecallCheck() to the section's TaskOwner. The
 * model is held through a QPointer, so refresh() and both buttons do nothing once it is gone.
 */
#include "app/vector/VectorHealthSection.h"

#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorn {

namespace {

const QString middleDot = QStringLiteral(" \u00b7 ");

// Bold and 10% larger than the font passed in.
QFont headlineFont(QFont font) {
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    return font;
}

// A wrapping label in the placeholder colour; selectable is set only where the user may want to
// copy the text, such as the statistics line.
QLabel* secondaryLabel(QWidget* parent, bool selectable = false) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    setTextColor(label, QPalette().color(QPalette::PlaceholderText));
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Turns a share from 0 to 1 into a percentage with one decimal: 0.25 gives "25.0%".
QString percent(double share) {
    return QString::asprintf("%.1f%%", share * 100);
}

} // namespace

// Widgets are laid out in a fixed order: header, statistics, no-index warning, cards, recall row,
// error. refresh() decides which of them show.
VectorHealthSection::VectorHealthSection(VectorHealthModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("vector-health-section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(
        model.column().name + QStringLiteral(" \u2014 ") + model.column().typeName, this);
    title->setFont(headlineFont(title->font()));
    header->addWidget(title);
    loading_ = new QProgressBar(this);
    loading_->setObjectName(QStringLiteral("vector-health-loading"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator, with no value to update.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedSize(48, 10);
    header->addWidget(loading_);
    header->addStretch(1);
    layout->addLayout(header);

    stats_ = secondaryLabel(this, true);
    stats_->setObjectName(QStringLiteral("vector-health-stats"));
    layout->addWidget(stats_);
    noIndex_ = secondaryLabel(this);
    noIndex_->setObjectName(QStringLiteral("vector-health-no-index"));
    noIndex_->setText(tr("No hnsw or ivfflat index on this column \u2014 ORDER BY runs an exact "
                         "sequential scan."));
    layout->addWidget(noIndex_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(8);
    layout->addLayout(cards_);

    recallRow_ = new QWidget(this);
    auto* recall = new QHBoxLayout(recallRow_);
    recall->setContentsMargins(0, 0, 0, 0);
    recall->setSpacing(10);
    stop_ = new QPushButton(tr("Stop"), recallRow_);
    stop_->setObjectName(QStringLiteral("vector-recall-stop"));
    stop_->setAutoDefault(false);
    // cancel() stops every running operation of the model, load() as well as the recall check.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (model_)
            model_->cancel();
    });
    recall->addWidget(stop_);
    progress_ = secondaryLabel(recallRow_);
    progress_->setObjectName(QStringLiteral("vector-recall-progress"));
    progress_->setWordWrap(false);
    progress_->setFont(captionFont(progress_->font()));
    recall->addWidget(progress_);
    check_ = new QPushButton(tr("Run Recall Check"), recallRow_);
    check_->setObjectName(QStringLiteral("vector-recall-check"));
    check_->setAutoDefault(false);
    check_->setToolTip(tr("Sampled: ANN top-%1 at the current search setting vs an exact scan "
                          "over %2 sampled query vectors")
                           .arg(VectorHealthModel::recallDepth)
                           .arg(VectorHealthModel::recallSampleSize));
    // The coroutine is handed to tasks_ instead of being awaited inside the click handler.
    connect(check_, &QPushButton::clicked, this, [this] {
        if (model_)
            tasks_.start(model_->runRecallCheck());
    });
    recall->addWidget(check_);
    recallResult_ = new QLabel(recallRow_);
    recallResult_->setObjectName(QStringLiteral("vector-recall-result"));
    recallResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recall->addWidget(recallResult_);
    recall->addStretch(1);
    layout->addWidget(recallRow_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("vector-health-error"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(error_, MarkColor::red);
    layout->addWidget(error_);

    connect(&model, &VectorHealthModel::changed, this, &VectorHealthSection::refresh);
    // Draws the model's current state before any changed() arrives.
    refresh();
}

// The dimensions part is left out unless both bounds are known. Equal bounds print one number ("3
// dims"); otherwise a range such as "3–768 dims" is shown.
QString VectorHealthSection::statsLine(const VectorIndexHealth::Stats& stats) {
    QStringList parts;
    parts << QString::number(stats.totalRows) + QStringLiteral(" rows");
    parts << QString::number(stats.nullCount) + QStringLiteral(" NULL (") +
                 percent(stats.nullRate()) + u')';
    parts << QString::number(stats.zeroNormCount) + QStringLiteral(" zero-norm (") +
                 percent(stats.zeroNormRate()) + u')';
    if (stats.minDims && stats.maxDims)
        parts << (*stats.minDims == *stats.maxDims ? QString::number(*stats.minDims)
                                                   : QString::number(*stats.minDims) + u'\u2013' +
                                                         QString::number(*stats.maxDims)) +
                     QStringLiteral(" dims");
    return parts.join(middleDot);
}

// Runs on every changed(). The recall row appears only when the column has a vector index. While a
// check runs, Stop and the progress text replace the check button.
void VectorHealthSection::refresh() {
    if (!model_)
        return;
    const VectorHealthModel& model = *model_;
    loading_->setVisible(model.isLoading());
    stats_->setVisible(model.stats().has_value());
    if (model.stats())
        stats_->setText(statsLine(*model.stats()));
    const bool hasIndex = !model.vectorIndexes().isEmpty();
    noIndex_->setVisible(!hasIndex);
    // The first call always builds, even for an empty list. After that, only a change in reports
    // rebuilds, so progress updates leave the cards in place.
    if (!cardsBuilt_ || shownReports_ != model.reports())
        rebuildCards();

    recallRow_->setVisible(hasIndex);
    stop_->setVisible(model.isCheckingRecall());
    progress_->setVisible(model.isCheckingRecall());
    progress_->setText(model.progressText());
    check_->setVisible(!model.isCheckingRecall());
    recallResult_->setVisible(model.recallSummary().has_value());
    recallResult_->setText(model.recallSummary().value_or(QString()));
    error_->setVisible(model.error().has_value());
    error_->setText(model.error().value_or(QString()));
}

void VectorHealthSection::rebuildCards() {
    // Taken out of the layout and deleted with deleteLater(), after control returns to the event
    // loop.
    while (QLayoutItem* item = cards_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // Kept for the comparison in refresh().
    shownReports_ = model_->reports();
    cardsBuilt_ = true;
    for (const VectorHealthModel::IndexReport& report : std::as_const(shownReports_))
        cards_->addWidget(card(report));
}

// The stylesheet selector names this frame's object name, so the labels inside keep their own
// style.
QWidget* VectorHealthSection::card(const VectorHealthModel::IndexReport& report) {
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("vector-index-card"));
    frame->setAccessibleName(report.name);
    QColor fill = palette().color(QPalette::Mid);
    // The palette's mid colour at 25% opacity, written as #AARRGGBB.
    fill.setAlphaF(0.25);
    frame->setStyleSheet(QStringLiteral("QFrame#vector-index-card { background: %1; "
                                        "border-radius: 6px; }")
                             .arg(fill.name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* name = new QLabel(report.name, frame);
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    top->addWidget(name);
    auto* badge = new QLabel(report.method.toUpper(), frame);
    badge->setObjectName(QStringLiteral("vector-index-method"));
    badge->setFont(captionFont(badge->font()));
    badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(30, 111, 217, 0.2); "
                                        "border-radius: 7px; padding: 0px 5px; }"));
    top->addWidget(badge);
    auto* size = secondaryLabel(frame);
    size->setWordWrap(false);
    size->setText(report.sizeText);
    top->addWidget(size);
    top->addStretch(1);
    layout->addLayout(top);

    auto* metric = secondaryLabel(frame);
    metric->setObjectName(QStringLiteral("vector-index-metric"));
    metric->setText(report.metricLine);
    layout->addWidget(metric);
    auto* params = secondaryLabel(frame);
    params->setObjectName(QStringLiteral("vector-index-params"));
    // Monospaced so that parameter names and values line up.
    params->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    params->setText(report.paramsLine);
    layout->addWidget(params);
    // Each finding gets its own row with an orange info mark.
    for (const VectorIndexHealth::Finding& finding : report.findings) {
        auto* line = new SymbolLabel(frame);
        line->setObjectName(QStringLiteral("vector-index-finding"));
        line->setSymbol(QStringLiteral("info.circle"));
        line->setText(finding.sentence);
        line->setColor(MarkColor::orange);
        line->setSelectable(true);
        auto* row = new QHBoxLayout;
        row->addWidget(line);
        row->addStretch(1); // the sentence starts beside its mark
        layout->addLayout(row);
    }
    return frame;
}

} // namespace vorn
