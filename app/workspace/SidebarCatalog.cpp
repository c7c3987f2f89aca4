/*
 * Holds the sidebar's picture of the database and the selected relation's feature models. reload()
 * leases a catalog session from the workspace. read() then fills the databases, the schemas and
 * each shown schema's relations one at a time, announcing each step. The lease is released before
 * the result is judged. select() replaces the models made by the workspace's registered
 * selection-model entries. loadSelection, loadForScreen and reloadSelection all go through
 * loadModels, which walks those entries in order and decides for each whether it loads now, waits
 * for its screen or reloads.
 */
#include "app/workspace/SidebarCatalog.h"

#include "postgres/Introspector.h"

namespace vorn {

SidebarCatalog::SidebarCatalog(WorkspaceModel& workspace)
    : QObject(&workspace), workspace_(workspace) {}

// A relation counts only when its schema appears as non-system in schemas_, so relations stored
// under a schema missing from that list are left out.
QList<RelationInfo> SidebarCatalog::userRelations() const {
    QSet<QString> userSchemas;
    for (const SchemaInfo& schema : schemas_)
        if (!schema.isSystem)
            userSchemas.insert(schema.name);
    QList<RelationInfo> relations;
    for (auto it = relationsBySchema_.cbegin(); it != relationsBySchema_.cend(); ++it) {
        if (!userSchemas.contains(it.key()))
            continue;
        for (const RelationInfo& relation : it.value())
            if (relation.kind != RelationKind::sequence)
                relations.append(relation);
    }
    return relations;
}

QCoro::Task<std::optional<ConnectError>> SidebarCatalog::reload() {
    // Guards against the catalog being destroyed while the lease or the read is awaited.
    QPointer<SidebarCatalog> self(this);
    auto lease = co_await workspace_.leaseCatalogSession();
    // Without a session, the lease's connect error is passed on and nothing is read.
    if (!lease)
        co_return lease.error();
    const CatalogLease reading = std::move(lease).value();
    std::optional<DatabaseError> failure;
    // The lease is released below even when the catalog is gone, so the session is returned on
    // every path past this point.
    if (self) {
        const Introspector introspector(*reading.session);
        failure = co_await read(introspector);
    }
    co_await WorkspaceModel::releaseCatalogSession(reading);
    // A destroyed catalog reports nothing, whether the read succeeded or not.
    if (!self)
        co_return std::nullopt;
    if (failure)
        co_return ConnectError(*failure);
    // Runs only while no folder is open. E.g. public with 3 relations, audit with none and system
    // pg_catalog: only public opens. A user who closed every folder gets the non-empty ones
    // reopened on the next reload.
    if (expandedSchemas_.isEmpty()) {
        QSet<QString> open;
        for (const SchemaInfo& schema : schemas_)
            if (!schema.isSystem && !relationsBySchema_.value(schema.name).isEmpty())
                open.insert(schema.name);
        setExpandedSchemas(open);
    }
    co_return std::nullopt;
}

// Stops at the first failure and keeps what earlier steps stored. A failure during the relation
// reads leaves relationsBySchema_ holding only the schemas read so far.
QCoro::Task<std::optional<DatabaseError>> SidebarCatalog::read(const Introspector& introspector) {
    QPointer<SidebarCatalog> self(this);
    auto databases = co_await introspector.databases();
    // The error is returned only when the call failed; a destroyed catalog with a good answer
    // returns none.
    if (!self || !databases)
        co_return databases ? std::nullopt : std::optional<DatabaseError>(databases.error());
    // Only databases one may connect to and that are not templates are offered for switching.
    QList<DatabaseInfo> reachable;
    for (const DatabaseInfo& database : databases.value())
        if (database.canConnect && !database.isTemplate)
            reachable.append(database);
    databases_ = reachable;

    auto schemas = co_await introspector.schemas();
    if (!self || !schemas)
        co_return schemas ? std::nullopt : std::optional<DatabaseError>(schemas.error());
    schemas_ = std::move(schemas).value();
    // Cleared before the first catalogChanged, so the sidebar never pairs the new schema list with
    // the old relations.
    relationsBySchema_.clear();
    emit catalogChanged();

    // A copy is walked because schemas_ may change while each relations read is awaited.
    const QList<SchemaInfo> visible = schemas_;
    for (const SchemaInfo& schema : visible) {
        // Hidden system schemas get no relations read; setShowSystemSchemas alone reads nothing,
        // so showing them needs a reload.
        if (schema.isSystem && !showSystemSchemas_)
            continue;
        auto relations = co_await introspector.relations(schema.name);
        if (!self || !relations)
            co_return relations ? std::nullopt : std::optional<DatabaseError>(relations.error());
        relationsBySchema_.insert(schema.name, std::move(relations).value());
        emit catalogChanged(); // the sidebar fills folder by folder
    }
    co_return std::nullopt;
}

void SidebarCatalog::setExpandedSchemas(QSet<QString> schemas) {
    if (schemas == expandedSchemas_)
        return;
    expandedSchemas_ = std::move(schemas);
    emit expandedSchemasChanged();
}

void SidebarCatalog::setShowSystemSchemas(bool show) {
    if (show == showSystemSchemas_)
        return;
    showSystemSchemas_ = show;
    emit catalogChanged();
}

void SidebarCatalog::setFilter(const QString& filter) {
    if (filter == filter_)
        return;
    filter_ = filter;
    emit catalogChanged();
}

void SidebarCatalog::setSelectedItem(std::optional<SidebarItem> item) {
    if (item == selected_)
        return;
    selected_ = std::move(item);
    emit selectionChanged();
}

void SidebarCatalog::select(const RelationInfo& relation) {
    // The relation's models are in place before the selection is announced: a screen built for
    // the new selection never gets the previous relation's models, which are about to go.
    for (const QPointer<QObject>& old : std::as_const(models_))
        if (old)
            old->deleteLater();
    models_.clear();
    // Each registered entry may make a model for the relation. An entry without make, or one that
    // returns null, gets no model, and selectionModel() yields null for its name.
    for (const WorkspaceSelectionModel& entry : workspace_.extensions().selectionModels) {
        QObject* model = entry.make ? entry.make(workspace_, relation) : nullptr;
        if (!model)
            continue;
        model->setParent(&workspace_);
        models_.insert(entry.name, model);
    }
    // Counts every relation selection, reselecting the same relation included; setSelectedItem
    // does not count.
    ++relationSelections_;
    // Set directly rather than through setSelectedItem, so selectionChanged fires even for the
    // same relation, whose models are new.
    selected_ = SidebarItem::relation(relation);
    emit selectionChanged();
}

QCoro::Task<void> SidebarCatalog::loadSelection() {
    return loadModels(Loading::selected, {});
}

QCoro::Task<void> SidebarCatalog::loadForScreen(WorkspaceScreenID screen) {
    return loadModels(Loading::shown, std::move(screen));
}

QCoro::Task<void> SidebarCatalog::reloadSelection() {
    return loadModels(Loading::reconnected, {});
}

QCoro::Task<void> SidebarCatalog::loadModels(Loading loading, WorkspaceScreenID screen) {
    QPointer<SidebarCatalog> self(this);
    // The entries are copied, and models_ is looked up again for each one, because each await may
    // let the selection change.
    const QList<WorkspaceSelectionModel> entries = workspace_.extensions().selectionModels;
    for (const WorkspaceSelectionModel& entry : entries) {
        // Loads what is selected when each model is reached, not what was selected at the start.
        if (!self)
            co_return;
        // A model deleted meanwhile, because the selection moved on, reads as null through
        // QPointer and is skipped.
        QPointer<QObject> model = models_.value(entry.name);
        if (!model)
            continue;
        bool load = false;
        // After a reconnect every model with a reload hook reloads, whatever screen is shown; load
        // and needsLoad are not consulted.
        if (loading == Loading::reconnected) {
            if (entry.reload)
                co_await entry.reload(model);
            continue;
        }
        // Entries naming no screens load only on selection. Entries naming screens load when their
        // screen is the one shown, and then only if needsLoad is absent or says yes. The shown
        // screen is the given one for loadForScreen, otherwise the workspace's selected screen.
        // E.g. an entry for screen X, selected while Y shows: it waits, and loadForScreen(X) later
        // loads it.
        if (entry.loadsOn.isEmpty())
            load = loading == Loading::selected;
        else if (entry.loadsOn.contains(loading == Loading::shown ? screen
                                                                  : workspace_.selectedScreen()))
            load = !entry.needsLoad || entry.needsLoad(model);
        if (load && entry.load)
            co_await entry.load(model);
    }
}

// Searches only the relations read for the id's schema. A schema never read, such as a hidden
// system schema, or a name not in it gives none.
std::optional<RelationInfo> SidebarCatalog::relation(const RelationID& id) const {
    const auto found = relationsBySchema_.constFind(id.schema);
    if (found == relationsBySchema_.constEnd())
        return std::nullopt;
    for (const RelationInfo& relation : *found)
        if (relation.name == id.name)
            return relation;
    return std::nullopt;
}

} // namespace vorn
