#pragma once

#include "app/workspace/ScreenCommandTarget.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/TaskOwner.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace vorn {

class AppModel;
class QueryTabModel;
class UpdateChecker;

// The menu commands of the main window: the File, Edit, View, Query and Help items that act on
// the active workspace and its active query tab. The actions' shortcuts work anywhere in the
// window, also while a text editor has the focus. Enabling follows the models' signals.
class VornCommands : public QObject {
    Q_OBJECT
public:
    enum class Item {
        newQueryTab,
        open,
        save,
        saveAs,
        undo,
        redo,
        cut,
        copy,
        paste,
        selectAll,
        find,
        toggleComment,
        preferences,
        zoomIn,
        zoomOut,
        actualSize,
        executeAll,
        executeCurrent,
        cancelQuery,
        explain,
        explainAnalyze,
        assistant,
        beginTransaction,
        commit,
        rollback,
        saveDiagnosticLogs,
        checkForUpdates,
        about,
    };
    static const QList<Item>& allItems();

    // The actions live as long as the window; their shortcuts are window-wide on it.
    VornCommands(AppModel& app, QWidget* window);

    QAction* action(Item item) const { return actions_.value(item); }
    QAction* screenAction(const WorkspaceScreenID& screen) const {
        return screenActions_.value(screen);
    }

    // The menu bar is built around items the caller owns (Quit, the Window menu), in this order:
    //   addFileItems(file menu) then Quit; addEditViewQueryMenus(bar); the Window menu;
    //   addHelpMenu(bar).
    void addFileItems(QMenu* file) const;
    void addEditViewQueryMenus(QMenuBar* bar) const;
    void addHelpMenu(QMenuBar* bar) const;

    // Recomputes every item's enabling from the models; runs on each relevant model signal.
    void updateEnabled();

    // The checker behind "Check for Updates…"; none (no feed or key configured): the item stays
    // disabled.
    void setUpdateChecker(UpdateChecker* checker);

    // The screen the window shows, asked for the screen commands (toggle comment, zoom) when
    // neither the focused widget nor its parents take them. None: only the focus is asked.
    void setCurrentScreen(std::function<QWidget*()> screen) { currentScreen_ = std::move(screen); }

signals:
    void preferencesRequested();

private:
    // What an item's enabling reads: the active workspace and its active query tab.
    struct State {
        const WorkspaceModel* workspace = nullptr;
        const QueryTabModel* tab = nullptr;
        const UpdateChecker* updater = nullptr;
    };
    // One menu command: registered once, in commands().
    struct Command {
        Item item;
        QString title;
        QList<QKeySequence> keys;
        void (VornCommands::*handler)() = nullptr; // none: shown, never enabled
        std::function<bool(const State&)> isEnabled;
        // While disabled for a reason the user can act on: what enables it.
        std::function<QString(const State&)> whyDisabled = {};
    };
    static const QList<Command>& commands();
    static const Command& command(Item item);

    QAction* make(const Command& command);
    void watchActiveWorkspace();
    State state() const;
    bool isEnabled(Item item) const;

    WorkspaceModel* workspace() const;
    QueryTabModel* tab() const;

    void newQueryTab();
    void open();
    void save();
    void saveAs();
    void toggleComment();
    // Hands the command to the window's focused widget or its shown screen, never to another
    // window's: a window's commands act on that window whichever window is active.
    void sendToScreen(ScreenCommand command) const;
    // The standard editing commands act on the focused widget, as its own keys would.
    void sendStandardKey(QKeySequence::StandardKey key);
    void undo() { sendStandardKey(QKeySequence::Undo); }
    void redo() { sendStandardKey(QKeySequence::Redo); }
    void cut() { sendStandardKey(QKeySequence::Cut); }
    void copy() { sendStandardKey(QKeySequence::Copy); }
    void paste() { sendStandardKey(QKeySequence::Paste); }
    void selectAll() { sendStandardKey(QKeySequence::SelectAll); }
    void find() { sendStandardKey(QKeySequence::Find); }
    void zoomIn();
    void zoomOut();
    void actualSize();
    void executeAll();
    void executeCurrent();
    void cancelQuery();
    void explain();
    void explainAnalyze();
    void toggleAssistant();
    void beginTransaction();
    void commit();
    void rollback();
    void saveDiagnosticLogs();
    void checkForUpdates();
    void showPreferences() { emit preferencesRequested(); }
    void about();
    void showScreen(const WorkspaceScreenID& screen);
    // Shows the Query screen, then acts on the active tab, when the item is enabled.
    void onQueryScreen(Item item, void (*act)(QueryTabModel& tab));

    AppModel& app_;
    QPointer<QWidget> window_;
    QMap<Item, QAction*> actions_;                     // children of the window
    QHash<WorkspaceScreenID, QAction*> screenActions_; // children of the window
    QList<QMetaObject::Connection> workspaceConnections_;
    QPointer<UpdateChecker> updater_;
    std::function<QWidget*()> currentScreen_;
    TaskOwner tasks_; // saves and diagnostic log exports
};

} // namespace vorn
