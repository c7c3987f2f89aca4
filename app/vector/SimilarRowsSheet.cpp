/*
 * Shows a SimilarRowsModel in a dialog. The header holds the title, a caption of vector column and
 * metric, a full-scan warning, the trail and a busy bar; the stacked body shows either the error
 * page or the result grid. Every changed signal from the model calls refresh, which updates the
 * header and rebuilds the grid input only when the columns, rows or vector column differ from what
 * the grid already holds. Runs and hops are started as tasks the sheet owns, and the grid's "Find
 * Similar Rows" action calls hop on the model.
 */
#include "app/vector/SimilarRowsSheet.h"

#include "app/widgets/ResultGridView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "core/SQLIdentifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vorn {

SimilarRowsSheet::SimilarRowsSheet(SimilarRowsModel& model, QWidget* parent)
    : QDialog(parent), model_(&model) {
    setObjectName(QStringLiteral("similar-rows-sheet"));
    setWindowTitle(tr("Similar Rows"));
    setMinimumSize(760, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(
        tr("Similar rows in %1.%2").arg(model.relation().schema, model.relation().name), header);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    titles->addWidget(title);
    auto* captions = new QHBoxLayout;
    captions->setSpacing(8);
    caption_ = new QLabel(header);
    caption_->setObjectName(QStringLiteral("similar-rows-caption"));
    caption_->setFont(captionFont(caption_->font()));
    setTextColor(caption_, palette().color(QPalette::PlaceholderText));
    captions->addWidget(caption_);
    fullScan_ = new SymbolLabel(header);
    fullScan_->setObjectName(QStringLiteral("similar-rows-full-scan"));
    fullScan_->setSymbol(QStringLiteral("exclamationmark.triangle"));
    fullScan_->setText(tr("no vector index \u2014 full scan"));
    fullScan_->setFont(captionFont(font()));
    fullScan_->setColor(MarkColor::orange);
    captions->addWidget(fullScan_);
    trail_ = new QLabel(header);
    trail_->setObjectName(QStringLiteral("similar-rows-trail"));
    trail_->setFont(captionFont(trail_->font()));
    QColor tertiary = palette().color(QPalette::PlaceholderText);
    tertiary.setAlphaF(0.7);
    setTextColor(trail_, tertiary);
    trail_->setWordWrap(false);
    captions->addWidget(trail_, 1);
    titles->addLayout(captions);
    row->addLayout(titles, 1);
    loading_ = new QProgressBar(header);
    loading_->setObjectName(QStringLiteral("similar-rows-loading"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedSize(48, 10);
    row->addWidget(loading_);
    auto* done = new QPushButton(tr("Done"), header);
    done->setObjectName(QStringLiteral("similar-rows-done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
    layout->addWidget(header);
    layout->addWidget(horizontalDivider(this));

    body_ = new QStackedWidget(this);
    auto* errorPage = new QWidget(body_);
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->setContentsMargins(16, 16, 16, 16);
    error_ = new QLabel(errorPage);
    error_->setObjectName(QStringLiteral("similar-rows-error"));
    error_->setWordWrap(true);
    // Selectable so the user can copy the server's message.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(error_, MarkColor::red);
    errorLayout->addWidget(error_);
    errorLayout->addStretch(1);
    // The error page is index 0 and the grid index 1; refresh switches between them by these
    // numbers.
    body_->addWidget(errorPage);
    grid_ = new ResultGridView(body_);
    grid_->setObjectName(QStringLiteral("similar-rows-grid"));
    body_->addWidget(grid_);
    layout->addWidget(body_, 1);

    connect(&model, &SimilarRowsModel::changed, this, &SimilarRowsSheet::refresh);
    // The first refresh shows the model's state before any change arrives.
    refresh();
}

void SimilarRowsSheet::startRun(SimilarRowsModel::SourceValues sourceValues,
                                QString vectorColumnName) {
    // model_ is a QPointer; once the model is deleted, nothing is started.
    if (model_)
        tasks_.start(model_->run(std::move(sourceValues), std::move(vectorColumnName)));
}

// Keeps at most the last four labels. For example, the trail ["id=1", "id=2", "id=3", "id=4",
// "id=5"] has size 5, so mid(1) gives "id=2 → id=3 → id=4 → id=5"; a single label gives an empty
// text.
QString SimilarRowsSheet::trailText(const QStringList& trail) {
    if (trail.size() < 2)
        return {};
    return trail.mid(std::max<qsizetype>(0, trail.size() - 4)).join(QStringLiteral(" \u2192 "));
}

void SimilarRowsSheet::refresh() {
    if (!model_)
        return;
    const SimilarRowsModel& model = *model_;
    caption_->setText(model.vectorColumnName() + QStringLiteral(" \u00b7 ") +
                      rawValue(model.metric()));
    fullScan_->setVisible(!model.isIndexed());
    trail_->setText(trailText(model.trail()));
    trail_->setVisible(model.trail().size() >= 2);
    loading_->setVisible(model.isLoading());
    error_->setText(model.error().value_or(QString()));
    // The model's error decides the page: with an error the grid is hidden and left untouched.
    body_->setCurrentIndex(model.error() ? 0 : 1);
    if (model.error())
        return;

    const ResultGridInput& shown = grid_->input();
    // The model emits changed several times per run (loading, metric, rows), so the grid gets a
    // new input only when what it shows would actually differ.
    if (shown.columns == model.resultColumns() && shown.rows == model.rows() &&
        shown.contextMenuActions &&
        shown.contextMenuActions->vectorColumns == QStringList{model.vectorColumnName()})
        return;
    ResultGridInput input;
    input.columns = model.resultColumns();
    input.rows = model.rows();
    const QStringList keys = model.identity().keyColumns();
    input.keyColumns = QSet<QString>(keys.begin(), keys.end());
    GridContextActions actions;
    actions.qualifiedTableName =
        SQLIdentifier::qualified(model.relation().schema, model.relation().name);
    actions.vectorColumns = {model.vectorColumnName()};
    // The grid keeps this callback, so it checks that the sheet and its model still exist when it
    // fires. The column argument is ignored because hop always uses the walk's current vector
    // column.
    QPointer<SimilarRowsSheet> self(this);
    actions.onFindSimilarRows = [self](int row, const QString&) {
        if (self && self->model_)
            self->tasks_.start(self->model_->hop(row));
    };
    input.contextMenuActions = std::move(actions);
    grid_->setInput(std::move(input));
}

} // namespace vorn
