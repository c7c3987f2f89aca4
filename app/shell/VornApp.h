#pragma once

#include "app/connection/ConnectionScreen.h"
#include "app/workspace/AppModel.h"
#include "core/TaskOwner.h"

#include <QMainWindow>
#include <chrono>
#include <memory>

class QScrollArea;

namespace vorn {

class CrashReporter;
class PreferencesView;
class RootWindowView;
class TerminationSignals;
class UpdateChecker;
class VornCommands;

// The connection screen's connect and test, carried out by workspaces. `knownHostsFile` is where
// SSH host keys are checked (none: ~/.ssh/known_hosts).
ConnectionActions workspaceConnectionActions(AppModel& app,
                                             std::optional<QString> knownHostsFile = std::nullopt);

// The main window. Closing it quits the application, once the active workspace agreed to lose
// its unsaved work: the windows go, every workspace closes (its transaction rolled back by the
// server as the session ends), and the event loop ends once every database session of the
// process has ended, its thread joined.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // How long a quit waits for the workspaces and their sessions to close before the event loop
    // ends anyway.
    static constexpr std::chrono::milliseconds closeBound{2000};

    explicit MainWindow(AppModel& app);
    ~MainWindow() override;

    // True when the application may quit now; asks the active workspace when there is one.
    [[nodiscard]] QCoro::Task<bool> mayQuit();
    // Quits as an answered Quit does, without asking: no one may be there to answer (the
    // desktop's logout, a termination signal). A question still open is dropped.
    void quitWithoutAsking();

protected:
    // Never closes at once: asks first when work would be lost, then quits as above. Every road
    // that quits comes here: the Quit command, the window's close button, and the application's
    // own quit, which closes the windows first.
    void closeEvent(QCloseEvent* event) override;
    // The first time it shows, the window is kept wholly on its screen, title bar included.
    void showEvent(QShowEvent* event) override;

private:
    enum class QuitStage {
        running,
        asking,  // the quit question is open
        closing, // the windows are gone and the workspaces close
        done,    // the event loop ends
    };
    QCoro::Task<void> quit(bool ask);
    QCoro::Task<void> closeWorkspacesThenQuit();
    // Ends the event loop, once: the workspaces have `closed`, or the bound has passed.
    void endEventLoop(bool closed);

    AppModel& app_;
    QuitStage quitStage_ = QuitStage::running;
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
    // From now on a termination signal (SIGTERM, SIGHUP, SIGINT) quits as an answered Quit does,
    // without asking; one the process was started with ignored stays ignored. The program's own;
    // a process holds one such catcher at a time.
    void quitOnTerminationSignals();

private:
    std::unique_ptr<AppModel> appModel_;
    std::unique_ptr<CrashReporter> crashReporter_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QWidget> sessionLogWindow_;
    std::unique_ptr<QWidget> preferencesWindow_;
    PreferencesView* preferencesView_ = nullptr; // owned by the preferences window
    QScrollArea* preferencesScroll_ = nullptr;   // owned by the preferences window
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::unique_ptr<TerminationSignals> terminationSignals_;
    RootWindowView* rootView_ = nullptr; // owned by the main window
    VornCommands* commands_ = nullptr;   // owned by the main window
};

} // namespace vorn
