/*
 * Shows one workspace's connection state as a title, a status line and the last error, with
 * Reconnect and Disconnect buttons. refresh rebuilds every text from the model once at
 * construction and again whenever the model signals a change to its status, its auto-reconnect
 * flag or its last error. The workspace is held by QPointer, so each handler does nothing once it
 * is gone. Disconnect runs the model's disconnect as a detached coroutine and then clears the
 * app's active workspace if it is still this one.
 */
#include "app/WorkspaceView.h"

#include "app/AppModel.h"
#include "app/WorkspaceModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

namespace vorn {

namespace {

// Turns the status kind into one line of text. A lost connection names its reason and says whether
// the automatic reconnect loop is running: reason r gives "Connection lost (r) — reconnecting…" or
// "Connection lost (r)".
QString statusText(const WorkspaceModel& workspace) {
    const ConnectionStatus& status = workspace.status();
    switch (status.kind()) {
    case ConnectionStatus::Kind::connected:
        return QObject::tr("Connected — %1").arg(status.serverVersion());
    case ConnectionStatus::Kind::lost:
        return workspace.isAutoReconnecting()
                   ? QObject::tr("Connection lost (%1) — reconnecting…").arg(status.reason())
                   : QObject::tr("Connection lost (%1)").arg(status.reason());
    case ConnectionStatus::Kind::connecting:
        return QObject::tr("Connecting…");
    case ConnectionStatus::Kind::disconnected:
        // Disconnected falls out of the switch to the text below it, as does any kind the switch
        // does not name.
        break;
    }
    return QObject::tr("Disconnected");
}

} // namespace

WorkspaceView::WorkspaceView(AppModel& app, WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), app_(app), workspace_(&workspace) {
    setObjectName(QStringLiteral("workspace"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel;
    title_->setObjectName(QStringLiteral("workspace-title"));
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("workspace-status"));
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("workspace-error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    reconnect_ = new QPushButton(tr("Reconnect"));
    reconnect_->setObjectName(QStringLiteral("workspace-reconnect"));
    // A zero first delay makes the loop try at once; beginAutoReconnect replaces any loop that is
    // already running.
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (workspace_)
            workspace_->beginAutoReconnect(std::chrono::milliseconds(0));
    });
    disconnect_ = new QPushButton(tr("Disconnect"));
    disconnect_->setObjectName(QStringLiteral("workspace-disconnect"));
    connect(disconnect_, &QPushButton::clicked, this, &WorkspaceView::disconnectWorkspace);

    layout->addWidget(title_);
    layout->addWidget(status_);
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(reconnect_);
    buttons->addWidget(disconnect_);
    layout->addLayout(buttons);
    layout->addStretch();

    // Each of the three signals triggers a full refresh, because these are the only model values
    // the view shows.
    for (auto signal : {&WorkspaceModel::statusChanged, &WorkspaceModel::autoReconnectingChanged,
                        &WorkspaceModel::lastErrorChanged})
        connect(&workspace, signal, this, &WorkspaceView::refresh);
    refresh();
}

void WorkspaceView::refresh() {
    if (!workspace_)
        return;
    const ConnectionConfig& config = workspace_->config();
    // Both names are HTML-escaped because the bold markup makes the label render as rich text, so
    // a '<' in a name would otherwise be read as a tag.
    title_->setText(
        QStringLiteral("<b>%1</b> — %2")
            .arg(config.displayName().toHtmlEscaped(), config.database.toHtmlEscaped()));
    status_->setText(statusText(*workspace_));
    // The manual button shows only for a lost connection with no automatic loop running, so it
    // never starts a loop beside one that is already going.
    reconnect_->setVisible(workspace_->status().kind() == ConnectionStatus::Kind::lost &&
                           !workspace_->isAutoReconnecting());
    error_->setVisible(workspace_->lastError().has_value());
    error_->setText(workspace_->lastError().value_or(QString()));
}

void WorkspaceView::disconnectWorkspace() {
    if (!workspace_)
        return;
    // Disabled first, so clicks made while the await is pending start no second disconnect.
    disconnect_->setEnabled(false);
    // After the await the coroutine checks that the workspace still exists. It then clears the
    // active workspace only if the app has not moved to another workspace in the meantime.
    [](QPointer<WorkspaceModel> workspace, AppModel* app) -> QCoro::Task<void> {
        co_await workspace->disconnect();
        if (workspace && app->activeWorkspace() == workspace)
            app->setActiveWorkspace(nullptr);
    }(workspace_, &app_);
}

} // namespace vorn
