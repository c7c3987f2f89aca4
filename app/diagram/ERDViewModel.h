#pragma once

#include "app/diagram/ERDLayoutStore.h"
#include "core/CatalogRecords.h"
#include "data/diagram/ERDExpansion.h"
#include "data/diagram/ERDGeometry.h"
#include "data/diagram/ERDGraph.h"
#include "data/diagram/ERDLayout.h"
#include "data/diagram/ERDLayoutSnapshot.h"
#include "data/diagram/ERDTableKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vorn {

class WorkspaceModel;

// The entity-relationship diagram of one workspace: the tables shown and the foreign-key edges
// among them, where each card lies, selection, focus, the table waiting to be added, the
// viewport, the tables that vanished from the catalog, the connection's named layouts, a notice,
// and every foreign key of the database with its load. The workspace keeps one for its whole
// life (ERDViewModel::of); the Diagram screen and its canvas bridge read the state and
// call the operations. Main thread only.
//
// diagramChanged() tells the canvas to redraw (graph, layout, edge details, selection, focus,
// vanished keys or foreign keys changed); changed() tells the screen about the rest (layout
// names, the layout in use, the notice, the load state, the table waiting to be added). An
// assignment of an equal value emits nothing; zoom and pan emit nothing ever.
class ERDViewModel : public QObject {
    Q_OBJECT
public:
    // Between a card and the one placed beside it, horizontally and vertically.
    static constexpr double horizontalGap = 80;
    static constexpr double verticalGap = 24;

    explicit ERDViewModel(WorkspaceModel* workspace, QObject* parent = nullptr);
    ~ERDViewModel() override;

    // The diagram of a workspace, kept across disconnects.
    // Made on first use by the feature's registration; existing() gives none until then.
    static QString featureName() { return QStringLiteral("diagram"); }
    static ERDViewModel* of(WorkspaceModel& workspace);
    static ERDViewModel* existing(const WorkspaceModel& workspace);

    WorkspaceModel* workspace() const { return workspace_; }

    // ---- State ----
    const ERDGraph& graph() const { return graph_; }
    const ERDLayout& layout() const { return layout_; }
    // The foreign key behind each edge, under fromSchema "." fromTable "." constraintName.
    const QHash<QString, ForeignKeyInfo>& edgeDetails() const { return edgeDetails_; }
    static QString edgeIdentifier(const ForeignKeyInfo& foreignKey);
    const QSet<ERDTableKey>& selection() const { return selection_; }
    // Any keys; they are not checked against the graph.
    void setSelection(QSet<ERDTableKey> selection);
    const std::optional<ERDTableKey>& focus() const { return focus_; }
    const std::optional<ERDTableKey>& pendingAdd() const { return pendingAdd_; }
    double zoom() const { return zoom_; }
    const ERDPoint& pan() const { return pan_; }
    // The canvas's viewport; no signal.
    void setViewport(double zoom, ERDPoint pan);
    const QSet<ERDTableKey>& vanishedKeys() const { return vanishedKeys_; }
    const QStringList& layoutNames() const { return layoutNames_; }
    const std::optional<QString>& currentLayoutName() const { return currentLayoutName_; }
    const std::optional<QString>& notice() const { return notice_; }
    // The screen dismisses the notice with none.
    void setNotice(std::optional<QString> notice);
    const QList<ForeignKeyInfo>& foreignKeys() const { return foreignKeys_; }
    bool fkLoaded() const { return fkLoaded_; }
    // A foreign-key load is under way (one that a disconnect would cancel).
    bool isLoadingForeignKeys() const { return fkLoad_ != nullptr; }
    // Foreign-key reads still running, cancelled ones included.
    int foreignKeyReadsRunning() const { return readsRunning_; }

    // ---- Derived values, computed at each read ----
    QHash<ERDTableKey, ERDPendingExpansion> pendingByKey() const;
    QSet<ERDTableKey> collapsedKeys() const;
    // The connection's display name, then " - " and the layout in use, if any.
    QString exportBaseName() const;

    // ---- Foreign keys and the catalog ----
    // Starts the load unless one ran to its end or is running; logs and records the opening.
    void loadForeignKeysIfNeeded();
    // Replaces a running load by a new one (nothing without a connected workspace).
    void reloadForeignKeys();
    // The workspace's disconnect: the running load is dropped and forgotten.
    void cancelForeignKeyLoad();
    void rebuildEdges();
    void refreshNodeSizes();
    // Tables and partitioned tables of the sidebar that the completion schema knows, by schema,
    // then name.
    QList<ERDTableKey> allTableKeys() const;
    // The table with its columns from the completion schema; none when it is not known.
    std::optional<ERDGraph::Node> makeNode(const ERDTableKey& key) const;

    // ---- Editing ----
    void addTable(const ERDTableKey& key);
    void expand(const ForeignKeyInfo& foreignKey, const ERDTableKey& from);
    void removeNodes(const QSet<ERDTableKey>& keys);
    void removeNode(const ERDTableKey& key);
    void moveNode(const ERDTableKey& key, ERDPoint origin);
    void nudgeSelection(double dx, double dy);
    void toggleFocus(const ERDTableKey& key);
    void expandAllSchema();
    void schemaDidRefresh();
    QList<ERDTableKey> searchableTables(const QString& query) const;

    // ---- Named layouts ----
    // A failure leaves the store as it was, and its text in notice.
    [[nodiscard]] std::optional<ERDLayoutError> saveLayout(const QString& name);
    // Refuses a new name that another saved layout has, unless replaceExisting.
    [[nodiscard]] std::optional<ERDLayoutError> renameLayout(const QString& from, const QString& to,
                                                             bool replaceExisting = false);
    void loadLayout(const QString& name);
    void newLayout();
    [[nodiscard]] std::optional<ERDLayoutError> deleteLayout(const QString& name);
    // Whether a saved layout has exactly this name (trimmed as save and rename trim it).
    bool hasLayout(const QString& name) const;
    // The connection's layouts as stored now; none once the workspace is gone.
    ERDSavedLayouts storedLayouts() const;
    void refreshLayoutNames();

signals:
    void diagramChanged();
    void changed();

private:
    // Holds back the signals of an operation's several changes until it ends: one of each kind.
    class Batch {
    public:
        explicit Batch(ERDViewModel& model);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ERDViewModel& model_;
    };
    void notifyDiagram();
    void notifyChanged();

    struct LoadTicket {
        bool cancelled = false;
    };
    void finishForeignKeyLoad(const std::shared_ptr<LoadTicket>& ticket,
                              std::optional<QList<ForeignKeyInfo>> keys);
    // The card of a node: its columns and one footer line per pending incoming key.
    static ERDSize cardSize(const ERDGraph::Node& node, const ERDPendingExpansion& pending);
    // The card size of a node of the graph, as the next size refresh gives it.
    ERDSize shownSize(const ERDGraph::Node& node) const;
    void setPendingAdd(std::optional<ERDTableKey> key);
    void setVanishedKeys(QSet<ERDTableKey> keys);
    void setFocus(std::optional<ERDTableKey> key);
    void setCurrentLayoutName(std::optional<QString> name);
    void place(const ERDTableKey& key, ERDLayout::PlacedNode placement);
    // The connection's layout store; none once the workspace is gone.
    std::optional<ERDLayoutStore> layoutStore() const;
    // Applies a change to the stored list, then re-reads the names and shows a failure's text in
    // the notice.
    std::optional<ERDLayoutError>
    updateLayouts(const QString& name,
                  const std::function<ERDLayoutStore::Edit(ERDSavedLayouts&)>& change);

    QPointer<WorkspaceModel> workspace_;
    ERDGraph graph_;
    ERDLayout layout_;
    QHash<QString, ForeignKeyInfo> edgeDetails_;
    QSet<ERDTableKey> selection_;
    std::optional<ERDTableKey> focus_;
    std::optional<ERDTableKey> pendingAdd_;
    double zoom_ = 1;
    ERDPoint pan_;
    QSet<ERDTableKey> vanishedKeys_;
    QStringList layoutNames_;
    std::optional<QString> currentLayoutName_;
    std::optional<QString> notice_;
    QList<ForeignKeyInfo> foreignKeys_;
    bool fkLoaded_ = false;
    std::shared_ptr<LoadTicket> fkLoad_;
    int readsRunning_ = 0;
    int batchDepth_ = 0;
    bool diagramDirty_ = false;
    bool otherDirty_ = false;
};

} // namespace vorn
