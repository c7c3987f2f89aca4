/*
 * Builds the bar under the workspace's screens and keeps it in step with the workspace model. Four
 * model signals and a 250 ms countdown timer all lead into refresh, which rereads the connection
 * status, reconnect progress and transaction state and rewrites both badges from scratch. The
 * connection badge shows only while not connected. While the connection is lost, it names the last
 * failed attempt's cause, or else the loss reason, plus the wait before the next attempt. Widgets
 * from registered status bar items are added once, at construction, after a stretch that pushes
 * them to the right. The accessors return what a user would see, and empty text for a hidden
 * badge.
 */
#include "app/workspace/StatusBar.h"

#include "app/widgets/SymbolIcons.h"
#include "app/workspace/WorkspaceModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vorn {
namespace {

// Whole seconds left until `at`, rounded up; 0 once it has passed or when there is none.
qint64 secondsUntil(const std::optional<std::chrono::steady_clock::time_point>& at) {
    // No scheduled attempt reads as nothing to wait for, which refresh treats like a wait that has
    // run out.
    if (!at)
        return 0;
    // Rounding up keeps a wait of 0.2 s showing as 1 s rather than 0. A time already passed gives
    // 0 or a negative count, which is clamped to 0 below.
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(*at - std::chrono::steady_clock::now());
    return std::max<qint64>(0, left.count());
}

} // namespace

StatusBar::StatusBar(WorkspaceModel& workspace, QWidget* parent)
    : QFrame(parent), workspace_(&workspace) {
    setObjectName(QStringLiteral("status-bar"));
    setFrameShape(QFrame::NoFrame);
    // A bar of its own under the screen, however the screen paints itself.
    setStyleSheet(QStringLiteral(
        "#status-bar { border-top: 1px solid palette(mid); background: palette(window); }"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Every label and item gets the same font at 0.9 of the widget's default size (13 pt becomes
    // 11.7 pt). It is set both on the bar and on each child.
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    setFont(caption);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);

    connectionBadge_ = new QWidget(this);
    connectionBadge_->setObjectName(QStringLiteral("connection-badge"));
    auto* badgeLayout = new QHBoxLayout(connectionBadge_);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->setSpacing(8);
    connectionLabel_ = new SymbolLabel(connectionBadge_);
    connectionLabel_->setObjectName(QStringLiteral("connection-status"));
    connectionLabel_->setFont(caption);
    reconnect_ = new QPushButton(tr("Reconnect"), connectionBadge_);
    reconnect_->setObjectName(QStringLiteral("status-reconnect"));
    reconnect_->setFont(caption);
    reconnect_->setAttribute(Qt::WA_MacSmallSize);
    // A manual reconnect starts the model's loop with no delay. The QPointer check covers a click
    // that arrives after the model is gone.
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (workspace_)
            workspace_->beginAutoReconnect(std::chrono::milliseconds(0));
    });
    badgeLayout->addWidget(connectionLabel_);
    badgeLayout->addWidget(reconnect_);
    layout->addWidget(connectionBadge_);

    transactionBadge_ = new SymbolLabel(this);
    transactionBadge_->setObjectName(QStringLiteral("tx-state"));
    transactionBadge_->setFont(caption);
    layout->addWidget(transactionBadge_);
    layout->addStretch(1);

    // Items without a factory, or whose factory returns null, add nothing. The rest sit right of
    // the stretch, in registration order.
    for (const StatusBarItem& item : workspace.extensions().statusBarItems) {
        if (!item.make)
            continue;
        if (QWidget* widget = item.make(workspace, this)) {
            widget->setFont(caption);
            layout->addWidget(widget);
        }
    }

    // Keeps its height while every badge is hidden: the bar is always there.
    setMinimumHeight(reconnect_->sizeHint().height() + 16);

    // Each of these changes can alter what refresh draws, so all four lead to the same full
    // redraw.
    for (auto signal :
         {&WorkspaceModel::statusChanged, &WorkspaceModel::autoReconnectingChanged,
          &WorkspaceModel::reconnectProgressChanged, &WorkspaceModel::transactionStateChanged})
        connect(&workspace, signal, this, &StatusBar::refresh);
    // A quarter-second tick keeps the whole-second countdown within 250 ms of the true wait.
    // Refresh decides when the timer starts and stops.
    countdown_.setInterval(250);
    connect(&countdown_, &QTimer::timeout, this, &StatusBar::refresh);
    // Draws the initial state, since no signal has fired yet.
    refresh();
}

// findChild searches all descendants, so this also finds a label inside an item's widget. isHidden
// reflects only an explicit hide, so the text is readable before the bar itself is shown.
QString StatusBar::itemText(const QString& objectName) const {
    const auto* label = findChild<QLabel*>(objectName);
    return label && !label->isHidden() ? label->text() : QString();
}

QString StatusBar::connectionText() const {
    return connectionBadge_->isHidden() ? QString() : connectionLabel_->text();
}

QString StatusBar::transactionText() const {
    return transactionBadge_->isHidden() ? QString() : transactionBadge_->text();
}

void StatusBar::refresh() {
    // Once the model is destroyed, the bar keeps whatever it last showed.
    if (!workspace_)
        return;
    const ConnectionStatus& status = workspace_->status();
    bool showBadge = true;
    switch (status.kind()) {
    case ConnectionStatus::Kind::connected:
        // The server version is in the window title.
        showBadge = false;
        break;
    case ConnectionStatus::Kind::connecting:
        connectionLabel_->setSymbol(QStringLiteral("circle.dotted"));
        connectionLabel_->setText(tr("Connecting…"));
        connectionLabel_->setColor(QColor());
        break;
    case ConnectionStatus::Kind::disconnected:
        connectionLabel_->setSymbol(QStringLiteral("circle"));
        connectionLabel_->setText(tr("Disconnected"));
        connectionLabel_->setColor(QColor(), true);
        break;
    // Example: lastFailure is "timeout expired", the loop is on, no attempt is running and the
    // next attempt is 2.4 s away. The label then reads "Connection lost — timeout expired —
    // retrying in 3 s". While an attempt runs, or once the wait has run out, it ends in
    // "reconnecting…" instead.
    case ConnectionStatus::Kind::lost: {
        const ReconnectProgress& progress = workspace_->reconnectProgress();
        // Once an attempt has failed, its cause is what the user can act on; the loss itself
        // stays in the tooltip.
        QString text =
            QStringLiteral("Connection lost — ") + progress.lastFailure.value_or(status.reason());
        const qint64 wait = secondsUntil(progress.nextAttempt);
        if (workspace_->isAutoReconnecting()) {
            if (progress.lastFailure && !progress.attemptRunning && wait > 0)
                text += QStringLiteral(" — retrying in %1 s").arg(wait);
            else
                text += QStringLiteral(" — reconnecting…");
        }
        // The tooltip carries the loss reason only when the text shows a failure in its place;
        // otherwise it is cleared.
        connectionLabel_->setToolTip(progress.lastFailure
                                         ? QStringLiteral("Connection lost — ") + status.reason()
                                         : QString());
        connectionLabel_->setSymbol(QStringLiteral("circle.fill"));
        connectionLabel_->setText(text);
        connectionLabel_->setColor(MarkColor::red);
        break;
    }
    }
    connectionBadge_->setVisible(showBadge);
    // The countdown moves on by itself while the loop waits.
    const bool counting = status.kind() == ConnectionStatus::Kind::lost &&
                          workspace_->isAutoReconnecting() &&
                          workspace_->reconnectProgress().nextAttempt.has_value();
    // Refresh is also the timer's slot, so this check keeps each tick from restarting the timer.
    // The timer stops once the loss ends, the loop is cancelled, or no attempt is scheduled.
    if (counting && !countdown_.isActive())
        countdown_.start();
    else if (!counting)
        countdown_.stop();
    // Offered for as long as the connection is lost, also while the loop is already waiting.
    reconnect_->setVisible(status.kind() == ConnectionStatus::Kind::lost);

    // The transaction badge is independent of the connection badge, so both can show at once, such
    // as a lost connection beside a failed transaction.
    switch (workspace_->transactionState()) {
    case TransactionState::idle:
        transactionBadge_->hide();
        break;
    case TransactionState::inTransaction:
        transactionBadge_->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
        transactionBadge_->setText(tr("In transaction"));
        transactionBadge_->setColor(MarkColor::orange);
        transactionBadge_->show();
        break;
    case TransactionState::failed:
        transactionBadge_->setSymbol(QStringLiteral("exclamationmark.triangle"));
        transactionBadge_->setText(tr("Transaction failed — ROLLBACK required"));
        transactionBadge_->setColor(MarkColor::red);
        transactionBadge_->show();
        break;
    }
}

} // namespace vorn
