/*
 * Keeps one page in the stack: a fresh connection screen while the model has no active workspace,
 * otherwise a view of the active workspace, rebuilt each time the active workspace changes. The
 * window title follows the shown page. On the first show the window offers, once, to export a
 * crash report.
 */
#include "app/shell/RootWindowView.h"

#include "app/shell/CrashReporter.h"

#include "app/shell/DiagnosticExport.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "app/workspace/WorkspaceView.h"
#include "core/AppInfo.h"

#include <QPointer>
#include <QTimer>

namespace vorn {

RootWindowView::RootWindowView(AppModel& app, ConnectionActions actions, QWidget* parent)
    : QStackedWidget(parent), app_(app), actions_(std::move(actions)) {
    connect(&app_, &AppModel::activeWorkspaceChanged, this,
            &RootWindowView::activeWorkspaceChanged);
    // Called once here so the first page exists before the view is shown.
    activeWorkspaceChanged();
}

void RootWindowView::showEvent(QShowEvent* event) {
    QStackedWidget::showEvent(event);
    if (appeared_)
        return;
    appeared_ = true;
    // Once the window is on screen, so the question has something to sit on.
    QTimer::singleShot(0, this, [this] {
        if (!crashReporter_)
            return;
        // The offer task is passed as the argument of a capture-less coroutine, so it lives in
        // that coroutine's frame; tasks_ owns the wrapper, and the offer's bool answer is dropped.
        tasks_.start([](QCoro::Task<bool> offer) -> QCoro::Task<void> {
            co_await std::move(offer);
        }(DiagnosticExport::offerCrashReportExport(*crashReporter_,
                                                   app_.telemetry().crashReportingEnabled(),
                                                   window())));
    });
}

void RootWindowView::clear() {
    for (QWidget* page :
         {static_cast<QWidget*>(connectionScreen_), static_cast<QWidget*>(workspaceView_)}) {
        if (page) {
            // Cuts the title connection, so a page on its way out no longer renames the window.
            disconnect(page, nullptr, this, nullptr);
            removeWidget(page);
            // Deleted later, from the event loop, so a page is not destroyed while a call that
            // came from it may still be running.
            page->deleteLater();
        }
    }
    connectionScreen_ = nullptr;
    workspaceView_ = nullptr;
}

void RootWindowView::showConnectionScreen() {
    clear();
    connectionScreen_ = new ConnectionScreen(app_, actions_, this);
    addWidget(connectionScreen_);
    setCurrentWidget(connectionScreen_);
    window()->setWindowTitle(AppInfo::name());
}

void RootWindowView::activeWorkspaceChanged() {
    WorkspaceModel* workspace = app_.activeWorkspace();
    if (!workspace) {
        showConnectionScreen();
        return;
    }
    clear();
    workspaceView_ = new WorkspaceView(*workspace, this);
    addWidget(workspaceView_);
    setCurrentWidget(workspaceView_);
    // The workspace names the window: its connection and server version.
    window()->setWindowTitle(workspaceView_->windowTitle());
    connect(workspaceView_, &QWidget::windowTitleChanged, this,
            [this](const QString& title) { window()->setWindowTitle(title); });
}

} // namespace vorn
