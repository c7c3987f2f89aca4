#pragma once

#include "app/vector/SimilarRowsModel.h"
#include "core/TaskOwner.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vorn {

class ResultGridView;
class SymbolLabel;

// The rows nearest to a browsed row: the table, vector column and metric, a warning when no
// vector index serves the metric, the trail of source rows, and the rows found with their
// distance in the result grid. "Find Similar Rows" on a result row hops to its neighbours.
class SimilarRowsSheet : public QDialog {
    Q_OBJECT
public:
    explicit SimilarRowsSheet(SimilarRowsModel& model, QWidget* parent = nullptr);

    SimilarRowsModel* model() const { return model_; }
    // Starts a search from a source row in a task of the sheet.
    void startRun(SimilarRowsModel::SourceValues sourceValues, QString vectorColumnName);
    ResultGridView* grid() const { return grid_; }
    // The shown part of the trail: its last four labels joined by arrows; empty below two.
    static QString trailText(const QStringList& trail);

private:
    void refresh();

    QPointer<SimilarRowsModel> model_;
    QLabel* caption_;
    SymbolLabel* fullScan_;
    QLabel* trail_;
    QProgressBar* loading_;
    QStackedWidget* body_;
    QLabel* error_;
    ResultGridView* grid_;
    TaskOwner tasks_;
};

} // namespace vorn
