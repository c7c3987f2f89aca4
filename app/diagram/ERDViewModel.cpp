/*
 * Holds the state behind the ERD canvas: the shown tables and their foreign-key edges, the card
 * placements, selection, focus, viewport, notices and the named layouts stored per workspace.
 * Edits add, expand, remove or move nodes, and most then call rebuildEdges, which derives edges
 * from the loaded foreign keys and refreshes card sizes. Foreign keys arrive asynchronously, and a
 * LoadTicket lets a newer load or a cancel make an older result be ignored. Setters compare before
 * they store and report through notifyDiagram (graph and placement changes) or notifyChanged
 * (everything else). A Batch on the stack holds both signals until the outermost Batch ends, so a
 * compound edit emits each one at most once.
 */
#include "app/diagram/ERDViewModel.h"

#include "app/diagram/ERDNodeText.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/Telemetry.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/LogCategory.h"
#include "core/TelemetryEvent.h"
#include "data/diagram/ERDFocus.h"
#include "data/diagram/ERDLayoutEngine.h"
#include "data/diagram/ERDRefreshDiff.h"
#include "data/text/TextClusters.h"
#include "postgres/Introspector.h"

#include <algorithm>
#include <limits>

namespace vorn {

namespace {

// Layout names are trimmed at both ends before they are saved, renamed or looked up.
QString trimmedName(const QString& name) {
    return name.trimmed();
}

// The foreign-key read of one load; the model may be gone when it returns.
QCoro::Task<std::optional<QList<ForeignKeyInfo>>>
readForeignKeys(QPointer<WorkspaceModel> workspace) {
    // The QPointer is null once the workspace has been destroyed.
    if (!workspace)
        co_return std::nullopt;
    auto lease = co_await workspace->leaseCatalogSession();
    if (!lease)
        co_return std::nullopt;
    const CatalogLease reading = std::move(lease).value();
    auto keys = co_await Introspector(*reading.session).foreignKeys();
    // The session is released before the result is checked, so a failed read still gives its lease
    // back.
    co_await WorkspaceModel::releaseCatalogSession(reading);
    if (!keys)
        co_return std::nullopt;
    co_return std::move(keys).value();
}

} // namespace

// ---- Creation and state ----

ERDViewModel::ERDViewModel(WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    // Reads the stored names now, so layoutNames_ matches the store before the UI asks for it.
    refreshLayoutNames();
}

ERDViewModel::~ERDViewModel() = default;

QString ERDViewModel::edgeIdentifier(const ForeignKeyInfo& foreignKey) {
    return ERDTableKey(foreignKey.fromSchema, foreignKey.fromTable).description() + u'.' +
           foreignKey.constraintName;
}

void ERDViewModel::setSelection(QSet<ERDTableKey> selection) {
    if (selection == selection_)
        return;
    selection_ = std::move(selection);
    notifyDiagram();
}

// Emits nothing: zoom and pan are only kept here so that saveLayout can store them.
void ERDViewModel::setViewport(double zoom, ERDPoint pan) {
    zoom_ = zoom;
    pan_ = pan;
}

void ERDViewModel::setNotice(std::optional<QString> notice) {
    if (notice == notice_)
        return;
    notice_ = std::move(notice);
    notifyChanged();
}

void ERDViewModel::setPendingAdd(std::optional<ERDTableKey> key) {
    if (key == pendingAdd_)
        return;
    pendingAdd_ = std::move(key);
    notifyChanged();
}

void ERDViewModel::setVanishedKeys(QSet<ERDTableKey> keys) {
    if (keys == vanishedKeys_)
        return;
    vanishedKeys_ = std::move(keys);
    notifyDiagram();
}

void ERDViewModel::setFocus(std::optional<ERDTableKey> key) {
    if (key == focus_)
        return;
    focus_ = std::move(key);
    notifyDiagram();
}

void ERDViewModel::setCurrentLayoutName(std::optional<QString> name) {
    if (name == currentLayoutName_)
        return;
    currentLayoutName_ = std::move(name);
    notifyChanged();
}

ERDViewModel::Batch::Batch(ERDViewModel& model) : model_(model) {
    // Batches nest. Only the destructor of the outermost one (depth back to 0) emits the held
    // signals.
    ++model_.batchDepth_;
}

ERDViewModel::Batch::~Batch() {
    if (--model_.batchDepth_ > 0)
        return;
    // The flags are cleared before emitting. A slot that changes the model during the emit then
    // finds depth 0 and emits directly.
    const bool diagram = std::exchange(model_.diagramDirty_, false);
    const bool other = std::exchange(model_.otherDirty_, false);
    if (diagram)
        emit model_.diagramChanged();
    if (other)
        emit model_.changed();
}

void ERDViewModel::notifyDiagram() {
    if (batchDepth_ > 0)
        diagramDirty_ = true;
    else
        emit diagramChanged();
}

void ERDViewModel::notifyChanged() {
    if (batchDepth_ > 0)
        otherDirty_ = true;
    else
        emit changed();
}

// Inserts or replaces the placement without notifying; callers send the signal themselves.
void ERDViewModel::place(const ERDTableKey& key, ERDLayout::PlacedNode placement) {
    layout_.nodes.insert(key, placement);
}

// ---- Derived values ----

QHash<ERDTableKey, ERDPendingExpansion> ERDViewModel::pendingByKey() const {
    // Works out the pending expansions of every shown table against the loaded foreign keys, with
    // the shown tables as the displayed set. The result supplies the card footers for resizing and
    // for full layout.
    QList<ERDTableKey> shown;
    shown.reserve(graph_.nodes.size());
    for (const ERDGraph::Node& node : graph_.nodes)
        shown.append(node.key);
    return ERDExpansion::pendingAll(shown, foreignKeys_,
                                    QSet<ERDTableKey>(shown.begin(), shown.end()));
}

QSet<ERDTableKey> ERDViewModel::collapsedKeys() const {
    // Without a focused table, no table is collapsed.
    if (!focus_)
        return {};
    return ERDFocus::collapsedKeys(*focus_, graph_);
}

QString ERDViewModel::exportBaseName() const {
    // With no workspace the name is "diagram". A workspace named "Sales" with current layout
    // "Orders" gives "Sales - Orders".
    const QString base =
        workspace_ ? workspace_->config().displayName() : QStringLiteral("diagram");
    return currentLayoutName_ ? base + QStringLiteral(" - ") + *currentLayoutName_ : base;
}

// ---- Foreign keys ----

void ERDViewModel::loadForeignKeysIfNeeded() {
    // Runs once: it is skipped after a successful load and while a load is running. Only this path
    // logs the feature and records telemetry; schema refreshes reload directly.
    if (fkLoaded_ || fkLoad_)
        return;
    qCInfo(VornLog::logger(LogCategory::ui)).noquote() << "feature opened feature=erd";
    if (workspace_) {
        if (AppModel* app = workspace_->appModel())
            app->telemetry().gate().record(
                TelemetryEvent::featureOpened(TelemetryEvent::Feature::erd));
    }
    reloadForeignKeys();
}

void ERDViewModel::reloadForeignKeys() {
    QPointer<WorkspaceModel> workspace = workspace_;
    // Without a workspace or an open session, nothing loads and no ticket is made.
    if (!workspace || !workspace->session())
        return;
    // Marks any earlier load cancelled; its result is dropped when it arrives.
    if (fkLoad_)
        fkLoad_->cancelled = true;
    auto ticket = std::make_shared<LoadTicket>();
    fkLoad_ = ticket;
    // Counted up here and down in finishForeignKeyLoad, which runs for every load, cancelled or
    // not, as long as the model still exists.
    ++readsRunning_;
    notifyChanged();
    QPointer<ERDViewModel> self(this);
    // The coroutine lambda takes its values as parameters rather than captures. Parameters are
    // copied into the coroutine frame; captures would belong to the temporary lambda object, which
    // is gone before the read finishes.
    workspace->keepTask([](QPointer<ERDViewModel> self, QPointer<WorkspaceModel> workspace,
                           std::shared_ptr<LoadTicket> ticket) -> QCoro::Task<void> {
        std::optional<QList<ForeignKeyInfo>> keys = co_await readForeignKeys(workspace);
        // The model may have been destroyed while the read was running.
        if (self)
            self->finishForeignKeyLoad(ticket, std::move(keys));
    }(self, workspace, ticket));
}

void ERDViewModel::finishForeignKeyLoad(const std::shared_ptr<LoadTicket>& ticket,
                                        std::optional<QList<ForeignKeyInfo>> keys) {
    // Counted down for every finished load, including cancelled and failed ones, so the count
    // returns to zero.
    --readsRunning_;
    Batch batch(*this);
    bool loadStateChanged = false;
    // Only this load's own handle: a newer load stays cancellable by a disconnect.
    if (fkLoad_ == ticket) {
        fkLoad_.reset();
        loadStateChanged = true;
    }
    // A failed read keeps the earlier keys and leaves fkLoaded_ false, so loadForeignKeysIfNeeded
    // tries again next time.
    if (keys && !ticket->cancelled) {
        if (!fkLoaded_) {
            fkLoaded_ = true;
            loadStateChanged = true;
        }
        if (*keys != foreignKeys_) {
            foreignKeys_ = std::move(*keys);
            notifyDiagram();
        }
        // Rebuilt even when the keys are unchanged, because the shown tables may have changed
        // since the last rebuild.
        rebuildEdges();
    }
    if (loadStateChanged)
        notifyChanged();
}

void ERDViewModel::cancelForeignKeyLoad() {
    if (!fkLoad_)
        return;
    // The ticket is marked rather than dropped silently. The running read still finishes and
    // counts readsRunning_ down, but its keys are ignored.
    fkLoad_->cancelled = true;
    fkLoad_.reset();
    notifyChanged();
}

void ERDViewModel::rebuildEdges() {
    Batch batch(*this);
    // Maps each shown table to its index in graph_.nodes, so that both ends of every foreign key
    // are looked up in constant time.
    QHash<ERDTableKey, qsizetype> positions;
    positions.reserve(graph_.nodes.size());
    for (qsizetype i = 0; i < graph_.nodes.size(); ++i)
        positions.insert(graph_.nodes[i].key, i); // keys are unique
    const auto columnIndex = [](const ERDGraph::Node& node, const QString& name) -> int {
        for (qsizetype i = 0; i < node.columns.size(); ++i)
            if (node.columns[i].name == name)
                return int(i);
        return -1;
    };

    QList<ERDGraph::Edge> edges;
    QHash<QString, ForeignKeyInfo> details;
    // Example: orders(customer_id) references customers(id). If customer_id is column 2 of the
    // orders card and id is column 0 of the customers card, the edge gets the pair (2, 0). A key
    // with an end that is not shown is skipped.
    for (const ForeignKeyInfo& key : foreignKeys_) {
        const ERDTableKey from(key.fromSchema, key.fromTable);
        const ERDTableKey to(key.toSchema, key.toTable);
        const auto fromAt = positions.constFind(from);
        const auto toAt = positions.constFind(to);
        if (fromAt == positions.constEnd() || toAt == positions.constEnd())
            continue;
        const ERDGraph::Node& fromNode = graph_.nodes[*fromAt];
        const ERDGraph::Node& toNode = graph_.nodes[*toAt];
        ERDGraph::Edge edge{key.constraintName, from, to, {}};
        // Column lists of unequal length are paired only up to the shorter one.
        const qsizetype pairs = std::min(key.fromColumns.size(), key.toColumns.size());
        for (qsizetype i = 0; i < pairs; ++i) {
            const int fromIndex = columnIndex(fromNode, key.fromColumns[i]);
            const int toIndex = columnIndex(toNode, key.toColumns[i]);
            if (fromIndex >= 0 && toIndex >= 0)
                edge.columnPairs.append({fromIndex, toIndex});
        }
        // A pair is dropped if either column is missing from its card, and an edge with no pairs
        // left is not drawn or listed in edgeDetails_.
        if (edge.columnPairs.isEmpty())
            continue;
        edges.append(std::move(edge));
        details.insert(edgeIdentifier(key), key);
    }
    graph_.edges = std::move(edges);
    edgeDetails_ = std::move(details);
    notifyDiagram();
    // Card sizes depend on which tables are shown, through the footer lines, so every edge rebuild
    // also resizes the cards.
    refreshNodeSizes();
}

// Adds one footer line per incoming foreign key still waiting to be expanded, then measures the
// card with ERDNodeText, the same measure the canvas draws with.
ERDSize ERDViewModel::cardSize(const ERDGraph::Node& node, const ERDPendingExpansion& pending) {
    QStringList footer;
    for (const ForeignKeyInfo& key : pending.incoming)
        footer.append(ERDExpansion::footerLabel(key, node.key));
    return ERDNodeText::measuredSize(node, footer);
}

// Treats every table in graph_ as displayed. Callers append the new node first, so it counts as
// shown when its own footer is built.
ERDSize ERDViewModel::shownSize(const ERDGraph::Node& node) const {
    QSet<ERDTableKey> displayed;
    displayed.reserve(graph_.nodes.size());
    for (const ERDGraph::Node& shown : graph_.nodes)
        displayed.insert(shown.key);
    return cardSize(node, ERDExpansion::pending(node.key, foreignKeys_, displayed));
}

void ERDViewModel::refreshNodeSizes() {
    if (layout_.nodes.isEmpty())
        return; // nothing placed yet (a full layout follows): no size to refresh
    const QHash<ERDTableKey, ERDPendingExpansion> pending = pendingByKey();
    bool resized = false;
    for (const ERDGraph::Node& node : graph_.nodes) {
        // Nodes without a placement are skipped; they get their size when they are placed.
        const auto placed = layout_.nodes.find(node.key);
        if (placed == layout_.nodes.end())
            continue;
        const ERDSize size = cardSize(node, pending.value(node.key));
        if (placed->frame.size != size) {
            placed->frame.size = size;
            resized = true;
        }
    }
    if (resized)
        notifyDiagram();
}

QList<ERDTableKey> ERDViewModel::allTableKeys() const {
    // Without a completion schema no table can be listed, so the result is empty.
    if (!workspace_ || !workspace_->completionSchema())
        return {};
    QSet<ERDTableKey> known;
    for (const CompletionSchema::Table& table : workspace_->completionSchema()->tables())
        known.insert(ERDTableKey(table.schema, table.name));
    QList<ERDTableKey> keys;
    const auto& relations = workspace_->relationsBySchema();
    for (auto it = relations.constBegin(); it != relations.constEnd(); ++it) {
        for (const RelationInfo& relation : it.value()) {
            // Only tables and partitioned tables that the completion schema also knows are listed,
            // since makeNode needs their columns. They are sorted in ERDTableKey order.
            if (relation.kind != RelationKind::table &&
                relation.kind != RelationKind::partitionedTable)
                continue;
            ERDTableKey key(relation.schema, relation.name);
            if (known.contains(key))
                keys.append(std::move(key));
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::optional<ERDGraph::Node> ERDViewModel::makeNode(const ERDTableKey& key) const {
    if (!workspace_ || !workspace_->completionSchema())
        return std::nullopt;
    const CompletionSchema& schema = *workspace_->completionSchema();
    // Candidates by case-folded name, then the exact table among them.
    for (const int index : schema.tableIndexesByName().value(lowerKey(key.name()))) {
        const CompletionSchema::Table& table = schema.tables().at(index);
        if (ERDTableKey(table.schema, table.name) != key)
            continue;
        ERDGraph::Node node{key, {}};
        node.columns.reserve(table.columns.size());
        for (const CompletionSchema::Column& column : table.columns)
            node.columns.append(
                {column.name, column.typeName, column.isPrimaryKey, column.foreignKey.has_value()});
        return node;
    }
    return std::nullopt;
}

// ---- Editing ----

void ERDViewModel::addTable(const ERDTableKey& key) {
    // Adding a table already shown does nothing.
    if (graph_.node(key))
        return;
    std::optional<ERDGraph::Node> node = makeNode(key);
    if (!node) {
        // A table not yet in the schema is remembered, and schemaDidRefresh tries it again.
        setPendingAdd(key);
        return;
    }
    Batch batch(*this);
    double x = 0;
    // Places the new card at y 0, one horizontalGap right of the farthest right edge. If the
    // rightmost card ends at x 480, the new one starts at 480 + horizontalGap. Starting from
    // lowest() keeps this right when every card lies at negative x.
    if (!layout_.nodes.isEmpty()) {
        x = std::numeric_limits<double>::lowest();
        for (const ERDLayout::PlacedNode& placed : std::as_const(layout_.nodes))
            x = std::max(x, placed.frame.maxX());
        x += horizontalGap;
    }
    graph_.nodes.append(std::move(*node));
    place(key, {ERDRect({x, 0}, shownSize(graph_.nodes.constLast())), false});
    rebuildEdges();
    // The new table becomes the only selected one.
    setSelection({key});
}

void ERDViewModel::expand(const ForeignKeyInfo& foreignKey, const ERDTableKey& from) {
    if (!graph_.node(from))
        return;
    Batch batch(*this);
    const ERDTableKey referencing(foreignKey.fromSchema, foreignKey.fromTable);
    const ERDTableKey referenced(foreignKey.toSchema, foreignKey.toTable);
    // Expanding from the referencing table goes outward to the referenced one, and otherwise the
    // other way. For a self-referencing key, other is from itself, which is already shown, so only
    // the edges are rebuilt.
    const bool outgoing = from == referencing;
    const ERDTableKey other = outgoing ? referenced : referencing;
    if (graph_.node(other)) {
        rebuildEdges();
        return;
    }
    std::optional<ERDGraph::Node> node = makeNode(other);
    if (!node) {
        rebuildEdges();
        return;
    }
    graph_.nodes.append(std::move(*node));
    // Measured with the footer lines the card gets at once: a card placed with a smaller size
    // would then grow into its anchor or the card below it.
    const ERDNeighbor neighbor{other,
                               outgoing ? ERDNeighbor::Side::outgoing : ERDNeighbor::Side::incoming,
                               shownSize(graph_.nodes.constLast())};
    // The layout engine places the new card beside from, on the side given by the key's direction,
    // and returns the whole new layout.
    layout_ = ERDLayoutEngine::placing({neighbor}, from, layout_, horizontalGap, verticalGap);
    // An anchor without a placement places nothing; the new node still needs its card.
    if (!layout_.nodes.contains(other))
        place(other, {ERDRect(ERDPoint::zero, neighbor.size), false});
    notifyDiagram();
    rebuildEdges();
}

void ERDViewModel::removeNodes(const QSet<ERDTableKey>& keys) {
    // One Batch around every removal, so each signal fires at most once for the whole set.
    Batch batch(*this);
    for (const ERDTableKey& key : keys)
        removeNode(key);
}

void ERDViewModel::removeNode(const ERDTableKey& key) {
    Batch batch(*this);
    const qsizetype removed =
        graph_.nodes.removeIf([&](const ERDGraph::Node& node) { return node.key == key; });
    if (layout_.nodes.remove(key) || removed > 0)
        notifyDiagram();
    // The removed table also leaves the selection, the vanished set and the focus, so none of them
    // names a table that is gone.
    if (selection_.contains(key)) {
        QSet<ERDTableKey> selection = selection_;
        selection.remove(key);
        setSelection(std::move(selection));
    }
    if (vanishedKeys_.contains(key)) {
        QSet<ERDTableKey> vanished = vanishedKeys_;
        vanished.remove(key);
        setVanishedKeys(std::move(vanished));
    }
    if (focus_ == key)
        setFocus(std::nullopt);
    // Drops the edges to and from the removed table and resizes the remaining cards, whose footers
    // may now list it.
    rebuildEdges();
}

void ERDViewModel::moveNode(const ERDTableKey& key, ERDPoint origin) {
    const auto placed = layout_.nodes.find(key);
    if (placed == layout_.nodes.end())
        return;
    placed->frame.origin = origin;
    // A card moved by hand is marked pinned.
    placed->pinned = true;
    notifyDiagram();
}

// Only selected tables that have a placement move. Each one notifies, but the Batch collapses this
// into a single signal.
void ERDViewModel::nudgeSelection(double dx, double dy) {
    Batch batch(*this);
    for (const ERDTableKey& key : std::as_const(selection_)) {
        const auto placed = layout_.nodes.find(key);
        if (placed == layout_.nodes.end())
            continue;
        placed->frame.origin.x += dx;
        placed->frame.origin.y += dy;
        placed->pinned = true;
        notifyDiagram();
    }
}

void ERDViewModel::toggleFocus(const ERDTableKey& key) {
    // Toggling the focused table again clears the focus.
    setFocus(focus_ == key ? std::nullopt : std::optional<ERDTableKey>(key));
}

void ERDViewModel::expandAllSchema() {
    // Replaces the whole graph with every table of the schema. Tables for which makeNode fails are
    // left out, and with no tables known nothing changes.
    const QList<ERDTableKey> keys = allTableKeys();
    if (keys.isEmpty())
        return;
    Batch batch(*this);
    QList<ERDGraph::Node> nodes;
    nodes.reserve(keys.size());
    for (const ERDTableKey& key : keys)
        if (std::optional<ERDGraph::Node> node = makeNode(key))
            nodes.append(std::move(*node));
    graph_.nodes = std::move(nodes);
    // Cleared first: the full layout replaces every placement, so the rebuild resizes none.
    layout_.nodes.clear();
    rebuildEdges();
    // Sizes are measured after the edges exist, so each card's footer reflects every table now
    // shown.
    const QHash<ERDTableKey, ERDPendingExpansion> pending = pendingByKey();
    QHash<ERDTableKey, ERDSize> sizes;
    sizes.reserve(graph_.nodes.size());
    for (const ERDGraph::Node& node : graph_.nodes)
        sizes.insert(node.key, cardSize(node, pending.value(node.key)));
    layout_ = ERDLayoutEngine::fullLayout(graph_, sizes, horizontalGap, verticalGap);
    notifyDiagram();
    // Selection and focus are cleared because the tables they named may now sit anywhere.
    setSelection({});
    setFocus(std::nullopt);
}

void ERDViewModel::schemaDidRefresh() {
    Batch batch(*this);
    // The pending table is tried first. If it is still missing, addTable stores it as pending
    // again.
    if (pendingAdd_) {
        const ERDTableKey key = *pendingAdd_;
        setPendingAdd(std::nullopt);
        addTable(key);
    }
    // With nothing shown there is nothing to compare, and the foreign keys are not reloaded
    // either.
    if (graph_.nodes.isEmpty())
        return;
    const QList<ERDTableKey> present = allTableKeys();
    QSet<ERDTableKey> displayed;
    for (const ERDGraph::Node& node : std::as_const(graph_.nodes))
        displayed.insert(node.key);
    // Shown tables missing from the schema are only marked vanished and stay on the diagram.
    setVanishedKeys(
        ERDRefreshDiff::vanished(displayed, QSet<ERDTableKey>(present.begin(), present.end())));
    for (ERDGraph::Node& node : graph_.nodes) {
        // Tables whose columns changed get a fresh node. A vanished table keeps its old node,
        // since makeNode finds nothing for it.
        if (std::optional<ERDGraph::Node> fresh = makeNode(node.key); fresh && *fresh != node) {
            node = std::move(*fresh);
            notifyDiagram();
        }
    }
    rebuildEdges();
    // The edges were just rebuilt from the old keys. They are rebuilt again when this reread
    // finishes.
    reloadForeignKeys();
}

QList<ERDTableKey> ERDViewModel::searchableTables(const QString& query) const {
    QSet<ERDTableKey> displayed;
    for (const ERDGraph::Node& node : graph_.nodes)
        displayed.insert(node.key);
    QList<ERDTableKey> found;
    for (const ERDTableKey& key : allTableKeys()) {
        if (displayed.contains(key))
            continue;
        // An empty query matches every table not shown. Only the table name is searched, not the
        // schema.
        if (!query.isEmpty() && !key.name().contains(query, Qt::CaseInsensitive))
            continue;
        found.append(key);
    }
    return found;
}

// ---- Named layouts ----

std::optional<ERDLayoutStore> ERDViewModel::layoutStore() const {
    if (!workspace_)
        return std::nullopt;
    // Layouts are stored per workspace config id. Without a workspace there is no store.
    return ERDLayoutStore(workspace_->config().id);
}

ERDSavedLayouts ERDViewModel::storedLayouts() const {
    const std::optional<ERDLayoutStore> store = layoutStore();
    return store ? store->read() : ERDSavedLayouts();
}

std::optional<ERDLayoutError>
ERDViewModel::updateLayouts(const QString& name,
                            const std::function<ERDLayoutStore::Edit(ERDSavedLayouts&)>& change) {
    const std::optional<ERDLayoutStore> store = layoutStore();
    // Without a store nothing is written and no error is reported.
    if (!store)
        return std::nullopt;
    std::optional<ERDLayoutError> failure = store->update(name, change);
    // The names are reread after every attempt, whether it failed or not.
    refreshLayoutNames();
    // A failure is shown as a notice and also returned to the caller.
    if (failure)
        setNotice(failure->userDescription());
    return failure;
}

void ERDViewModel::refreshLayoutNames() {
    const std::optional<ERDLayoutStore> store = layoutStore();
    QStringList names = store ? store->names() : QStringList();
    if (names == layoutNames_)
        return;
    layoutNames_ = std::move(names);
    notifyChanged();
}

bool ERDViewModel::hasLayout(const QString& name) const {
    const QString trimmed = trimmedName(name);
    const ERDSavedLayouts stored = storedLayouts();
    return std::any_of(stored.snapshots.begin(), stored.snapshots.end(),
                       [&](const ERDLayoutSnapshot& s) { return s.name == trimmed; });
}

std::optional<ERDLayoutError> ERDViewModel::saveLayout(const QString& name) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return std::nullopt;
    Batch batch(*this);
    QList<ERDTableKey> order;
    order.reserve(graph_.nodes.size());
    for (const ERDGraph::Node& node : std::as_const(graph_.nodes))
        order.append(node.key);
    // The snapshot keeps the node order, every placement and the viewport. A layout with the same
    // name is replaced and the new one appended, so it moves to the end of the list.
    const ERDLayoutSnapshot snapshot(trimmed, order, layout_, zoom_, pan_);
    if (std::optional<ERDLayoutError> failure =
            updateLayouts(trimmed, [&](ERDSavedLayouts& layouts) {
                layouts.snapshots.removeIf(
                    [&](const ERDLayoutSnapshot& s) { return s.name == trimmed; });
                layouts.snapshots.append(snapshot);
                return ERDLayoutStore::Edit{};
            }))
        return failure;
    // The name becomes current only after the store accepted the write.
    setCurrentLayoutName(trimmed);
    return std::nullopt;
}

std::optional<ERDLayoutError> ERDViewModel::renameLayout(const QString& from, const QString& to,
                                                         bool replaceExisting) {
    const QString trimmed = trimmedName(to);
    // to is compared after trimming, but from is compared as given.
    if (trimmed.isEmpty() || trimmed == from)
        return std::nullopt;
    Batch batch(*this);
    const auto named = [](const QString& name) {
        return [name](const ERDLayoutSnapshot& s) { return s.name == name; };
    };
    bool found = false;
    const std::optional<ERDLayoutError> failure =
        updateLayouts(trimmed, [&](ERDSavedLayouts& layouts) -> ERDLayoutStore::Edit {
            const auto old =
                std::find_if(layouts.snapshots.begin(), layouts.snapshots.end(), named(from));
            if (old == layouts.snapshots.end())
                return ERDLayoutStore::Edit{false, std::nullopt};
            found = true;
            const bool taken =
                std::any_of(layouts.snapshots.begin(), layouts.snapshots.end(), named(trimmed));
            // An existing target name is an error unless replaceExisting is set.
            if (taken && !replaceExisting)
                return ERDLayoutStore::Edit{
                    false, ERDLayoutError{ERDLayoutError::Kind::nameTaken, trimmed, {}}};
            old->name = trimmed;
            // Renamed in place first, so the entries dropped are only those that had the name
            // before.
            const qsizetype at = old - layouts.snapshots.begin();
            // Walks backward so that removeAt does not shift the indexes still to be visited.
            // Example: [A, B, C] renamed A to C with replace gives [C (formerly A), B].
            for (qsizetype i = layouts.snapshots.size() - 1; i >= 0; --i)
                if (i != at && layouts.snapshots[i].name == trimmed)
                    layouts.snapshots.removeAt(i);
            return ERDLayoutStore::Edit{};
        });
    if (failure)
        return failure;
    // A layout that was not found changes nothing, not even the current name.
    if (!found)
        return std::nullopt;
    if (currentLayoutName_ == from)
        setCurrentLayoutName(trimmed);
    return std::nullopt;
}

void ERDViewModel::loadLayout(const QString& name) {
    const ERDSavedLayouts layouts = storedLayouts();
    const auto found = std::find_if(layouts.snapshots.begin(), layouts.snapshots.end(),
                                    [&](const ERDLayoutSnapshot& s) { return s.name == name; });
    if (found == layouts.snapshots.end())
        return;
    Batch batch(*this);
    QList<ERDGraph::Node> nodes;
    ERDLayout placements;
    int dropped = 0;
    // Builds the graph and placements from the snapshot's node list. Saved frames are used as they
    // are until rebuildEdges resizes them to the current card sizes.
    for (const ERDLayoutSnapshot::Node& entry : found->nodes) {
        // A table listed twice (never written by this program) is shown once, where it was
        // listed last.
        if (placements.nodes.contains(entry.key)) {
            placements.nodes.insert(entry.key, {entry.frame, entry.pinned});
            continue;
        }
        std::optional<ERDGraph::Node> node = makeNode(entry.key);
        // Tables no longer in the schema are left out and counted for the notice.
        if (!node) {
            ++dropped;
            continue;
        }
        nodes.append(std::move(*node));
        placements.nodes.insert(entry.key, {entry.frame, entry.pinned});
    }
    graph_.nodes = std::move(nodes);
    layout_ = std::move(placements);
    notifyDiagram();
    // setViewport emits nothing. The viewport change reaches the canvas through the diagramChanged
    // already flagged in this batch.
    setViewport(found->zoom, found->pan);
    setSelection({});
    setFocus(std::nullopt);
    setVanishedKeys({});
    setCurrentLayoutName(name);
    if (dropped > 0)
        setNotice(QStringLiteral("Dropped %1 table%2 no longer in the schema.")
                      .arg(dropped)
                      .arg(dropped == 1 ? QString() : QStringLiteral("s")));
    else
        setNotice(std::nullopt);
    rebuildEdges();
}

void ERDViewModel::newLayout() {
    Batch batch(*this);
    // The diagram signal fires only when there was something to clear.
    if (!graph_.nodes.isEmpty() || !graph_.edges.isEmpty() || !layout_.nodes.isEmpty()) {
        graph_ = {};
        layout_ = {};
        edgeDetails_.clear();
        notifyDiagram();
    }
    // The viewport returns to zoom 1 with no pan.
    setViewport(1, ERDPoint::zero);
    setSelection({});
    setFocus(std::nullopt);
    setVanishedKeys({});
    setCurrentLayoutName(std::nullopt);
    setNotice(std::nullopt);
}

std::optional<ERDLayoutError> ERDViewModel::deleteLayout(const QString& name) {
    Batch batch(*this);
    // Deleting a name that is not stored writes nothing and reports no error.
    if (std::optional<ERDLayoutError> failure = updateLayouts(name, [&](ERDSavedLayouts& layouts) {
            const qsizetype removed = layouts.snapshots.removeIf(
                [&](const ERDLayoutSnapshot& s) { return s.name == name; });
            // Nothing to write; a list that could not be read is not touched either.
            return ERDLayoutStore::Edit{removed > 0, std::nullopt};
        }))
        return failure;
    // A deleted current layout leaves the diagram shown but no longer named.
    if (currentLayoutName_ == name)
        setCurrentLayoutName(std::nullopt);
    return std::nullopt;
}

ERDViewModel* ERDViewModel::of(WorkspaceModel& workspace) {
    // Both lookups use qobject_cast, so they return null when the feature model is not an
    // ERDViewModel.
    return qobject_cast<ERDViewModel*>(workspace.featureModel(featureName()));
}

ERDViewModel* ERDViewModel::existing(const WorkspaceModel& workspace) {
    return qobject_cast<ERDViewModel*>(workspace.madeFeatureModel(featureName()));
}

} // namespace vorn
