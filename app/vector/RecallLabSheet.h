#pragma once

#include "app/vector/RecallLabModel.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QChart;
class QChartView;
class QCategoryAxis;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;

namespace vorn {

// Runs the recall lab of one vector column and charts recall@k and latency against the index's
// search setting. It owns its model and reads everything from it; closing it in any way stops a
// run in progress.
class RecallLabSheet : public QDialog {
    Q_OBJECT
public:
    // Takes ownership of the model.
    explicit RecallLabSheet(RecallLabModel* model, QWidget* parent = nullptr);
    ~RecallLabSheet() override;

    RecallLabModel& model() const { return *model_; }

    // The latency the top of the chart stands for: the slowest point, 1 ms without points, and
    // never below 0.001 ms.
    static double maxLatency(const QList<RecallLabModel::SweepPoint>& points);
    // The labels of the latency axis at 0, 0.25, 0.5, 0.75 and 1 of maxLatency: "2.0 ms".
    static QStringList latencyLabels(double maxLatency, const QLocale& locale);
    // The recall axis label of a fraction: "50%" in the locale's own form.
    static QString percentLabel(double fraction, const QLocale& locale);

    QString subtitle() const;
    // The legend's name of the recall series: "recall@10".
    QString recallSeriesName() const;
    QString placeholderText() const; // empty when the chart shows no placeholder
    QString explanationText() const; // empty without points

    QChart* chart() const { return chart_; }
    QLineSeries* recallSeries() const { return recallLine_; }
    QLineSeries* latencySeries() const { return latencyLine_; }
    QCategoryAxis* latencyAxis() const { return latencyAxis_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshChart();

    QPointer<RecallLabModel> model_;
    QLabel* subtitle_ = nullptr;
    QComboBox* k_ = nullptr;
    QComboBox* samples_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* error_ = nullptr;
    QChartView* chartView_ = nullptr;
    QChart* chart_ = nullptr;
    QLineSeries* recallLine_ = nullptr;
    QScatterSeries* recallDots_ = nullptr;
    QLineSeries* latencyLine_ = nullptr;
    QScatterSeries* latencyDots_ = nullptr;
    QValueAxis* xAxis_ = nullptr;
    QCategoryAxis* recallAxis_ = nullptr;
    QCategoryAxis* latencyAxis_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* explanation_ = nullptr;
};

} // namespace vorn
