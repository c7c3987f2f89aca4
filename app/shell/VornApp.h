#pragma once

#include "app/connection/ConnectionScreen.h"
#include "app/workspace/AppModel.h"
#include "core/TaskOwner.h"

#include <QMainWindow>
#include <memory>

class QScrollArea;

namespace vorn {

class CrashReporter;
class PreferencesView;
class RootWindowView;
class UpdateChecker;
class VornCommands;

// The connection screen's connect and test, carried out by workspaces. `knownHostsFile` is where
// SSH host keys are checked (none: ~/.ssh/known_hosts).
ConnectionActions workspaceConnectionActions(AppModel& app,
                                             std::optional<QString> knownHostsFile = std::nullopt);

// The main window. Closing it quits the application, once the active workspace agreed to lose
// its unsaved work.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppModel& app);
    ~MainWindow() override;

    // True when the application may quit now; asks the active workspace when there is one.
    [[nodiscard]] QCoro::Task<bool> mayQuit();

protected:
    // Quits at once when nothing would be lost; otherwise asks first and quits when told to.
    void closeEvent(QCloseEvent* event) override;
    // The first time it shows, the window is kept wholly on its screen, title bar included.
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> askThenQuit();

    AppModel& app_;
    bool asking_ = false; // the quit question is open
    bool shown_ = false;
    TaskOwner tasks_;
};

// Everything that lives for the whole process: the app model, the main window and the single
// "Session Log" window.
class VornApp {
public:
    // `captureCrashes`: whether this process installs its crash handlers (the program does;
    // tests need not). Crash reports lie in the options' store directory when given.
    explicit VornApp(AppModel::Options options = {}, bool captureCrashes = false);
    ~VornApp();

    AppModel& appModel() { return *appModel_; }
    MainWindow& mainWindow() { return *mainWindow_; }
    RootWindowView& rootView() { return *rootView_; }
    VornCommands& commands() { return *commands_; }
    CrashReporter& crashReporter() { return *crashReporter_; }
    QWidget& sessionLogWindow() { return *sessionLogWindow_; }
    void showSessionLog();
    // The one Preferences window, showing the stored values; it opens wholly on the main window's
    // screen, at most as large as the screen's free area, and scrolls what does not fit.
    QWidget& preferencesWindow() { return *preferencesWindow_; }
    PreferencesView& preferencesView() { return *preferencesView_; }
    void showPreferences();
    // None while no update feed and key are configured.
    UpdateChecker* updateChecker() const { return updateChecker_.get(); }

private:
    std::unique_ptr<AppModel> appModel_;
    std::unique_ptr<CrashReporter> crashReporter_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QWidget> sessionLogWindow_;
    std::unique_ptr<QWidget> preferencesWindow_;
    PreferencesView* preferencesView_ = nullptr; // owned by the preferences window
    QScrollArea* preferencesScroll_ = nullptr;   // owned by the preferences window
    std::unique_ptr<UpdateChecker> updateChecker_;
    RootWindowView* rootView_ = nullptr; // owned by the main window
    VornCommands* commands_ = nullptr;   // owned by the main window
};

} // namespace vorn
