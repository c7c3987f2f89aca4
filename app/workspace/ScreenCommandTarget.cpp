/*
 * Sends a screen command up the widget chain from the focused widget to its window, then to the
 * window's screen. The first widget that takes it ends the search.
 */
#include "app/workspace/ScreenCommandTarget.h"

#include <QWidget>

namespace vorn {

namespace {

bool ask(QWidget* widget, ScreenCommand command) {
    auto* target = dynamic_cast<ScreenCommandTarget*>(widget);
    return target && target->perform(command);
}

} // namespace

bool ScreenCommandTarget::send(ScreenCommand command, QWidget* from, QWidget* screen) {
    for (QWidget* widget = from; widget; widget = widget->parentWidget()) {
        if (ask(widget, command))
            return true;
        // Stops at the window, so a parent window's widgets never receive the command.
        if (widget->isWindow())
            break;
    }
    return ask(screen, command);
}

} // namespace vorn
