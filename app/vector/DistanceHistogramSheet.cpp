/*
 * A dialog that owns its DistanceHistogramModel and draws the model's bins as a Qt Charts chart of
 * filled rectangles. Showing the dialog calls the model's startRun() and hiding it calls cancel();
 * each changed() runs refresh, which updates the subtitle, busy bar, error and placeholder and
 * then refreshChart. refreshChart rebuilds the bars only when the bins differ from those last
 * drawn, kept in shownBins_. addBar draws each bin as an area between two line series.
 */
#include "app/vector/DistanceHistogramSheet.h"

#include "app/vector/ToolSheetHeader.h"
#include "app/widgets/ViewStyle.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace vorn {

namespace {

const QColor barColor{0x00, 0x7a, 0xff};

} // namespace

DistanceHistogramSheet::DistanceHistogramSheet(DistanceHistogramModel* model, QWidget* parent)
    : QDialog(parent), model_(model) {
    // Reparented so the model is destroyed with the dialog.
    model->setParent(this);
    setObjectName(QStringLiteral("distance-histogram-sheet"));
    setWindowTitle(tr("Distance distribution"));
    setMinimumSize(600, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    ToolSheetHeader header(*this, QStringLiteral("distance-histogram"),
                           tr("Distance distribution — %1.%2")
                               .arg(model->relation().name, model->vectorColumn().name));
    subtitle_ = header.subtitle;
    loading_ = new QProgressBar(this);
    loading_->setObjectName(QStringLiteral("distance-histogram-loading"));
    loading_->setRange(0, 0); // busy
    loading_->setTextVisible(false);
    loading_->setFixedWidth(60);
    header.addBeforeDone(loading_);
    // Enter presses the Done button.
    header.done->setDefault(true);
    layout->addLayout(header.row);
    error_ = header.error;
    layout->addWidget(error_);

    chart_ = new QChart;
    chart_->legend()->hide();
    xAxis_ = new QValueAxis(chart_);
    xAxis_->setTitleText(tr("Distance"));
    xAxis_->setLabelFormat(QStringLiteral("%g"));
    chart_->addAxis(xAxis_, Qt::AlignBottom);
    yAxis_ = new QValueAxis(chart_);
    yAxis_->setTitleText(tr("Rows"));
    yAxis_->setLabelFormat(QStringLiteral("%g"));
    chart_->addAxis(yAxis_, Qt::AlignLeft);

    auto* chartArea = new QWidget(this);
    auto* stack = new QGridLayout(chartArea);
    stack->setContentsMargins(0, 0, 0, 0);
    chartView_ = new QChartView(chart_, chartArea);
    chartView_->setObjectName(QStringLiteral("distance-histogram-chart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumHeight(240);
    stack->addWidget(chartView_, 0, 0);
    // The placeholder shares the chart's grid cell; being transparent to the mouse, it leaves
    // events to the chart beneath.
    placeholder_ = new QLabel(tr("No distances sampled."), chartArea);
    placeholder_->setObjectName(QStringLiteral("distance-histogram-placeholder"));
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(placeholder_, 0, 0, Qt::AlignCenter);
    layout->addWidget(chartArea, 1);

    auto* advice = secondaryCaption(this);
    advice->setObjectName(QStringLiteral("distance-histogram-advice"));
    advice->setWordWrap(true);
    advice->setText(tr("Pick similarity thresholds at the left edge of the main mass — a WHERE "
                       "distance < x cutoff should sit in the valley before it."));
    layout->addWidget(advice);

    connect(model, &DistanceHistogramModel::changed, this, &DistanceHistogramSheet::refresh);
    refresh();
}

DistanceHistogramSheet::~DistanceHistogramSheet() = default;

QString DistanceHistogramSheet::subtitle() const {
    // The count is the number of parsed distances, for example 4800 when 200 of 5000 rows could
    // not be read.
    return tr("%1 from a random anchor row to %2 sampled rows")
        .arg(rawValue(model_->metric()))
        .arg(model_->sampleCount());
}

void DistanceHistogramSheet::refresh() {
    if (!model_)
        return;
    subtitle_->setText(subtitle());
    loading_->setVisible(model_->isLoading());
    error_->setVisible(model_->error().has_value());
    error_->setText(model_->error().value_or(QString()));
    // Hidden while loading, so an empty chart during a run shows only the busy bar.
    placeholder_->setVisible(model_->bins().isEmpty() && !model_->isLoading());
    refreshChart();
}

void DistanceHistogramSheet::refreshChart() {
    const QList<DistanceHistogram::Bin>& bins = model_->bins();
    // Equal, non-empty bins skip the rebuild; empty bins always reach the reset below.
    if (bins == shownBins_ && !bins.isEmpty())
        return;
    shownBins_ = bins;
    // removeAllSeries deletes each area series, and its two line series with it, since they are
    // its children.
    chart_->removeAllSeries();
    if (bins.isEmpty()) {
        xAxis_->setRange(0, 1);
        yAxis_->setRange(0, 1);
        return;
    }
    // Starting at 1 keeps the y range from being 0 to 0 when every count is zero.
    int highest = 1;
    for (const DistanceHistogram::Bin& bin : bins)
        highest = std::max(highest, bin.count);
    double from = bins.first().lower;
    double to = bins.last().upper;
    // For example, every distance 0.3 gives a bar from 0.25 to 0.35 and an x range from -0.2 to
    // 0.8 before rounding.
    if (from == to) {
        // Every distance the same: one narrow bar at that distance.
        addBar(bins.first().lower - 0.05, bins.first().upper + 0.05, bins.first().count);
        from -= 0.5;
        to += 0.5;
    } else {
        for (const DistanceHistogram::Bin& bin : bins)
            addBar(bin.lower, bin.upper, bin.count);
    }
    xAxis_->setRange(from, to);
    // Widens the range so the ticks fall on round values.
    xAxis_->applyNiceNumbers();
    yAxis_->setRange(0, highest);
    yAxis_->applyNiceNumbers();
}

void DistanceHistogramSheet::addBar(double lower, double upper, int count) {
    // A rectangle from the bin's lower to its upper bound, up to its count.
    auto* top = new QLineSeries;
    top->append(lower, count);
    top->append(upper, count);
    auto* base = new QLineSeries;
    base->append(lower, 0);
    base->append(upper, 0);
    auto* bar = new QAreaSeries(top, base);
    // Parented to the area series so they are deleted along with it.
    top->setParent(bar);
    base->setParent(bar);
    bar->setColor(barColor);
    // A white border separates neighbouring bars.
    bar->setBorderColor(Qt::white);
    chart_->addSeries(bar);
    // The axes are attached after addSeries, since a series must be in the chart before it takes
    // the chart's axes.
    bar->attachAxis(xAxis_);
    bar->attachAxis(yAxis_);
}

void DistanceHistogramSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a non-spontaneous show (from show() or exec(), not a window-system restore) starts a
    // run, so restoring a minimized sheet does not measure again.
    if (model_ && !event->spontaneous())
        model_->startRun();
}

void DistanceHistogramSheet::hideEvent(QHideEvent* event) {
    // Likewise only a non-spontaneous hide cancels, so minimizing does not stop the run; the
    // cancel is asked for before the base hide runs.
    if (model_ && !event->spontaneous())
        model_->cancel();
    QDialog::hideEvent(event);
}

} // namespace vorn
