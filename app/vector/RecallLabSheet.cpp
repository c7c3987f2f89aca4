/*
 * Builds the recall lab dialog: k and sample-size choices, Run/Stop and progress above a chart
 * whose x axis is the swept setting. Recall is drawn against a 0–1 left axis; latency is divided
 * by the slowest point so it fits the same 0–1 range, and the right axis only carries millisecond
 * labels. Every state comes from the model: refresh() runs on each changed signal, resyncs every
 * widget and calls refreshChart(), which replaces only the series and labels that differ. The
 * dialog becomes the model's parent, and hiding it other than by minimising cancels a run.
 */
#include "app/vector/RecallLabSheet.h"

#include "app/vector/ToolSheetHeader.h"
#include "app/widgets/ViewStyle.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

const QColor recallColor{0x00, 0x7a, 0xff};
const QColor latencyColor{0xff, 0x95, 0x00};
// Fractions of maxLatency, where the right-axis labels go.
const QList<double> latencyTicks{0, 0.25, 0.5, 0.75, 1.0};
const QList<double> recallTicks{0, 0.2, 0.4, 0.6, 0.8, 1.0};

// Replaces the labels of a category axis; equal labels are told apart by trailing blanks, as the
// axis keys its categories by label.
void setAxisLabels(QCategoryAxis* axis, const QList<double>& values, const QStringList& labels) {
    // Every old category is removed first. labels needs at least as many entries as values. With
    // maxLatency 0.001 all five latency labels read "0.0 ms", and become "0.0 ms", "0.0 ms ", "0.0
    // ms  " and so on.
    for (const QString& label : axis->categoriesLabels())
        axis->remove(label);
    QStringList used;
    for (int i = 0; i < values.size(); ++i) {
        QString label = labels[i];
        while (used.contains(label))
            label += u' ';
        used << label;
        axis->append(label, values[i]);
    }
}

} // namespace

RecallLabSheet::RecallLabSheet(RecallLabModel* model, QWidget* parent)
    : QDialog(parent), model_(model) {
    // Parenting makes the dialog own the model; model_ is a QPointer, so each handler checks it
    // before use.
    model->setParent(this);
    setObjectName(QStringLiteral("recall-lab-sheet"));
    setWindowTitle(tr("Recall lab"));
    setMinimumSize(640, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    ToolSheetHeader header(
        *this, QStringLiteral("recall-lab"),
        tr("Recall lab — %1.%2").arg(model->relation().name, model->vectorColumn().name));
    subtitle_ = header.subtitle;
    header.done->setAutoDefault(false); // Run is the default
    layout->addLayout(header.row);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(16);
    auto* kLabel = new QLabel(tr("k"), this);
    // Each item stores its int as data; refresh() selects by findData.
    k_ = new QComboBox(this);
    k_->setObjectName(QStringLiteral("recall-lab-k"));
    for (const int k : RecallLabModel::kChoices)
        k_->addItem(tr("top %1").arg(k), k);
    kLabel->setBuddy(k_);
    // activated fires only on user choice, so refresh()'s own setCurrentIndex calls do not write
    // back into the model.
    connect(k_, &QComboBox::activated, this, [this] {
        if (model_)
            model_->setK(k_->currentData().toInt());
    });
    auto* kRow = new QHBoxLayout;
    kRow->addWidget(kLabel);
    kRow->addWidget(k_);
    controls->addLayout(kRow);
    auto* samplesLabel = new QLabel(tr("queries"), this);
    samples_ = new QComboBox(this);
    samples_->setObjectName(QStringLiteral("recall-lab-samples"));
    for (const int n : RecallLabModel::sampleSizeChoices)
        samples_->addItem(tr("%1 samples").arg(n), n);
    samplesLabel->setBuddy(samples_);
    connect(samples_, &QComboBox::activated, this, [this] {
        if (model_)
            model_->setSampleSize(samples_->currentData().toInt());
    });
    auto* samplesRow = new QHBoxLayout;
    samplesRow->addWidget(samplesLabel);
    samplesRow->addWidget(samples_);
    controls->addLayout(samplesRow);

    stop_ = new QPushButton(tr("Stop"), this);
    stop_->setObjectName(QStringLiteral("recall-lab-stop"));
    stop_->setAutoDefault(false);
    // Stop only requests cancellation; the run notices it between statements.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (model_)
            model_->cancel();
    });
    controls->addWidget(stop_);
    progress_ = secondaryCaption(this);
    progress_->setObjectName(QStringLiteral("recall-lab-progress"));
    progress_->setTextFormat(Qt::PlainText);
    controls->addWidget(progress_);
    run_ = new QPushButton(tr("Run"), this);
    run_->setObjectName(QStringLiteral("recall-lab-run"));
    run_->setDefault(true);
    // The isRunning check keeps a second run from starting over the first.
    connect(run_, &QPushButton::clicked, this, [this] {
        if (model_ && !model_->isRunning())
            model_->startRun();
    });
    controls->addWidget(run_);
    controls->addStretch(1);
    layout->addLayout(controls);

    error_ = header.error;
    layout->addWidget(error_);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    recallLine_ = new QLineSeries(chart_);
    recallDots_ = new QScatterSeries(chart_);
    latencyLine_ = new QLineSeries(chart_);
    latencyLine_->setName(QStringLiteral("latency"));
    latencyDots_ = new QScatterSeries(chart_);
    for (QLineSeries* line : {recallLine_, latencyLine_}) {
        QPen pen = line->pen();
        pen.setWidthF(2);
        pen.setColor(line == recallLine_ ? recallColor : latencyColor);
        line->setPen(pen);
    }
    for (QScatterSeries* dots : {recallDots_, latencyDots_}) {
        dots->setColor(dots == recallDots_ ? recallColor : latencyColor);
        dots->setBorderColor(dots->color());
        dots->setMarkerSize(7);
    }
    // Recall first, so the legend lists it before latency.
    for (QXYSeries* series :
         std::initializer_list<QXYSeries*>{recallLine_, recallDots_, latencyLine_, latencyDots_})
        chart_->addSeries(series);
    // The dot series share the lines' colours, so their legend entries are hidden and each metric
    // appears once.
    for (QScatterSeries* dots : {recallDots_, latencyDots_})
        for (QLegendMarker* marker : chart_->legend()->markers(dots))
            marker->setVisible(false);

    xAxis_ = new QValueAxis(chart_);
    xAxis_->setLabelFormat(QStringLiteral("%g"));
    chart_->addAxis(xAxis_, Qt::AlignBottom);
    // Labels sit on the tick values rather than between them, so "50%" marks 0.5.
    recallAxis_ = new QCategoryAxis(chart_);
    recallAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    recallAxis_->setRange(0, 1);
    QStringList percents;
    for (const double value : recallTicks)
        percents << percentLabel(value, QLocale());
    setAxisLabels(recallAxis_, recallTicks, percents);
    chart_->addAxis(recallAxis_, Qt::AlignLeft);
    // No series is attached to this axis; its labels are replaced in refreshChart to match the
    // current slowest latency.
    latencyAxis_ = new QCategoryAxis(chart_);
    latencyAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    latencyAxis_->setGridLineVisible(false);
    latencyAxis_->setRange(0, 1);
    chart_->addAxis(latencyAxis_, Qt::AlignRight);
    // All four series use the recall axis; latency was normalised first, so 4 ms with a slowest
    // point of 8 ms is drawn at 0.5, level with the right-hand label "4.0 ms".
    for (QXYSeries* series :
         std::initializer_list<QXYSeries*>{recallLine_, recallDots_, latencyLine_, latencyDots_}) {
        series->attachAxis(xAxis_);
        series->attachAxis(recallAxis_);
    }

    // The placeholder shares the chart's grid cell and lets mouse events pass to the chart under
    // it.
    auto* chartArea = new QWidget(this);
    auto* stack = new QGridLayout(chartArea);
    stack->setContentsMargins(0, 0, 0, 0);
    chartView_ = new QChartView(chart_, chartArea);
    chartView_->setObjectName(QStringLiteral("recall-lab-chart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumHeight(260);
    stack->addWidget(chartView_, 0, 0);
    placeholder_ = new QLabel(chartArea);
    placeholder_->setObjectName(QStringLiteral("recall-lab-placeholder"));
    placeholder_->setWordWrap(true);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setContentsMargins(32, 0, 32, 0);
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(placeholder_, 0, 0, Qt::AlignCenter);
    layout->addWidget(chartArea, 1);

    explanation_ = secondaryCaption(this);
    explanation_->setObjectName(QStringLiteral("recall-lab-explanation"));
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);

    // The initial refresh shows the model's state before any change arrives.
    connect(model, &RecallLabModel::changed, this, &RecallLabSheet::refresh);
    refresh();
}

RecallLabSheet::~RecallLabSheet() = default;

// Points at 2.0 and 3.5 ms give 3.5; no points give 1; all-zero latencies give 0.001, so
// refreshChart never divides by zero.
double RecallLabSheet::maxLatency(const QList<RecallLabModel::SweepPoint>& points) {
    double slowest = 1;
    if (!points.isEmpty()) {
        slowest = points.first().latencyMs;
        for (const RecallLabModel::SweepPoint& point : points)
            slowest = std::max(slowest, point.latencyMs);
    }
    return std::max(slowest, 0.001);
}

QStringList RecallLabSheet::latencyLabels(double maxLatency, const QLocale& locale) {
    QStringList labels;
    for (const double value : latencyTicks) {
        // With maxLatency 2 the labels read 0.0, 0.5, 1.0, 1.5 and 2.0 ms; a NaN tick yields an
        // empty label.
        const double ms = value * maxLatency;
        labels << (std::isnan(ms) ? QString()
                                  : locale.toString(ms, 'f', 1) + QStringLiteral(" ms"));
    }
    return labels;
}

QString RecallLabSheet::percentLabel(double fraction, const QLocale& locale) {
    if (std::isnan(fraction))
        return QString();
    // The fraction is rounded to whole percent first: 0.873 gives 87 and, in an English locale,
    // "87%".
    return locale.toString(std::round(fraction * 100), 'f', 0) + locale.percent();
}

QString RecallLabSheet::subtitle() const {
    const std::optional<RecallLabModel::IndexChoice> index = model_->indexInfo();
    // Empty without an index; refresh() then hides the subtitle.
    if (!index)
        return QString();
    return tr("%1 index · sweeping %2 · recall@%3 over %4 sampled queries")
        .arg(index->method, index->guc)
        .arg(model_->chartK())
        .arg(model_->chartSampleSize());
}

QString RecallLabSheet::recallSeriesName() const {
    return QStringLiteral("recall@%1").arg(model_->chartK());
}

QString RecallLabSheet::placeholderText() const {
    // No placeholder while running or once there are points, even if no index is found.
    if (!model_->points().isEmpty() || model_->isRunning())
        return QString();
    if (model_->indexInfo())
        return tr("Run the sweep to chart recall against latency.");
    return tr("This column has no hnsw or ivfflat index to tune. Create one, then run the sweep.");
}

QString RecallLabSheet::explanationText() const {
    if (model_->points().isEmpty())
        return QString();
    const std::optional<RecallLabModel::IndexChoice> index = model_->indexInfo();
    return tr("Recall rises with %1; latency follows. Pick the smallest value where recall stops "
              "improving, then SET it at the session or database level.")
        .arg(index ? index->guc : tr("the search width"));
}

void RecallLabSheet::refresh() {
    // The model may already be destroyed, in which case nothing is updated.
    if (!model_)
        return;
    const RecallLabModel& model = *model_;
    const QString sub = subtitle();
    subtitle_->setText(sub);
    subtitle_->setVisible(!sub.isEmpty());

    const bool running = model.isRunning();
    // A value missing from the choices gives index -1, which clears the selection.
    k_->setCurrentIndex(k_->findData(model.k()));
    samples_->setCurrentIndex(samples_->findData(model.sampleSize()));
    k_->setEnabled(!running);
    samples_->setEnabled(!running);
    stop_->setVisible(running);
    progress_->setVisible(running);
    progress_->setText(model.progressText());
    run_->setVisible(!running);
    // Run stays disabled while the column has no usable index.
    run_->setEnabled(model.indexInfo().has_value());

    error_->setVisible(model.error().has_value());
    error_->setText(model.error().value_or(QString()));

    refreshChart();
    const QString placeholder = placeholderText();
    placeholder_->setText(placeholder);
    placeholder_->setVisible(!placeholder.isEmpty());
    const QString explanation = explanationText();
    explanation_->setText(explanation);
    explanation_->setVisible(!explanation.isEmpty());
}

// Series and labels are replaced only when they differ, so a change that leaves the points alone,
// such as new progress text, does not rebuild the chart.
void RecallLabSheet::refreshChart() {
    const QList<RecallLabModel::SweepPoint>& points = model_->points();
    const double slowest = maxLatency(points);
    QList<QPointF> recall;
    QList<QPointF> latency;
    for (const RecallLabModel::SweepPoint& point : points) {
        recall << QPointF(point.id, point.recall);
        latency << QPointF(point.id, point.latencyMs / slowest);
    }
    const QString name = recallSeriesName();
    if (recallLine_->name() != name)
        recallLine_->setName(name);
    if (recallLine_->points() != recall) {
        recallLine_->replace(recall);
        recallDots_->replace(recall);
    }
    if (latencyLine_->points() != latency) {
        latencyLine_->replace(latency);
        latencyDots_->replace(latency);
    }
    const QStringList labels = latencyLabels(slowest, QLocale());
    // setAxisLabels may have padded labels with blanks, so they are trimmed before comparing;
    // otherwise duplicate labels would never match and the axis would be rebuilt on every refresh.
    QStringList shown = latencyAxis_->categoriesLabels();
    for (QString& label : shown)
        label = label.trimmed();
    if (shown != labels)
        setAxisLabels(latencyAxis_, latencyTicks, labels);

    // Without points the x axis falls back to 0–1.
    if (points.isEmpty()) {
        xAxis_->setRange(0, 1);
        return;
    }
    const auto [low, high] =
        std::minmax_element(points.begin(), points.end(),
                            [](const RecallLabModel::SweepPoint& a,
                               const RecallLabModel::SweepPoint& b) { return a.id < b.id; });
    double from = low->id;
    double to = high->id;
    // A single point at 40 gives 39–41 before nice numbers are applied.
    if (from == to) { // one point: a little room on each side
        from -= 1;
        to += 1;
    }
    xAxis_->setRange(from, to);
    // Nice numbers may widen the range to round bounds.
    xAxis_->applyNiceNumbers();
}

void RecallLabSheet::hideEvent(QHideEvent* event) {
    // Done, Escape and closing the window all hide the dialog non-spontaneously, so each of them
    // requests a stop.
    if (model_ && !event->spontaneous()) // not when the window is only minimised
        model_->cancel();
    QDialog::hideEvent(event);
}

} // namespace vorn
