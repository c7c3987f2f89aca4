/*
 * Holds one relation's catalog facts: columns, constraints, indexes, triggers, policies, view
 * definition or sequence detail, and size. load fills them by leasing the workspace's catalog
 * session, running read and returning the lease. Because the model may be deleted at any co_await,
 * both coroutines re-check a QPointer after each one. changed is emitted when loading starts,
 * after each stored stage and when loading ends. isLoaded_ turns true only after a read without
 * failure.
 */
#include "app/structure/StructureModel.h"

#include "app/workspace/WorkspaceModel.h"
#include "postgres/Introspector.h"

namespace vorn {

StructureModel* StructureModel::of(const WorkspaceModel& workspace) {
    // The result is null when the workspace has no selection model of that name, or when the one
    // it has is of another type.
    return qobject_cast<StructureModel*>(workspace.selectionModel(selectionName()));
}

StructureModel::StructureModel(WorkspaceModel* workspace, RelationInfo relation, QObject* parent)
    : QObject(parent), workspace_(workspace), relation_(std::move(relation)) {}

QCoro::Task<void> StructureModel::load() {
    // The QPointer copy lets the workspace be checked again after a suspension.
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return;
    QPointer<StructureModel> self(this);
    isLoading_ = true;
    emit changed();

    auto lease = co_await workspace->leaseCatalogSession();
    // If the model was destroyed while waiting, a lease that was granted is still released, so the
    // catalog session is not left held.
    if (!self) {
        if (lease)
            co_await WorkspaceModel::releaseCatalogSession(std::move(lease).value());
        co_return;
    }
    if (!lease) {
        // A lease failure leaves the facts and isLoaded_ as they were and only records the error.
        error_ = WorkspaceModel::describe(lease.error());
        isLoading_ = false;
        emit changed();
        co_return;
    }
    const CatalogLease reading = std::move(lease).value();
    const Introspector introspector(*reading.session);
    const std::optional<DatabaseError> failure = co_await read(introspector);
    // The lease is released before the self check, so it is returned even when the model died
    // during read.
    co_await WorkspaceModel::releaseCatalogSession(reading);
    if (!self)
        co_return;
    if (failure) {
        // isLoaded_ is never cleared, so a failed reload after a successful load still counts as
        // loaded, with the error shown beside the older facts.
        error_ = WorkspaceModel::describe(*failure);
    } else {
        error_.reset();
        isLoaded_ = true;
    }
    isLoading_ = false;
    emit changed();
}

// Stores each read as soon as it arrives; the first failure ends the reading.
QCoro::Task<std::optional<DatabaseError>> StructureModel::read(const Introspector& introspector) {
    QPointer<StructureModel> self(this);
    const quint32 oid = relation_.oid;

    auto columns = co_await introspector.columns(oid);
    // When self is gone after a successful call, this returns no error; load then stops at its own
    // self check.
    if (!self || !columns)
        co_return columns ? std::nullopt : std::optional<DatabaseError>(columns.error());
    columns_ = std::move(columns).value();
    emit changed();

    auto constraints = co_await introspector.constraints(oid);
    if (!self || !constraints)
        co_return constraints ? std::nullopt : std::optional<DatabaseError>(constraints.error());
    constraints_ = std::move(constraints).value();
    emit changed();

    auto indexes = co_await introspector.indexes(oid);
    if (!self || !indexes)
        co_return indexes ? std::nullopt : std::optional<DatabaseError>(indexes.error());
    indexes_ = std::move(indexes).value();
    emit changed();

    auto triggers = co_await introspector.triggers(oid);
    if (!self || !triggers)
        co_return triggers ? std::nullopt : std::optional<DatabaseError>(triggers.error());
    triggers_ = std::move(triggers).value();
    emit changed();

    auto policies = co_await introspector.policies(oid);
    if (!self || !policies)
        co_return policies ? std::nullopt : std::optional<DatabaseError>(policies.error());
    policies_ = std::move(policies).value();
    // Row identity comes from constraints and columns, both stored by the earlier stages.
    rowIdentity_ = RowIdentity::determine(constraints_, columns_, relation_.kind);
    emit changed();

    switch (relation_.kind) {
    case RelationKind::view:
    case RelationKind::materializedView: {
        auto definition = co_await introspector.viewDefinition(oid);
        if (!self || !definition)
            co_return definition ? std::nullopt : std::optional<DatabaseError>(definition.error());
        viewDefinition_ = std::move(definition).value();
        break;
    }
    case RelationKind::sequence: {
        // Sequence detail is looked up by schema and name, not by oid.
        auto detail = co_await introspector.sequenceDetail(relation_.schema, relation_.name);
        if (!self || !detail)
            co_return detail ? std::nullopt : std::optional<DatabaseError>(detail.error());
        sequenceDetail_ = std::move(detail).value();
        break;
    }
    case RelationKind::table:
    case RelationKind::partitionedTable:
    case RelationKind::foreignTable:
        break;
    }

    auto size = co_await introspector.totalSize(oid);
    if (!self || !size)
        co_return size ? std::nullopt : std::optional<DatabaseError>(size.error());
    relation_.totalSizeBytes = size.value();
    emit changed();
    co_return std::nullopt;
}

RelationStructure StructureModel::relationStructure() const {
    // The structure carries the workspace, relation, columns and indexes only; constraints,
    // triggers and policies are not part of it.
    return {workspace_, relation_, columns_, indexes_};
}

} // namespace vorn
