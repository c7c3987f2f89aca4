#pragma once

#include "app/AppModel.h"

#include <QMainWindow>
#include <memory>

namespace vorn {

class RootWindowView;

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
