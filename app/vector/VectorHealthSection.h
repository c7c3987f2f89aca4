#pragma once

#include "app/vector/VectorHealthModel.h"
#include "core/TaskOwner.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorn {

// One vector column's part of the Vector tab: header, statistics line, a card per vector index
// with its findings, the no-index warning, the recall check row and the error. Shows the model;
// its buttons start a recall check and stop the model's running work.
class VectorHealthSection : public QWidget {
    Q_OBJECT
public:
    explicit VectorHealthSection(VectorHealthModel& model, QWidget* parent = nullptr);

    VectorHealthModel* model() const { return model_; }
    // "1000 rows · 250 NULL (25.0%) · 75 zero-norm (10.0%) · 3 dims"
    static QString statsLine(const VectorIndexHealth::Stats& stats);

private:
    void refresh();
    void rebuildCards();
    QWidget* card(const VectorHealthModel::IndexReport& report);

    QPointer<VectorHealthModel> model_;
    QProgressBar* loading_;
    QLabel* stats_;
    QLabel* noIndex_;
    QVBoxLayout* cards_;
    QList<VectorHealthModel::IndexReport> shownReports_;
    bool cardsBuilt_ = false;
    QWidget* recallRow_;
    QPushButton* stop_;
    QLabel* progress_;
    QPushButton* check_;
    QLabel* recallResult_;
    QLabel* error_;
    TaskOwner tasks_;
};

} // namespace vorn
