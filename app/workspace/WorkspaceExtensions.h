#pragma once

#include "app/workspace/WorkspaceScreenID.h"
#include "core/CatalogRecords.h"
#include "data/sql/RowIdentity.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QDialog;
class QObject;
class QWidget;

namespace vorn {

class AppModel;
class WorkspaceModel;

// ---- Screens ----

// One screen of the workspace window: its place in the screen bar and the View menu, and how to
// build it.
struct WorkspaceScreen {
    // What the screen needs from the sidebar before it can show.
    enum class Selection {
        none,                 // shows whatever the sidebar holds
        relation,             // a relation; the Extensions item keeps the relation chosen before it
        relationOrExtensions, // a relation, or the Extensions item's content
    };

    WorkspaceScreenID id;
    QString title;
    QString symbol; // the screen bar's icon
    int order = 0;  // screens show lowest first; Ctrl+1 is the first
    Selection selection = Selection::none;
    // Makes the screen's view for the workspace. Called again whenever the screen, the kind of
    // selection or the selected relation changes; the old view is deleted then.
    std::function<QWidget*(WorkspaceModel&)> make;

    bool needsSelection() const { return selection != Selection::none; }
};

// A model a feature makes for each relation selected in the sidebar; the next selection replaces
// it. Screens find it by name (through the feature's own accessor).
struct WorkspaceSelectionModel {
    QString name;
    // The model of the relation; the workspace becomes its parent.
    std::function<QObject*(WorkspaceModel&, const RelationInfo&)> make;
    // With no screens, the model loads right after its relation is selected; otherwise only while
    // one of them shows (when selected then, or when one is chosen later) and needsLoad says so.
    QList<WorkspaceScreenID> loadsOn;
    std::function<bool(QObject* model)> needsLoad;
    std::function<QCoro::Task<void>(QObject* model)> load;
    // After a reconnect: reads the model again, keeping where the user was.
    std::function<QCoro::Task<void>(QObject* model)> reload;
};

// ---- The window's bars ----

// An item of the status bar, after the connection and transaction badges. The widget keeps
// itself current from the workspace.
struct StatusBarItem {
    std::function<QWidget*(WorkspaceModel&, QWidget* parent)> make;
};

// An entry of the sidebar's options menu, before "Disconnect".
struct SidebarMenuItem {
    QString title;
    QString objectName;
    // `sidebar` is the parent of what the entry opens.
    std::function<void(WorkspaceModel&, QWidget* sidebar)> trigger;
};

// ---- The Data screen ----

// What the Data screen hands a tool when the user picks it: the table it shows, its page and the
// screen itself as the parent of the tool's sheet.
class DataScreenContext {
public:
    virtual ~DataScreenContext() = default;

    virtual WorkspaceModel* workspace() const = 0;
    virtual RelationInfo relation() const = 0;
    virtual QList<ColumnInfo> columns() const = 0;
    virtual RowIdentity rowIdentity() const = 0;
    // The cells of one row of the page by column name (none for NULL), as the grid shows them.
    virtual QHash<QString, std::optional<QString>> rowValues(int row) const = 0;
    virtual int rowCount() const = 0;
    // The selected rows of the page, lowest first.
    virtual QList<int> selectedRows() const = 0;
    // Shows an error where the screen shows its own.
    virtual void showError(const QString& text) = 0;
    // The screen: a tool's coroutine checks it after each await (the context lives as long).
    virtual QWidget* widget() = 0;
    // Keeps a tool's coroutine while the screen lives.
    virtual void keepTask(QCoro::Task<void> task) = 0;
    // Opens the sheet window-modal over the screen and deletes it once closed. A sheet of the same
    // class still open is closed first: one sheet of each tool at a time.
    virtual void present(QDialog* sheet) = 0;
};

// One entry of a Data screen tools menu.
struct DataToolEntry {
    QString title;
    QString objectName;
    QString toolTip;
    bool needsSelectedRow = false; // enabled only while a row is selected
    std::function<void(DataScreenContext&)> open;
};

// A tools menu in the Data screen's filter bar: its button, and the entries it offers for a
// table's columns, in groups the menu separates. A menu without entries is hidden.
struct DataToolMenu {
    QString title;
    QString symbol;
    QString objectName;
    std::function<QList<QList<DataToolEntry>>(const QList<ColumnInfo>&)> entries;
};

// A row action of the Data screen's grid, offered per column of the row (the grid shows it as its
// "Find Similar Rows" entries).
struct DataRowAction {
    // The columns the action is offered for.
    std::function<QStringList(const QList<ColumnInfo>&)> columns;
    std::function<void(DataScreenContext&, int row, const QString& column)> run;
};

// ---- The Structure screen ----

// The relation the Structure screen shows, as a tab registered into it reads it.
struct RelationStructure {
    QPointer<WorkspaceModel> workspace;
    RelationInfo relation;
    QList<ColumnInfo> columns;
    QList<IndexInfo> indexes;
};

// A tab of the Structure screen after its own tabs.
struct StructureTab {
    QString title;
    // The tab for the relation, or null where it has nothing to show.
    std::function<QWidget*(const RelationStructure&, QWidget* parent)> make;
    // Hands a shown tab the structure as loaded again; false when the tab must be made anew.
    std::function<bool(QWidget* tab, const RelationStructure&)> update;
};

// ---- The Query screen ----

// A side panel of the query tab with its run-bar toggle.
struct QueryTabPanel {
    QString toggleObjectName;
    QString symbol;
    QString text; // shown where the icon theme has no such symbol
    QString toolTip;
    QString accessibleName;
    // Whether the toggle shows, and whether the panel shows now.
    std::function<bool(WorkspaceModel&)> available;
    std::function<bool(WorkspaceModel&)> shown;
    std::function<void(WorkspaceModel&)> toggle;
    // Calls `changed` whenever what available or shown say may have changed, while `context` lives.
    std::function<void(WorkspaceModel&, QObject* context, std::function<void()> changed)> watch;
    // The panel for the workspace; a shown panel is kept while `fits` says it belongs to it.
    std::function<QWidget*(WorkspaceModel&, QWidget* parent)> make;
    std::function<bool(QWidget* panel, WorkspaceModel&)> fits;
};

// A button of the Query screen's tab strip that opens a sheet.
struct QueryScreenButton {
    QString objectName;
    QString text;
    QString symbol;
    QString toolTip;
    QString disabledToolTip; // while disabled: what enables it
    // Whether the button is enabled, asked again whenever the server's capabilities change.
    std::function<bool(WorkspaceModel&)> enabled;
    std::function<QDialog*(WorkspaceModel&, QWidget* parent)> open;
};

// ---- Feature models ----

// A model a feature keeps for each workspace, made on first use by the feature's own factory and
// kept for the workspace's life, across disconnects.
struct WorkspaceFeatureModel {
    QString name;
    // The model, a child of the workspace; null when it cannot be made now (asked again on the
    // next use).
    std::function<QObject*(WorkspaceModel&)> make;
    // What disconnecting the workspace does with a made model, at once; the task is awaited while
    // the main session is still open. None: nothing.
    std::function<QCoro::Task<void>(QObject* model)> disconnect;
};

// A model a feature keeps once for the whole run (its settings), made on first use by the
// feature's own factory; a child of the application model.
struct AppFeatureModel {
    QString name;
    // The model; null when it cannot be made now (asked again on the next use).
    std::function<QObject*(AppModel&)> make;
};

// ---- The registry ----

// The places where one feature appears inside another's screen. A host screen reads its places
// from here and includes nothing of the features; each feature adds its entries once through its
// registration function, which the program's composition root calls.
class WorkspaceExtensions {
public:
    // The screens, lowest order first.
    QList<WorkspaceScreen> orderedScreens() const;
    // The registered screen of an id; null when none is.
    const WorkspaceScreen* screen(const WorkspaceScreenID& id) const;

    QList<WorkspaceScreen> screens;
    // What a screen that takes the Extensions item shows while it is selected. None: an empty
    // area.
    std::function<QWidget*(WorkspaceModel&)> extensionsContent;
    QList<WorkspaceSelectionModel> selectionModels;
    QList<StatusBarItem> statusBarItems;
    QList<SidebarMenuItem> sidebarMenuItems;
    QList<WorkspaceFeatureModel> featureModels;
    QList<AppFeatureModel> appFeatureModels;
    QList<DataToolMenu> dataToolMenus;
    QList<DataRowAction> dataRowActions;
    QList<StructureTab> structureTabs;
    QList<QueryTabPanel> queryTabPanels;
    QList<QueryScreenButton> queryScreenButtons;
    // "View in Diagram" and "Explore in Diagram": shows the table on the workspace's diagram.
    // None: the entry points are not offered.
    std::function<void(WorkspaceModel&, const RelationInfo&)> showInDiagram;
};

} // namespace vorn
