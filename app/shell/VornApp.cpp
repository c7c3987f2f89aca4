#include "app/shell/VornApp.h"

#include "app/assistant/EmbeddingsSettingsSection.h"
#include "app/shell/CrashReporter.h"
#include "app/shell/DialogPrompts.h"
#include "app/shell/Features.h"
#include "app/shell/PreferencesView.h"
#include "app/shell/RootWindowView.h"
#include "app/shell/SessionLogView.h"
#include "app/shell/TerminationSignals.h"
#include "app/shell/UpdateChecker.h"
#include "app/shell/VornCommands.h"
#include "app/workspace/WorkspaceModel.h"
#include "app/workspace/WorkspaceView.h"
#include "core/AppInfo.h"
#include "core/LogCategory.h"
#include "postgres/PostgresSession.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <qcoro/qcorotimer.h>

namespace vorn {

namespace {

// The window manager's frame around a shown window; none before it was first shown.
QMargins decoration(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// The frame a window gets: its own once shown, until then the main window's (the same window
// manager draws both), so a first placement counts the title bar too.
QMargins expectedDecoration(const QWidget& window, const QWidget& parent) {
    const QMargins own = decoration(window);
    return own.isNull() ? decoration(parent) : own;
}

const QScreen* screenOf(const QWidget& parent) {
    return parent.screen() ? parent.screen() : QGuiApplication::primaryScreen();
}

// Centres a secondary window over the main window, as a dialog with a parent opens, kept wholly
// on the main window's screen, title bar included.
void placeOver(QWidget& window, const QWidget& parent) {
    const QMargins frameMargins = expectedDecoration(window, parent);
    QRect frame = QRect(QPoint(), window.size()).marginsAdded(frameMargins);
    frame.moveCenter(parent.frameGeometry().center());
    if (const QScreen* screen = screenOf(parent)) {
        const QRect available = screen->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), available.left(),
                                  std::max(available.left(), available.right() - frame.width())));
        frame.moveTop(std::clamp(frame.top(), available.top(),
                                 std::max(available.top(), available.bottom() - frame.height())));
    }
    window.move(frame.topLeft());
}

// An allowance for the frame the window manager will draw around a window not yet shown: a
// title bar and thin borders.
QMargins frameAllowance(const QWidget& window) {
    const int border = window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return {border, title + border, border, border};
}

// Shrinks and moves a shown window so that it lies wholly on the free area of its screen, frame
// included: a window sized for a larger screen, or saved on one, is never cut at the edges.
void keepOnScreen(QWidget& window) {
    const QScreen* screen = screenOf(window);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = decoration(window);
    const QSize room = (available - frame).size();
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room));
    QRect outer = window.frameGeometry();
    outer.moveLeft(std::clamp(outer.left(), available.left(),
                              std::max(available.left(), available.right() - outer.width() + 1)));
    outer.moveTop(std::clamp(outer.top(), available.top(),
                             std::max(available.top(), available.bottom() - outer.height() + 1)));
    if (outer.topLeft() != window.frameGeometry().topLeft())
        window.move(outer.topLeft());
}

// Sizes the Preferences window to its form, but no larger than the free area of the screen it
// opens on, less its frame: what does not fit scrolls.
void fitToScreen(QWidget& window, QScrollArea& scroll, const QWidget& parent) {
    const QWidget* form = scroll.widget();
    QSize size = form->sizeHint().expandedTo(form->minimumSize()); // its fixed width counts
    const QScreen* screen = screenOf(parent);
    if (!screen) {
        window.resize(size);
        return;
    }
    const QRect available = screen->availableGeometry() - expectedDecoration(window, parent);
    if (size.height() > available.height()) {
        size.setHeight(available.height());
        size.rwidth() += scroll.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &scroll);
    }
    size.setWidth(std::min(size.width(), available.width()));
    window.resize(size);
}

QCoro::Task<std::optional<QString>> testConnection(ConnectionConfig config,
                                                   std::optional<QString> password,
                                                   std::optional<QString> sshSecret,
                                                   std::optional<QString> knownHostsFile) {
    auto made =
        co_await WorkspaceModel::establishSession(config, password, sshSecret, knownHostsFile);
    if (!made)
        co_return QStringLiteral("Failed: ") + WorkspaceModel::describe(made.error());
    const EstablishedSession test = std::move(made).value();
    auto connected = co_await test.session->connect();
    if (!connected) {
        if (test.tunnel)
            co_await test.tunnel->stop();
        co_return QStringLiteral("Failed: ") + WorkspaceModel::describe(connected.error());
    }
    std::optional<QString> outcome;
    const ConnectionStatus status = test.session->status();
    if (status.isConnected() && !status.serverVersion().isEmpty())
        outcome = QStringLiteral("OK — ") + status.serverVersion();
    co_await test.session->disconnect();
    if (test.tunnel)
        co_await test.tunnel->stop();
    co_return outcome;
}

} // namespace

ConnectionActions workspaceConnectionActions(AppModel& app, std::optional<QString> knownHostsFile) {
    QPointer<AppModel> model(&app);
    ConnectionActions actions;
    actions.connect = [model, knownHostsFile](const ConnectionConfig& config,
                                              std::optional<QString> password, auto done) {
        if (!model)
            return;
        model->openWorkspace(
            config, std::move(password),
            [knownHostsFile](WorkspaceModel& workspace) {
                workspace.setKnownHostsFile(knownHostsFile);
            },
            [done = std::move(done)](bool connected, std::optional<QString> error) {
                // A failed connect has closed what it opened.
                done(connected ? std::nullopt
                               : std::optional(error.value_or(QObject::tr("Connection failed."))));
            });
    };
    actions.test = [knownHostsFile](const ConnectionConfig& config, std::optional<QString> password,
                                    std::optional<QString> sshSecret) {
        return testConnection(config, std::move(password), std::move(sshSecret), knownHostsFile);
    };
    return actions;
}

namespace {

const QString windowGeometryKey = QStringLiteral("mainWindowGeometry");
constexpr std::chrono::milliseconds sessionsEndPoll{10};

} // namespace

MainWindow::MainWindow(AppModel& app) : app_(app) {
    setWindowTitle(AppInfo::name());
    // A small screen (1024×768, or a larger one scaled up) holds the whole window with its frame.
    const QSize room = (screenOf(*this)->availableGeometry() - frameAllowance(*this)).size();
    setMinimumSize(QSize(900, 560).boundedTo(room));
    // Where the user left it last time; the first start gets a comfortable default.
    if (!restoreGeometry(QSettings().value(windowGeometryKey).toByteArray()))
        resize(QSize(1100, 720).boundedTo(room));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Once its frame is known.
    QTimer::singleShot(0, this, [this] { keepOnScreen(*this); });
}

MainWindow::~MainWindow() {
    // Kept for the next start however the program ends its run.
    QSettings().setValue(windowGeometryKey, saveGeometry());
}

QCoro::Task<bool> MainWindow::mayQuit() {
    WorkspaceModel* workspace = app_.activeWorkspace();
    if (!workspace)
        co_return true;
    co_return co_await workspace->confirmDiscardUnsavedWork(tr("Quit"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitStage_ == QuitStage::done) {
        event->accept();
        return;
    }
    event->ignore(); // the window goes once the workspaces have closed
    if (quitStage_ == QuitStage::running)
        tasks_.start(quit(true));
}

void MainWindow::quitWithoutAsking() {
    if (quitStage_ == QuitStage::running || quitStage_ == QuitStage::asking)
        tasks_.start(quit(false));
}

QCoro::Task<void> MainWindow::quit(bool ask) {
    QPointer<MainWindow> self(this);
    if (ask) {
        quitStage_ = QuitStage::asking;
        const bool proceed = co_await mayQuit();
        // A quit without a question may have gone ahead meanwhile.
        if (!self || quitStage_ != QuitStage::asking)
            co_return;
        if (!proceed) {
            quitStage_ = QuitStage::running;
            co_return;
        }
    }
    quitStage_ = QuitStage::closing;
    // The user sees the program go at once. The other windows close (a question still open
    // answers no); this one hides, and closes only when the event loop ends.
    // Closing one may delete another (a panel whose waiting task ends with the answer).
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this)
            windows.append(window);
    for (const QPointer<QWidget>& window : std::as_const(windows))
        if (window && window->isVisible())
            window->close();
    hide();
    QTimer::singleShot(closeBound, this, [this] { endEventLoop(false); });
    co_await closeWorkspacesThenQuit();
}

QCoro::Task<void> MainWindow::closeWorkspacesThenQuit() {
    QPointer<MainWindow> self(this);
    co_await app_.closeAllWorkspaces();
    // What still held a session of a closed workspace (a query tab's run, a screen's read) has
    // seen it end and lets go of it within a few turns of the event loop; once the last session
    // is destroyed, no session thread runs any more.
    while (self && PostgresSession::liveSessions() > 0)
        co_await QCoro::sleepFor(sessionsEndPoll);
    if (self)
        endEventLoop(true);
}

void MainWindow::endEventLoop(bool closed) {
    if (quitStage_ != QuitStage::closing)
        return;
    quitStage_ = QuitStage::done;
    if (!closed)
        qCWarning(VornLog::logger(LogCategory::app)).nospace()
            << "quitting with workspaces still closing after " << closeBound.count() << " ms";
    QCoreApplication::exit(0);
}

VornApp::VornApp(AppModel::Options options, bool captureCrashes)
    : crashReporter_(std::make_unique<CrashReporter>(options.storeDirectory)) {
    appModel_ = std::make_unique<AppModel>(std::move(options));
    crashReporter_->startRun(captureCrashes, appModel_->telemetry());
    registerFeatures(appModel_->extensions());
    mainWindow_ = std::make_unique<MainWindow>(*appModel_);
    appModel_->setPrompts(std::make_shared<DialogPrompts>(mainWindow_.get()));
    rootView_ =
        new RootWindowView(*appModel_, workspaceConnectionActions(*appModel_), mainWindow_.get());
    rootView_->setCrashReporter(crashReporter_.get());
    mainWindow_->setCentralWidget(rootView_);

    // One session log window for the whole run; closing it only hides it.
    sessionLogWindow_ = std::make_unique<QWidget>();
    sessionLogWindow_->setObjectName(QStringLiteral("session-log"));
    sessionLogWindow_->setWindowTitle(QObject::tr("Session Log"));
    sessionLogWindow_->resize(560, 400);
    auto* layout = new QVBoxLayout(sessionLogWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SessionLogView(*appModel_));

    // One Preferences window too; every control saves at once, so closing it only hides it.
    preferencesWindow_ = std::make_unique<QWidget>();
    preferencesWindow_->setObjectName(QStringLiteral("preferences-window"));
    preferencesWindow_->setWindowTitle(QObject::tr("Preferences"));
    auto* preferencesLayout = new QVBoxLayout(preferencesWindow_.get());
    preferencesLayout->setContentsMargins(0, 0, 0, 0);
    // The form is taller than small screens: it scrolls where the window cannot show it whole.
    preferencesScroll_ = new QScrollArea;
    preferencesScroll_->setObjectName(QStringLiteral("preferences-scroll"));
    preferencesScroll_->setFrameShape(QFrame::NoFrame);
    preferencesScroll_->setWidgetResizable(true);
    preferencesScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preferencesView_ = new PreferencesView(*appModel_);
    preferencesView_->insertSection(EmbeddingsSettingsSection::title,
                                    new EmbeddingsSettingsSection(appModel_->embeddings()));
    preferencesScroll_->setWidget(preferencesView_);
    preferencesLayout->addWidget(preferencesScroll_);
    auto* closePreferences = new QShortcut(QKeySequence::Cancel, preferencesWindow_.get());
    QObject::connect(closePreferences, &QShortcut::activated, preferencesWindow_.get(),
                     &QWidget::close);

    updateChecker_ = UpdateChecker::fromSettings();

    commands_ = new VornCommands(*appModel_, mainWindow_.get());
    commands_->setUpdateChecker(updateChecker_.get());
    commands_->setCurrentScreen([root = QPointer<RootWindowView>(rootView_)]() -> QWidget* {
        WorkspaceView* view = root ? root->workspaceView() : nullptr;
        return view ? view->currentScreen() : nullptr;
    });
    QObject::connect(commands_, &VornCommands::preferencesRequested, mainWindow_.get(),
                     [this] { showPreferences(); });
    QMenu* file = mainWindow_->menuBar()->addMenu(QObject::tr("&File"));
    commands_->addFileItems(file);
    QAction* quit = file->addAction(QObject::tr("&Quit"), mainWindow_.get(), &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut); // the session log window quits too
    quit->setMenuRole(QAction::QuitRole);
    commands_->addEditViewQueryMenus(mainWindow_->menuBar());
    QMenu* window = mainWindow_->menuBar()->addMenu(QObject::tr("&Window"));
    window->addAction(QObject::tr("Session Log"), mainWindow_.get(), [this] { showSessionLog(); });
    commands_->addHelpMenu(mainWindow_->menuBar());
}

void VornApp::showPreferences() {
    if (!preferencesWindow_->isVisible()) {
        preferencesView_->reload();
        fitToScreen(*preferencesWindow_, *preferencesScroll_, *mainWindow_);
        placeOver(*preferencesWindow_, *mainWindow_);
    }
    preferencesWindow_->show();
    preferencesWindow_->raise();
    preferencesWindow_->activateWindow();
}

void VornApp::showSessionLog() {
    if (!sessionLogWindow_->isVisible())
        placeOver(*sessionLogWindow_, *mainWindow_);
    sessionLogWindow_->show();
    sessionLogWindow_->raise();
    sessionLogWindow_->activateWindow();
}

void VornApp::quitOnTerminationSignals() {
    terminationSignals_ = std::make_unique<TerminationSignals>();
    QObject::connect(terminationSignals_.get(), &TerminationSignals::received, mainWindow_.get(),
                     &MainWindow::quitWithoutAsking);
}

VornApp::~VornApp() = default;

} // namespace vorn
