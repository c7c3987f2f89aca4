#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vorn {

class AppModel;
class WorkspaceModel;

// The main window's content while a workspace is active: for now its connection state and the
// way back to the connection screen.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    WorkspaceView(AppModel& app, WorkspaceModel& workspace, QWidget* parent = nullptr);

    // Disconnects the workspace and returns to the connection screen.
    void disconnectWorkspace();

private:
    void refresh();

    AppModel& app_;
    QPointer<WorkspaceModel> workspace_;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QPushButton* disconnect_ = nullptr;
};

} // namespace vorn
