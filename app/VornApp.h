#pragma once

#include "app/AppModel.h"
#include "app/ConnectionView.h"

#include <QMainWindow>
#include <memory>

namespace vorn {

class RootWindowView;

// The connection screen's connect and test, carried out by workspaces. `knownHostsFile` is where
// SSH host keys are checked (none: ~/.ssh/known_hosts).
ConnectionActions workspaceConnectionActions(AppModel& app,
                                             std::optional<QString> knownHostsFile = std::nullopt);

// Everything that lives for the whole process: the app model and the main window.
class VornApp {
public:
    VornApp();
    ~VornApp();

    AppModel& appModel() { return *appModel_; }
    QMainWindow& mainWindow() { return *mainWindow_; }
    RootWindowView& rootView() { return *rootView_; }

private:
    std::unique_ptr<AppModel> appModel_;
    std::unique_ptr<QMainWindow> mainWindow_;
    RootWindowView* rootView_ = nullptr; // owned by the main window
};

} // namespace vorn
