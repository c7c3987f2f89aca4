#pragma once

#include "app/vector/DistanceHistogramModel.h"

#include <QDialog>
#include <QPointer>

class QChart;
class QChartView;
class QLabel;
class QProgressBar;
class QValueAxis;

namespace vorn {

// The distance histogram of one vector column as a bar chart, with advice on a similarity cutoff.
// It owns its model, measures each time it is shown and stops the measurement when it goes away.
class DistanceHistogramSheet : public QDialog {
    Q_OBJECT
public:
    // Takes ownership of the model.
    explicit DistanceHistogramSheet(DistanceHistogramModel* model, QWidget* parent = nullptr);
    ~DistanceHistogramSheet() override;

    DistanceHistogramModel& model() const { return *model_; }
    QString subtitle() const;
    QChart* chart() const { return chart_; }
    // The label over the chart while there is nothing to show ("No distances sampled.").
    QLabel* placeholder() const { return placeholder_; }
    QLabel* errorLabel() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshChart();
    void addBar(double lower, double upper, int count);

    QPointer<DistanceHistogramModel> model_;
    QLabel* subtitle_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QLabel* error_ = nullptr;
    QChartView* chartView_ = nullptr;
    QChart* chart_ = nullptr;
    QValueAxis* xAxis_ = nullptr;
    QValueAxis* yAxis_ = nullptr;
    QList<DistanceHistogram::Bin> shownBins_;
    QLabel* placeholder_ = nullptr;
};

} // namespace vorn
