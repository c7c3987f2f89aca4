#pragma once

#include "app/connection/ConnectionScreen.h"
#include "app/workspace/TaskOwner.h"

#include <QStackedWidget>

namespace vorn {

class AppModel;
class WorkspaceView;

// The main window's content: the connection screen while no workspace is active, the active
// workspace's window otherwise.
class RootWindowView : public QStackedWidget {
    Q_OBJECT
public:
    RootWindowView(AppModel& app, ConnectionActions actions, QWidget* parent = nullptr);

    // Null while a workspace shows.
    ConnectionScreen* connectionScreen() const { return connectionScreen_; }
    // Null while the connection screen shows.
    WorkspaceView* workspaceView() const { return workspaceView_; }
    // Starts the connection screen afresh (new profile, empty secrets, nothing selected).
    void showConnectionScreen();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void activeWorkspaceChanged();
    void clear();

    AppModel& app_;
    ConnectionActions actions_;
    ConnectionScreen* connectionScreen_ = nullptr;
    WorkspaceView* workspaceView_ = nullptr;
    bool appeared_ = false;
    TaskOwner tasks_; // the crash report offer
};

} // namespace vorn
