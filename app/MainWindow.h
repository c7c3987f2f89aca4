#pragma once

#include <QMainWindow>

namespace vorn {

// The root window: the connection screen while no workspace is active, the workspace otherwise.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace vorn
