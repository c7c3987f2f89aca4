#pragma once

#include "app/ConnectionView.h"

#include <QStackedWidget>

namespace vorn {

class AppModel;

// The main window's content: the connection screen while no workspace is active.
class RootWindowView : public QStackedWidget {
    Q_OBJECT
public:
    RootWindowView(AppModel& app, ConnectionActions actions, QWidget* parent = nullptr);

    ConnectionScreen* connectionScreen() const { return connectionScreen_; }
    // Starts the connection screen afresh (new profile, empty secrets, nothing selected).
    void showConnectionScreen();

private:
    AppModel& app_;
    ConnectionActions actions_;
    ConnectionScreen* connectionScreen_ = nullptr;
};

} // namespace vorn
