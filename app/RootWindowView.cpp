/*
 * Keeps one connection screen in the stack and replaces it with a new one, built from the same
 * model and actions, on each call.
 */
#include "app/RootWindowView.h"

namespace vorn {

RootWindowView::RootWindowView(AppModel& app, ConnectionActions actions, QWidget* parent)
    : QStackedWidget(parent), app_(app), actions_(std::move(actions)) {
    showConnectionScreen();
}

void RootWindowView::showConnectionScreen() {
    if (connectionScreen_) {
        removeWidget(connectionScreen_);
        // deleteLater defers the delete to the event loop, so this call is safe from inside a
        // handler that the old screen itself is running.
        connectionScreen_->deleteLater();
    }
    connectionScreen_ = new ConnectionScreen(app_, actions_, this);
    addWidget(connectionScreen_);
    setCurrentWidget(connectionScreen_);
}

} // namespace vorn
