/*
 * Creates the app model first, then the main window, with the root view as the window's central
 * widget.
 */
#include "app/VornApp.h"

#include "app/RootWindowView.h"
#include "core/AppInfo.h"

namespace vorn {

VornApp::VornApp() : appModel_(std::make_unique<AppModel>()) {
    mainWindow_ = std::make_unique<QMainWindow>();
    mainWindow_->setWindowTitle(AppInfo::name());
    mainWindow_->setMinimumSize(900, 560);
    rootView_ = new RootWindowView(*appModel_, ConnectionActions{}, mainWindow_.get());
    mainWindow_->setCentralWidget(rootView_);
}

// Members are destroyed in reverse order, so the window and the root view it owns go before the
// app model they refer to.
VornApp::~VornApp() = default;

} // namespace vorn
