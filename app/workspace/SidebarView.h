#pragma once

#include "core/TaskOwner.h"

#include "core/CatalogRecords.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vorn {

class WorkspaceModel;

// The workspace window's left column: the database switcher, the catalog of the current database
// (one folder per schema, or one flat list), the Extensions item, a filter for relation names and
// the options menu. Everything it shows lives in the workspace model; its own only state is the
// flat-list preference ("flattenSidebar").
class SidebarView : public QWidget {
    Q_OBJECT
public:
    // What a row of the list stands for (Qt::UserRole of column 0).
    enum class RowKind { section, schema, relation, extensions };
    static constexpr int rowKindRole = Qt::UserRole;
    static constexpr int relationIndexRole = Qt::UserRole + 1; // index into shownRelations()
    static constexpr int rowLevelSecurityRole = Qt::UserRole + 2;

    explicit SidebarView(WorkspaceModel& workspace, QWidget* parent = nullptr);

    // The schemas that get a folder: all of them while system schemas are shown, else the others.
    QList<SchemaInfo> visibleSchemas() const;
    // The relations of a schema whose names contain the filter text, ignoring case.
    QList<RelationInfo> filteredRelations(const QString& schema) const;
    // The context menu of a relation's row (owned by `parent`); empty when it has none.
    QList<QAction*> contextMenuItems(const RelationInfo& relation, QObject* parent);

    // The flat-list preference, shared with the preferences window.
    static bool flattenSidebar();
    void setFlattenSidebar(bool flat);

    // Asks before losing unsaved work, then disconnects and returns to the connection screen.
    void disconnectWorkspace();

    QTreeWidget* list() const { return list_; }
    // The relations behind the list's relation rows, in row order.
    const std::vector<RelationInfo>& shownRelations() const { return shownRelations_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    // Shows the workspace's selection; `reveal` scrolls it into view.
    void syncSelection(bool reveal);
    void syncExpansion();
    void syncDatabases();
    void selectionEdited();
    void expansionEdited(QTreeWidgetItem* item, bool expanded);
    void showContextMenu(const QPoint& position);
    void exploreInDiagram(const RelationInfo& relation);
    void reload();
    QTreeWidgetItem* relationRow(const RelationInfo& relation, bool flat);

    QPointer<WorkspaceModel> workspace_;
    QToolButton* databaseSwitcher_;
    QMenu* databaseMenu_;
    QToolButton* options_;
    QAction* showSystemSchemas_;
    QLineEdit* filter_;
    QTreeWidget* list_;
    std::vector<RelationInfo> shownRelations_;
    bool shownFlat_ = false;
    bool updating_ = false; // the list is being set from the model, not by the user
    TaskOwner tasks_;       // reloads and the disconnect
};

} // namespace vorn
