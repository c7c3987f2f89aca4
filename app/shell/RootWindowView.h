#pragma once

#include "app/connection/ConnectionScreen.h"
#include "app/shell/CrashReporter.h"
#include "core/TaskOwner.h"

#include <QPointer>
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
    // The reports whose newest the window offers to save when it first appears after a
    // recovered start; none: nothing is offered.
    void setCrashReporter(CrashReporter* reporter) { crashReporter_ = reporter; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void activeWorkspaceChanged();
    void clear();

    AppModel& app_;
    ConnectionActions actions_;
    ConnectionScreen* connectionScreen_ = nullptr;
    WorkspaceView* workspaceView_ = nullptr;
    QPointer<CrashReporter> crashReporter_;
    bool appeared_ = false;
    TaskOwner tasks_; // the crash report offer
};

} // namespace vorn
