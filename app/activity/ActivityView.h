#pragma once

#include "core/QueryResult.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vorn {

class ActivityModel;
class ResultGridView;
class SymbolLabel;
class WorkspaceModel;

// The Activity screen: the server's client sessions on the shared result grid, refreshed every
// 5 s while shown, with Refresh, Pause, Cancel Query and Terminate Connection… above it and the
// blocking sentence, the last message and the session count below. Each screen makes its own
// monitor, whose side session closes when the screen goes away.
class ActivityView : public QWidget {
    Q_OBJECT
public:
    explicit ActivityView(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~ActivityView() override;

    ActivityModel& model() const { return *model_; }
    ResultGridView* grid() const { return grid_; }
    // The open terminate confirmation, while there is one.
    QMessageBox* terminateDialog() const { return terminateDialog_; }

    // Shows one cell's value read-only (a session's query text, mostly). Set by whoever makes the
    // screen; by default a plain read-only text window.
    std::function<void(const PGValue& value, const std::optional<ResultColumn>& column)> onShowCell;

    // The actions of the buttons and the grid.
    void cancelRows(const QList<int>& rows);
    void cancelSelected();
    void requestTerminate();
    void showCell(int row, int column);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showModel();
    void applySelectionToGrid();

    QPointer<WorkspaceModel> workspace_;
    std::unique_ptr<ActivityModel> model_;
    QPushButton* refresh_ = nullptr;
    QCheckBox* pause_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* terminate_ = nullptr;
    ResultGridView* grid_ = nullptr;
    SymbolLabel* blocking_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* count_ = nullptr;
    QPointer<QMessageBox> terminateDialog_;
    bool applyingInput_ = false; // the grid reports a selection the model already holds
};

} // namespace vorn
