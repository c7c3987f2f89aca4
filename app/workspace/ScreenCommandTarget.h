#pragma once

class QWidget;

namespace vorn {

// The menu commands a screen carries out itself, on its own content.
enum class ScreenCommand {
    toggleComment,
    zoomIn,
    zoomOut,
    actualSize,
};

// A view that carries out screen commands. The window's commands ask the window's focused widget
// and its parents first, then the screen the window shows; the first target that takes the
// command ends the search. So a command acts only on the window it was issued for.
class ScreenCommandTarget {
public:
    // True when the view carried the command out.
    virtual bool perform(ScreenCommand command) = 0;

    // Asks `from` and its parents up to its window, then `screen`; true when one took it.
    static bool send(ScreenCommand command, QWidget* from, QWidget* screen);

protected:
    ~ScreenCommandTarget() = default;
};

} // namespace vorn
