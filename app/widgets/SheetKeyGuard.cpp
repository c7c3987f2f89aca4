#include "app/widgets/SheetKeyGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWidget>

namespace vorn {

void SheetKeyGuard::arm(QWidget& window) {
    if (auto* armed = window.findChild<SheetKeyGuard*>(objectNameValue, Qt::FindDirectChildrenOnly))
        armed->extend();
    else
        new SheetKeyGuard(window); // owned by the window; removes itself after the pause
}

SheetKeyGuard::SheetKeyGuard(QWidget& window) : QObject(&window), window_(&window) {
    setObjectName(objectNameValue);
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &QObject::deleteLater);
    // The whole application: a key reaches whichever widget of the window has the focus.
    qApp->installEventFilter(this);
    extend();
}

void SheetKeyGuard::extend() {
    pause_.start(QGuiApplication::styleHints()->keyboardInputInterval());
}

bool SheetKeyGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !window_ || widget->window() != window_->window())
        return false;
    if (!pause_.isActive())
        return false; // the pause is over; the deferred delete has not run yet
    if (type == QEvent::KeyPress)
        extend();
    event->accept();
    return true;
}

} // namespace vorn
