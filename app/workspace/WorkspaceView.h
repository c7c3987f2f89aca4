#pragma once

#include "app/workspace/WorkspaceModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QSplitter;
class QVBoxLayout;

namespace vorn {

class SidebarView;
class StatusBar;

// The main window's content while a workspace is active: the sidebar on the left; on the right
// the screen switcher, the chosen screen and the status bar. Its title names the connection and
// the server version; the workspace's last error shows in an "Error" alert.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceView(WorkspaceModel& workspace, QWidget* parent = nullptr);

    // Asks before losing unsaved work, then disconnects and returns to the connection screen.
    void disconnectWorkspace();

    SidebarView* sidebar() const { return sidebar_; }
    StatusBar* statusBar() const { return statusBar_; }
    // The screen shown above the status bar.
    QWidget* currentScreen() const { return screen_; }
    // The "Error" alert while one shows.
    QMessageBox* errorAlert() const { return alert_; }

    // "name — PostgreSQL 15.5": the connection's name with the server version once known.
    static QString titleFor(const WorkspaceModel& workspace);

private:
    // What decides the shown screen; a screen is rebuilt only when this changes.
    struct ScreenKey {
        WorkspaceScreenID screen;
        enum class Content { placeholder, extensions, relation, independent } content;
        quint64 relationSelection = 0; // which selection of a relation the screen shows
        bool operator==(const ScreenKey&) const = default;
    };

    ScreenKey screenKey() const;
    QWidget* makeScreen(const ScreenKey& key) const;
    void updateScreen();
    void updateScreenButtons();
    void updateTitle();
    void updateAlert();

    QPointer<WorkspaceModel> workspace_;
    QSplitter* splitter_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QButtonGroup* screenButtons_ = nullptr;
    QList<WorkspaceScreenID> screenIDs_; // by button id
    QVBoxLayout* screenLayout_ = nullptr;
    QWidget* screen_ = nullptr;
    std::optional<ScreenKey> shownKey_;
    StatusBar* statusBar_ = nullptr;
    QPointer<QMessageBox> alert_;
};

} // namespace vorn
